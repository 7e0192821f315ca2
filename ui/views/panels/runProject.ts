// Running a local project from the file explorer: the run command worked out
// from the project's marker files, the ports its server is expected on, and
// the report of a start that failed (logged, posted to the conversation and
// handed to the assistant).
//
// The run command is launched through a shell, and parts of it come from
// project files (a pyproject name, listed file names): module names are
// taken only when they are plain names, file names are quoted, anything else
// gives no command.
import { debugLog } from '../../services/logger';
import { getClock } from '../../base/clock';
import { useChatStore } from '../../services/chat/chatStore';
import { invoke } from '../../platform';
import {
  distProgramCommand,
  explorerLines,
  inFolder,
  pythonModuleCommand,
  pythonScriptCommand,
} from '../../platform/commandLines';
import { appDataDir, join } from '../../platform/path';
import { getSetting } from '../../platform/settings';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig } from '../../base/workspaceTypes';

export const AUTO_SEND_EVENT = 'morvik:auto-send';
export const AUTO_SEND_DELAY_MS = 300;
export const LISTING_TIMEOUT_MS = 5000;
export const OUTPUT_CUT = 2000;
export const NOT_DETECTED = '(nicht erkannt)';
export const NOT_DETECTED_ERROR = 'Kein ausfuehrbarer Befehl erkannt. Kein package.json, Cargo.toml, main.py o.ae. gefunden.';

async function readOptional(path: string): Promise<string | null> {
  try {
    return await invoke('read_file_content', { path });
  } catch {
    return null;
  }
}

/** The marker files in the order they are tried, each with its run command. */
const MARKERS: Array<[string, (text: string) => string]> = [
  [
    'package.json',
    (text) => {
      try {
        const scripts = (JSON.parse(text) as { scripts?: Record<string, unknown> } | null)?.scripts;
        if (scripts && typeof scripts === 'object') {
          if ('dev' in scripts) return 'npm run dev';
          if ('start' in scripts) return 'npm start';
        }
      } catch {
        // no valid JSON: the default below
      }
      return 'npm run dev';
    },
  ],
  ['Cargo.toml', () => 'cargo run'],
  ['main.py', () => pythonScriptCommand('main.py')],
  ['app.py', () => pythonScriptCommand('app.py')],
  ['manage.py', () => pythonScriptCommand('manage.py', 'runserver')],
  ['go.mod', () => 'go run .'],
  ['Makefile', () => 'make run'],
];

const ENTRY_SCRIPTS = ['main.py', 'app.py', 'run.py', 'start.py', 'cli.py'];
const NOT_ENTRY = new Set(['__init__.py', 'setup.py', 'conftest.py']);

/** The listing's names: lines trimmed, empty lines dropped. */
async function listNames(folder: string, line: string): Promise<string[]> {
  const out = await invoke('execute_command', { command: inFolder(folder, line), cwd: folder, timeoutMs: LISTING_TIMEOUT_MS });
  return out.stdout
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

/** The project's own script: its name lower-cased, other characters than a-z and 0-9 as "_", then ".py". */
export function ownScriptName(projectName: string): string {
  return `${projectName.toLowerCase().replace(/[^a-z0-9]/g, '_')}.py`;
}

/** What a pyproject.toml names to run: {module} when it names something, null when not. */
function pyprojectModule(text: string): { module: string } | null {
  const script = /\[project\.scripts\][ \t]*\r?\n[ \t]*(\w[\w-]*)\s*=/.exec(text);
  if (script) return { module: script[1].replace(/-/g, '_') };
  const name = /name\s*=\s*"([^"]*)"/.exec(text);
  if (name) return { module: name[1].replace(/-/g, '_') };
  return null;
}

/** The run command of a project, or null when none is found. Remote projects have none. */
export async function detectRunCommand(project: ProjectConfig): Promise<string | null> {
  if (project.location.type === 'remote') return null;
  const folder = project.location.path;
  const at = (name: string): string => `${folder}/${name}`;

  for (const [file, command] of MARKERS) {
    const text = await readOptional(at(file));
    if (text !== null) return command(text);
  }

  const pyproject = await readOptional(at('pyproject.toml'));
  if (pyproject !== null) {
    const found = pyprojectModule(pyproject);
    // A name that is no plain module name gives no command at all.
    if (found) return pythonModuleCommand(found.module);
  }

  const own = ownScriptName(project.name);
  if ((await readOptional(at('requirements.txt'))) !== null) {
    try {
      const files = await listNames(folder, explorerLines.pythonFiles());
      if (files.length === 1) return pythonScriptCommand(files[0]);
      const entry = ENTRY_SCRIPTS.find((f) => files.includes(f));
      if (entry) return pythonScriptCommand(entry);
      if (files.includes(own)) return pythonScriptCommand(own);
      const other = files.find((f) => !NOT_ENTRY.has(f));
      if (other) return pythonScriptCommand(other);
    } catch {
      // the next listing follows
    }
  }

  try {
    const files = await listNames(folder, explorerLines.pythonFilesQuiet());
    if (files.length === 1) return pythonScriptCommand(files[0]);
    if (files.length > 1 && files.includes(own)) return pythonScriptCommand(own);
  } catch {
    // the next listing follows
  }

  try {
    const programs = await listNames(folder, explorerLines.distPrograms());
    if (programs.length > 0) return distProgramCommand(programs[0]);
  } catch {
    // nothing found
  }
  return null;
}

