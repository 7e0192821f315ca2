// The project briefing the chat panel puts in front of every message: the
// project's binding feature list (MORVIK_SPEC.md, else README.md), its git
// state and its top-level structure. Briefings are cached per project folder
// for BRIEFING_CACHE_TTL_MS. Building one never fails: a missing file, a
// failing git command or an unreadable folder only leaves out its part.
//
// Git runs through `execute_command` with fixed command lines in the project
// folder; nothing of the user's reaches a command line. The top-level listing
// uses the platform's file access, which reaches only the home and the
// application-data folders: a project elsewhere gets no structure block.
import { getClock, type Clock } from '../base/clock';
import { invoke } from '../platform';
import { readDir } from '../platform/fs';

export type { FeedbackEntry } from './sessionSync';

export const BRIEFING_CACHE_TTL_MS = 60_000;
export const BRIEFING_GIT_TIMEOUT_MS = 5_000;
export const BRIEFING_MAX_ENTRIES = 45;
export const BRIEFING_SPEC_MAX_CHARS = 2_000;
export const BRIEFING_README_MAX_CHARS = 1_500;
export const BRIEFING_IGNORED_DIRS: readonly string[] = [
  '.git',
  'node_modules',
  '__pycache__',
  '.pytest_cache',
  '.venv',
  'venv',
  '.idea',
  '.vscode',
  '.mypy_cache',
];

const SPEC_FILE = 'MORVIK_SPEC.md';
const README_FILE = 'README.md';

/** The git command lines of the briefing; they never carry a value of the user's. */
export const BRIEFING_GIT = {
  branch: 'git rev-parse --abbrev-ref HEAD',
  status: 'git status --porcelain',
  recent: 'git log --oneline -3',
  symbolicRef: 'git symbolic-ref --short HEAD',
} as const;

/** The first `max` characters (code points, so no pair is split). */
function firstChars(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

/** Plain character order: upper case before lower case, no locale. */
function byCharacters(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

async function readStart(path: string, max: number): Promise<string> {
  try {
    return firstChars(await invoke('read_file_content', { path }), max).trim();
  } catch {
    return '';
  }
}

/** Trimmed standard output at exit code 0, else "". */
async function git(command: string, cwd: string): Promise<string> {
  try {
    const out = await invoke('execute_command', { command, cwd, timeoutMs: BRIEFING_GIT_TIMEOUT_MS });
    return out.exit_code === 0 && !out.timed_out ? out.stdout.trim() : '';
  } catch {
    return '';
  }
}

async function featureList(folder: string): Promise<{ text: string; source: string }> {
  const spec = await readStart(`${folder}/${SPEC_FILE}`, BRIEFING_SPEC_MAX_CHARS);
  if (spec !== '') return { text: spec, source: SPEC_FILE };
  return { text: await readStart(`${folder}/${README_FILE}`, BRIEFING_README_MAX_CHARS), source: README_FILE };
}

async function gitLines(folder: string): Promise<string[]> {
  let branch = await git(BRIEFING_GIT.branch, folder);
  const status = await git(BRIEFING_GIT.status, folder);
  const changes = status.split('\n').filter((line) => line.trim() !== '').length;
  const recent = await git(BRIEFING_GIT.recent, folder);
  let suffix = '';
  if (branch === '' || branch === 'HEAD') {
    branch = (await git(BRIEFING_GIT.symbolicRef, folder)) || 'master';
    if (recent === '') suffix = ' (noch kein Commit)';
  }
  const lines = [`[GIT]: Branch "${branch}"${suffix}, ${changes} offene Aenderungen`];
  if (recent !== '') lines.push('Letzte Commits:', recent);
  return lines;
}

async function structure(folder: string): Promise<string> {
  let entries;
  try {
    entries = await readDir(folder);
  } catch {
    return '';
  }
  const dirs: string[] = [];
  const files: string[] = [];
  for (const entry of entries) {
    if (!entry.name || BRIEFING_IGNORED_DIRS.includes(entry.name)) continue;
    if (entry.isDirectory) dirs.push(`${entry.name}/`);
    else files.push(entry.name);
  }
  const all = [...dirs.sort(byCharacters), ...files.sort(byCharacters)];
  let text = all.slice(0, BRIEFING_MAX_ENTRIES).join('  ');
  if (all.length > BRIEFING_MAX_ENTRIES) text += `  … (+${all.length - BRIEFING_MAX_ENTRIES})`;
  return text;
}

async function compose(workspaceName: string, folder: string): Promise<string> {
  const [features, gitPart, tree] = await Promise.all([featureList(folder), gitLines(folder), structure(folder)]);
  const lines = [`=== PROJEKT-BRIEFING: ${workspaceName} ===`, `Pfad: ${folder}`];
  if (features.text !== '') {
    lines.push(
      '',
      `[SOLL-FUNKTIONEN — VERBINDLICH (Quelle: ${features.source}). Diese Funktionen sind fix und duerfen NIEMALS weggelassen oder abgeschaltet werden:]`,
      features.text,
    );
  }
  lines.push('', ...gitPart);
  if (tree.trim() !== '') lines.push('', '[STRUKTUR (Auszug)]:', tree);
  return lines.join('\n');
}

export interface ProjectBriefingOptions {
  /** Defaults to the shared clock, looked up at each use. */
  clock?: Clock;
  cacheTtlMs?: number;
}

/** A briefing builder with its own cache. */
export class ProjectBriefing {
  private readonly cache = new Map<string, { text: string; at: number }>();

  constructor(private readonly options: ProjectBriefingOptions = {}) {}

  private now(): number {
    return (this.options.clock ?? getClock()).now();
  }

  /** The briefing of a project folder; "" when no folder is given. Never fails. */
  async build(workspaceName: string, folder?: string | null): Promise<string> {
    if (!folder) return '';
    const ttl = this.options.cacheTtlMs ?? BRIEFING_CACHE_TTL_MS;
    const cached = this.cache.get(folder);
    if (cached && this.now() - cached.at < ttl) return cached.text;
    let text: string;
    try {
      text = await compose(workspaceName, folder);
    } catch {
      return '';
    }
    this.cache.set(folder, { text, at: this.now() });
    return text;
  }

  /** Drops the cached briefing of a folder, or every one when no folder is given. */
  invalidate(folder?: string | null): void {
    if (folder) this.cache.delete(folder);
    else this.cache.clear();
  }
}

const shared = new ProjectBriefing();

export function buildProjectBriefing(workspaceName: string, localPath?: string | null): Promise<string> {
  return shared.build(workspaceName, localPath);
}

export function invalidateBriefing(localPath?: string | null): void {
  shared.invalidate(localPath);
}
