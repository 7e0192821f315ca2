// Project knowledge: a project's folder tree and its well-known build and
// configuration files go to an AI model (through a generator the caller hands
// in), which writes four short Markdown documents; they are stored as the
// project's knowledge files, read back for prompts, and exchanged with the
// maker's server.
//
// Files are read wherever the project lives (local commands or the SSH
// manager, through serverConnection); the project's own folder is never
// written to. The server calls are best effort: they answer false, "" or an
// empty list, never throw, and send nothing while no server is set. Texts
// leave for the server with their secrets redacted; the stored files stay as
// generated.
import { getClock } from '../base/clock';
import { redactSecrets } from '../base/redact';
import { invoke } from '../platform';
import { getSetting } from '../platform/settings';
import { MAKER_PATHS, makerRequest, makerUrl, type MakerResponse } from '../services/makerServer';
import { serverConnection } from '../services/panels/serverConnection';
import { reportSaveFailure, reportSaveSuccess } from '../services/saveFailures';
import { onFinishSaves } from '../services/pendingSaves';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';

/** Knowledge writes sent and not yet answered. */
const knowledgeWrites = new Set<Promise<unknown>>();

/** Writes one knowledge file; a failure is told to the user and thrown on. */
function writeKnowledge(args: { workspaceName: string; projectId: string; filename: string; content: string }): Promise<void> {
  const write = invoke('write_knowledge', args).then(
    () => reportSaveSuccess('knowledge'),
    (err: unknown) => {
      reportSaveFailure('knowledge', err, `Projektwissen ${args.filename}`);
      throw err;
    },
  );
  const tracked = write.catch(() => undefined);
  knowledgeWrites.add(tracked);
  void tracked.finally(() => knowledgeWrites.delete(tracked));
  return write;
}

onFinishSaves(() => Promise.all(knowledgeWrites));

export interface KnowledgeSection {
  filename: string;
  label: string;
  prompt: string;
}

export const KNOWLEDGE_SECTIONS: readonly KnowledgeSection[] = [
  {
    filename: 'overview.md',
    label: 'Projekt-Uebersicht',
    prompt: [
      'Erstelle eine kurze Projekt-Uebersicht mit:',
      '- Projektname und Typ (Web-App, API, CLI-Tool, Library, etc.)',
      '- Programmiersprache(n) und Framework(s)',
      '- Hauptzweck des Projekts (1-2 Saetze)',
      '- Build-System und Einstiegspunkte',
    ].join('\n'),
  },
  {
    filename: 'architecture.md',
    label: 'Architektur',
    prompt: [
      'Beschreibe die Architektur:',
      '- Verzeichnisstruktur und deren Bedeutung',
      '- Wichtige Module/Packages und ihre Aufgabe',
      '- Datenfluss und Kommunikation zwischen Komponenten',
      '- Konfigurationsansatz (Env-Variablen, Config-Dateien)',
    ].join('\n'),
  },
  {
    filename: 'dependencies.md',
    label: 'Abhaengigkeiten',
    prompt: [
      'Liste die wichtigsten Abhaengigkeiten:',
      '- Runtime-Dependencies mit Kurzbeschreibung',
      '- Nur die wichtigsten (max 15), keine trivialen',
      '- Versionen wo sichtbar',
      '- Dev-Dependencies separat (nur die wichtigsten)',
    ].join('\n'),
  },
  {
    filename: 'key_files.md',
    label: 'Wichtige Dateien',
    prompt: [
      'Identifiziere die wichtigsten Dateien:',
      '- Einstiegspunkte (main, index, app)',
      '- Konfigurationsdateien',
      '- Zentrale Module/Services',
      '- Pro Datei: Pfad + 1-Zeilen Beschreibung',
      '- Max 20 Dateien',
    ].join('\n'),
  },
];

/** Build and configuration files read from the project's base folder, in this order. */
export const KEY_FILES: readonly string[] = [
  'package.json',
  'Cargo.toml',
  'pyproject.toml',
  'requirements.txt',
  'go.mod',
  'pom.xml',
  'build.gradle',
  'Makefile',
  'Dockerfile',
  'docker-compose.yml',
  'docker-compose.yaml',
  'README.md',
  '.env.example',
  'tsconfig.json',
  'vite.config.ts',
  'vite.config.js',
  'webpack.config.js',
  'manage.py',
  'settings.py',
  'setup.py',
  'composer.json',
  'Gemfile',
  'build.zig',
  'CMakeLists.txt',
];

/** Tree levels 0 to this one are listed. */
export const TREE_MAX_DEPTH = 3;
export const KEY_FILE_MAX_CHARS = 2000;
export const TREE_CONTEXT_MAX_CHARS = 5000;
export const SYNC_TIMEOUT_MS = 10000;

export interface ScanResult {
  projectId: string;
  /** The file names written, in section order. */
  files: string[];
  /** At least one file was written. */
  success: boolean;
  /** Only when the scan failed before the AI was asked. */
  error?: string;
  /** The number of files written (the length of `files`). */
  filesGenerated: number;
}

