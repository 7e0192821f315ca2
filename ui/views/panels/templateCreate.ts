// Creating a project from a template: the project folder, the template's
// files, its set-up commands with their log, and the new project in the active
// workspace. Files are never written over: when one the template would write
// exists already, nothing is created.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { templatePanelLines } from '../../platform/commandLines';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig } from '../../base/workspaceTypes';
import type { ProjectTemplate } from './projectTemplates';
import { runInFolder } from './projectFolder';

/** Time-out of each set-up command. */
export const SETUP_TIMEOUT_MS = 120_000;

export interface CreateLog {
  /** The set-up log starts: shown and emptied. */
  start(): void;
  add(line: string): void;
  /** The set-up log is hidden again. */
  end(): void;
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The project folder: the target text directly followed by the name, backslashes as "/". */
export function projectFolderFor(target: string, name: string): string {
  return `${target}${name}`.replace(/\\/g, '/');
}

const parentOf = (path: string): string => path.slice(0, path.lastIndexOf('/'));

async function makeFolder(path: string, cwd: string): Promise<void> {
  const out = await invoke('execute_command', { command: templatePanelLines.makeFolder(path), cwd });
  if (out.exit_code !== 0) throw new Error(out.stderr.trim() || `Ordner konnte nicht erstellt werden: ${path}`);
}

/** Refuses a creation that would write over an existing file of the folder. */
async function refuseExisting(folder: string, paths: string[], cwd: string): Promise<void> {
  if (paths.length === 0) return;
  const out = await invoke('execute_command', {
    command: templatePanelLines.existingPaths(paths.map((p) => `${folder}/${p}`)),
    cwd,
  });
  const existing = out.stdout.split('\n').filter(Boolean);
  if (existing.length > 0) {
    throw new Error(`Datei existiert bereits und wird nicht ueberschrieben: ${existing.join(', ')}`);
  }
}

/** Runs the set-up commands in order; a command that cannot run is logged and the next one runs. */
export async function runSetup(folder: string, commands: string[], log: CreateLog): Promise<void> {
  log.start();
  for (const command of commands) {
    log.add(`$ ${command}`);
    try {
      const out = await runInFolder(folder, command, { timeoutMs: SETUP_TIMEOUT_MS });
      const stdout = out.stdout.trim();
      const stderr = out.stderr.trim();
      if (stdout) log.add(stdout);
      if (stderr) log.add(stderr);
      if (!stdout && !stderr) log.add('Done');
    } catch (e) {
      log.add(`Fehler: ${errorText(e)}`);
    }
  }
  log.end();
}

/**
 * Creates the project and adds it to the active workspace. Rejects with the
 * failure's text; the project is then not added.
 */
export async function createFromTemplate(
  template: ProjectTemplate,
  name: string,
  target: string,
  log: CreateLog,
): Promise<ProjectConfig> {
  const folder = projectFolderFor(target, name);
  await refuseExisting(
    folder,
    template.files.map((f) => f.path),
    target,
  );
  await makeFolder(folder, target);
  for (const file of template.files) {
    const full = `${folder}/${file.path}`;
    await makeFolder(parentOf(full), folder);
    await invoke('write_file_content', { path: full, content: file.content });
  }
  await runSetup(folder, template.commands, log);
  const project: ProjectConfig = {
    id: `proj-${getClock().now().toString(36)}`,
    name,
    location: { type: 'local', path: folder },
    tech_stack: [...template.techStack],
    knowledge_generated: false,
  };
  useWorkspaceStore.getState().addProject(project);
  return project;
}

/** One project an assistant created, as the tool executor announced it. */
export interface AgentCreatedProject {
  name: string;
  template: string;
  path: string;
  /** Arrival, in milliseconds. */
  at: number;
}

export const AGENT_CREATED_LIMIT = 5;

/** The list after one more announcement: newest first, at most five. */
export function withAnnouncement(list: AgentCreatedProject[], entry: AgentCreatedProject): AgentCreatedProject[] {
  return [entry, ...list].slice(0, AGENT_CREATED_LIMIT);
}