/** Ports of a server's known frameworks found in a lower-cased text, or null. */
function frameworkPort(text: string, flaskMarks: string[]): number | null {
  if (flaskMarks.some((m) => text.includes(m))) return 5000;
  if (text.includes('django')) return 8000;
  if (text.includes('fastapi') || text.includes('uvicorn')) return 8000;
  if (text.includes('streamlit')) return 8501;
  return null;
}

/** The ports the started program is expected to listen on; possibly none. */
export async function guessServerPorts(command: string, folder: string): Promise<number[]> {
  const cmd = command.toLowerCase();
  if (cmd.includes('flask run')) return [5000];
  if (cmd.includes('runserver')) {
    const m = /runserver\s+(?:[\d.]+:(\d+)|(\d+))/.exec(cmd);
    return [m ? Number(m[1] ?? m[2]) : 8000];
  }
  if (cmd.includes('npm run dev') || cmd.includes('yarn dev') || cmd.includes('pnpm dev')) return [5173, 3000];
  if (cmd.includes('npm start')) return [3000];
  if (cmd.includes('vite')) return [5173];
  if (!cmd.includes('python')) return [];

  const requirements = await readOptional(`${folder}/requirements.txt`);
  if (requirements !== null) {
    const port = frameworkPort(requirements.toLowerCase(), ['flask']);
    if (port !== null) return [port];
  }
  // The script after the interpreter as the command writes it (possibly quoted).
  const script = /python[\w.]*\s+'?([^'\s]+\.py)(?![\w.])/i.exec(command);
  if (script) {
    const text = await readOptional(`${folder}/${script[1]}`);
    if (text !== null) {
      const lower = text.toLowerCase();
      const port = frameworkPort(lower, ['flask', 'app.run(']);
      if (port !== null) return [port];
      const call = /\.run\(([^)]*)\)/g;
      for (let m = call.exec(lower); m; m = call.exec(lower)) {
        const p = /port\s*=\s*(\d+)/.exec(m[1]);
        if (p) return [Number(p[1])];
      }
    }
  }
  return [];
}

function lastSegment(path: string): string {
  const normal = path.replace(/\\/g, '/').replace(/\/+$/, '');
  const last = normal.split('/').pop() ?? '';
  return last === '' ? path : last;
}

/** The folder of the run logs: the setting, else the logger's folder. */
async function runLogFolder(): Promise<string> {
  const set = getSetting('RUN_LOG_DIR');
  if (set) return set;
  return join(await appDataDir(), 'logs');
}

/** The six lines posted for a failed start. */
export function runFailureMessage(project: string, command: string, folder: string, error: string, logFile: string): string {
  return [
    `Projekt "${project}" konnte nicht gestartet werden.`,
    `**Befehl:** \`${command}\``,
    `**Verzeichnis:** \`${folder}\``,
    `**Fehler:** ${error}`,
    `**Logfile:** \`${logFile}\``,
    'Bitte analysiere den Fehler und schlage eine Loesung vor.',
  ].join('\n');
}

/**
 * Logs a failed start in a session of its own, posts the failure to the
 * active workspace's conversation and, 300 ms later, asks the chat to send it
 * to the assistant. The project is named by the folder's last segment.
 */
export async function reportRunFailure(command: string, folder: string, error: string, stdout?: string, stderr?: string): Promise<void> {
  const workspace = useWorkspaceStore.getState().activeWorkspace;
  if (!workspace) return;
  const project = lastSegment(folder);
  debugLog.startSession(`run-${project}`);
  debugLog.error('project-run', `Befehl fehlgeschlagen: ${command}`, {
    project,
    basePath: folder,
    error,
    stdout: stdout?.slice(0, OUTPUT_CUT),
    stderr: stderr?.slice(0, OUTPUT_CUT),
  });
  await debugLog.flush();

  let logFolder: string;
  try {
    logFolder = await runLogFolder();
  } catch {
    logFolder = 'logs';
  }
  const message = runFailureMessage(project, command, folder, error, `${logFolder}/agent-run-${project}.log`);
  const clock = getClock();
  const now = clock.now();
  useChatStore.getState().addMessage(workspace.name, { id: `run-error-${now}`, role: 'user', content: message, timestamp: now });
  clock.setTimeout(() => {
    window.dispatchEvent(new CustomEvent(AUTO_SEND_EVENT, { detail: { message } }));
  }, AUTO_SEND_DELAY_MS);
}