export type TextGenerator = (prompt: string) => Promise<string>;

const PROMPT_OPENING = 'Analysiere folgendes Projekt und erstelle: ';
const PROMPT_RULES = [
  'Schreibe auf Deutsch. Sei praezise und technisch.',
  'Keine Einleitungen oder Schlussworte, direkt zum Inhalt.',
  'Format: Markdown.',
].join('\n');

const SYNC_FILES_PATH = `${MAKER_PATHS.syncFiles}/`;
const KNOWLEDGE_PATH = `${MAKER_PATHS.syncKnowledge}/`;

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The first `max` characters (code points, so no character is cut in half). */
function firstChars(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  for (let count = 0; count < max && end < text.length; count += 1) {
    end += text.codePointAt(end)! > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

/** A file name directly inside a folder: no separator of either kind, no "..". */
function isPlainFileName(name: string): boolean {
  return !name.includes('/') && !name.includes('\\') && !name.includes('..');
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class KnowledgeService {
  /** The maker server's file-sync endpoint, "" while no server is set. */
  get SYNC_API(): string {
    return makerUrl(MAKER_PATHS.syncFiles);
  }

  /** The maker server's knowledge endpoint, "" while no server is set. */
  get KNOWLEDGE_API(): string {
    return makerUrl(MAKER_PATHS.syncKnowledge);
  }

  /** The shared API token of the maker's server (sent as "X-API-Token"). */
  get SYNC_TOKEN(): string {
    return getSetting('SHARED_API_TOKEN');
  }

  /** Scans the project and writes its four knowledge files. Never throws. */
  async scanProject(
    workspace: WorkspaceConfig,
    project: ProjectConfig,
    generate: TextGenerator,
    onProgress?: (progress: string) => void,
  ): Promise<ScanResult> {
    const report = (text: string) => {
      try {
        onProgress?.(text);
      } catch {
        // progress is only reported; a failing listener does not stop the scan
      }
    };
    let context: string;
    try {
      report('Verzeichnisbaum scannen...');
      const tree = await this.buildDirectoryTree(project, TREE_MAX_DEPTH);
      report('Schluessel-Dateien lesen...');
      const keyFiles = await this.readKeyFiles(project, tree);
      context = this.buildContext(project, tree, keyFiles);
    } catch (err) {
      return { projectId: project.id, files: [], success: false, error: messageOf(err), filesGenerated: 0 };
    }

    const files: string[] = [];
    for (const section of KNOWLEDGE_SECTIONS) {
      report(`${section.label} generieren...`);
      const prompt = `${PROMPT_OPENING}${section.prompt}\n\n${PROMPT_RULES}\n\n${context}`;
      try {
        const content = await generate(prompt);
        await writeKnowledge({
          workspaceName: workspace.name,
          projectId: project.id,
          filename: section.filename,
          content,
        });
        files.push(section.filename);
      } catch (err) {
        console.error(`Knowledge ${section.filename} fehlgeschlagen:`, messageOf(err));
      }
    }
    return { projectId: project.id, files, success: files.length > 0, filesGenerated: files.length };
  }

  /**
   * One line per entry, depth first from the base folder at level 0: two
   * blanks per level, the name, "/" behind folders. Folders of the levels
   * below `maxDepth` are walked; a folder that cannot be listed is left out.
   */
  async buildDirectoryTree(project: ProjectConfig, maxDepth: number): Promise<string> {
    const location = project.location;
    const lines: string[] = [];
    const walk = async (folder: string, level: number): Promise<void> => {
      let entries;
      try {
        entries = await serverConnection.listDirectory(location, folder);
      } catch {
        return;
      }
      for (const entry of entries) {
        lines.push(`${'  '.repeat(level)}${entry.name}${entry.is_dir ? '/' : ''}`);
        if (entry.is_dir && level < maxDepth) await walk(entry.path, level + 1);
      }
    };
    await walk(serverConnection.getBasePath(location), 0);
    return lines.join('\n');
  }

  /**
   * The key files whose names occur anywhere in the tree, read from the base
   * folder and cut to KEY_FILE_MAX_CHARS; a file that cannot be read there is
   * skipped. In KEY_FILES order.
   */
  async readKeyFiles(project: ProjectConfig, tree: string): Promise<Map<string, string>> {
    const found = new Map<string, string>();
    for (const name of KEY_FILES) {
      if (!tree.includes(name)) continue;
      try {
        const text = await serverConnection.readFile(project.location, serverConnection.getFullPath(project.location, name));
        found.set(name, firstChars(text, KEY_FILE_MAX_CHARS));
      } catch {
        // not in the base folder (the tree may have named it in a subfolder)
      }
    }
    return found;
  }

  buildContext(project: ProjectConfig, tree: string, keyFiles: Map<string, string>): string {
    const lines = [
      `=== PROJEKT: ${project.name} ===`,
      `Pfad: ${serverConnection.getBasePath(project.location)}`,
      `Typ: ${project.location.type}`,
      '',
      '=== VERZEICHNISBAUM ===',
      firstChars(tree, TREE_CONTEXT_MAX_CHARS),
      '',
    ];
    if (keyFiles.size > 0) {
      lines.push('=== SCHLUESSEL-DATEIEN ===');
      for (const name of KEY_FILES) {
        const text = keyFiles.get(name);
        if (text === undefined) continue;
        lines.push('', `--- ${name} ---`, text);
      }
    }
    return lines.join('\n');
  }

  /** Every knowledge file of the project in one text, or "" on any failure. */
  async loadProjectKnowledge(workspaceName: string, projectId: string): Promise<string> {
    try {
      return await invoke('read_all_knowledge', { workspaceName, projectId });
    } catch {
      return '';
    }
  }

  /** The knowledge of the workspace's scanned projects, each under its own heading; "" when there is none. */
  async loadWorkspaceKnowledge(workspace: WorkspaceConfig): Promise<string> {
    const parts: string[] = [];
    for (const project of workspace.projects ?? []) {
      if (project.knowledge_generated !== true) continue;
      const text = await this.loadProjectKnowledge(workspace.name, project.id);
      if (text !== '') parts.push(`=== Projekt: ${project.name} ===\n${text}`);
    }
    return parts.join('\n\n');
  }

  /** The project's knowledge file names, or an empty list on any failure. */
  async listKnowledge(workspaceName: string, projectId: string): Promise<string[]> {
    try {
      return await invoke('list_knowledge', { workspaceName, projectId });
    } catch {
      return [];
    }
  }

  /** One request to the maker's server with the shared token, ended after SYNC_TIMEOUT_MS. */
  private async request(method: 'GET' | 'POST', path: string, body?: unknown): Promise<MakerResponse> {
    const clock = getClock();
    const controller = new AbortController();
    const timer = clock.setTimeout(() => controller.abort(), SYNC_TIMEOUT_MS);
    try {
      return await makerRequest(path, { method, auth: { kind: 'shared' }, body, signal: controller.signal });
    } finally {
      clock.clearTimeout(timer);
    }
  }

  private projectKnowledgePath(workspaceName: string, projectId: string): string {
    return `${KNOWLEDGE_PATH}${encodeURIComponent(workspaceName)}/${encodeURIComponent(projectId)}/`;
  }

  /**
   * Uploads the project's section files, one request each, secrets redacted.
   * True when the server accepted at least one; a request without an answer
   * ends the upload.
   */
  async syncToServer(workspaceName: string, projectId: string, projectName: string): Promise<boolean> {
    let accepted = 0;
    for (const section of KNOWLEDGE_SECTIONS) {
      let content: string;
      try {
        content = await invoke('read_knowledge', { workspaceName, projectId, filename: section.filename });
      } catch {
        continue;
      }
      let res: MakerResponse;
      try {
        res = await this.request('POST', SYNC_FILES_PATH, {
          name: `knowledge/${workspaceName}/${projectId}/${section.filename}`,
          content: redactSecrets(content),
          content_type: 'text/markdown',
          uploaded_by: 'desktop',
          description: `${section.label} fuer ${projectName}`,
        });
      } catch (err) {
        console.error('Knowledge-Sync zum Server fehlgeschlagen:', messageOf(err));
        return false;
      }
      if (res.ok) accepted += 1;
    }
    return accepted > 0;
  }

  /**
   * Writes the project's knowledge files the server lists (plain ".md" names
   * only). True when the server listed any file.
   */
  async syncFromServer(workspaceName: string, projectId: string): Promise<boolean> {
    try {
      const res = await this.request('GET', this.projectKnowledgePath(workspaceName, projectId));
      if (!res.ok) return false;
      const files = isRecord(res.data) ? res.data.files : undefined;
      if (!Array.isArray(files)) throw new Error('Antwort ohne Dateiliste');
      for (const entry of files) {
        if (!isRecord(entry)) continue;
        const { filename, content } = entry;
        if (typeof filename !== 'string' || typeof content !== 'string') continue;
        if (!filename.endsWith('.md') || !isPlainFileName(filename)) continue;
        await writeKnowledge({ workspaceName, projectId, filename, content });
      }
      return files.length > 0;
    } catch (err) {
      console.error('Knowledge-Sync vom Server fehlgeschlagen:', messageOf(err));
      return false;
    }
  }

  /** The server's bundle text of the project, or "" on any failure. */
  async loadFromServer(workspaceName: string, projectId: string): Promise<string> {
    try {
      const res = await this.request('GET', this.projectKnowledgePath(workspaceName, projectId));
      if (!res.ok || !isRecord(res.data)) return '';
      return typeof res.data.bundle === 'string' ? res.data.bundle : '';
    } catch {
      return '';
    }
  }

  /** The server's knowledge listing as it answers it, or an empty list on any failure. */
  async listServerKnowledge(): Promise<unknown> {
    try {
      const res = await this.request('GET', KNOWLEDGE_PATH);
      if (!res.ok || res.data === undefined) return [];
      return res.data;
    } catch {
      return [];
    }
  }
}

export const knowledgeService = new KnowledgeService();
