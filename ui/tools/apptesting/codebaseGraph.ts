// The codebase graph: a small symbol index of a local project (declared
// names, imports and a one-line summary per source file) that lets an
// assistant find the files that matter without reading the whole tree. Kept in
// memory per root and in .morvik-graph.json in the project's root folder.
// Loaded on first use by the codebase tools (its own chunk).
import { getClock, isoUtc } from '../../base/clock';
import { debugLog } from '../../services/logger';
import { invoke } from '../../platform';
import type { DirectoryEntry } from '../../platform/commands';
import { refuseProgramFiles } from '../programFiles';
import {
  ext,
  extractImports,
  extractSymbols,
  languageOf,
  MAX_FILE_CHARS,
  summarize,
} from './codebaseGraphExtract';

export { ext, extractImports, extractSymbols, GRAPH_LANGUAGES, summarize } from './codebaseGraphExtract';

/** Folder names that are never entered (exact, case-sensitive). */
export const GRAPH_SKIPPED_DIRS: ReadonlySet<string> = new Set([
  'node_modules',
  'target',
  '__pycache__',
  'dist',
  'build',
  '.git',
  '.next',
  'venv',
  '.venv',
  'vendor',
  'coverage',
  '.cache',
  'out',
]);

export const GRAPH_FILE = '.morvik-graph.json';
export const MAX_DEPTH = 12;
/** The walk enters no further folder once the list holds more files than this. */
export const MAX_FILES = 5000;
export const QUERY_LIMIT = 20;
export const MAP_LIMIT = 150;
export const SYMBOL_HITS_SHOWN = 6;
export const MAP_SYMBOLS_SHOWN = 5;
const LOG_CATEGORY = 'codebase-graph';

export interface CodebaseGraphFile {
  /** Path relative to the root, with "/" separators. */
  rel: string;
  lang: string;
  /** Size in bytes as the folder listing gave it. */
  size: number;
  symbols: string[];
  imports: string[];
  summary: string;
}

export interface CodebaseGraphIndex {
  /** The project path as given. */
  root: string;
  /** ISO 8601 time of the build. */
  builtAt: string;
  fileCount: number;
  files: CodebaseGraphFile[];
}

function describe(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

const isStringArray = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string');

function isGraphFile(v: unknown): v is CodebaseGraphFile {
  if (typeof v !== 'object' || v === null) return false;
  const f = v as Record<string, unknown>;
  return typeof f.rel === 'string' && typeof f.summary === 'string' && isStringArray(f.symbols) && isStringArray(f.imports);
}

/**
 * An index file that parses but lacks what queries and maps read (a
 * hand-edited or foreign file) counts as broken, like one that does not parse.
 */
export function isGraphIndex(v: unknown): v is CodebaseGraphIndex {
  if (typeof v !== 'object' || v === null) return false;
  const index = v as Record<string, unknown>;
  return (
    typeof index.builtAt === 'string' &&
    typeof index.fileCount === 'number' &&
    Array.isArray(index.files) &&
    index.files.every(isGraphFile)
  );
}

/** The path below the root with "/" separators; the whole path when it lies elsewhere. */
export function relativePath(path: string, root: string): string {
  const rest = path.startsWith(root) ? path.slice(root.length).replace(/^[/\\]+/, '') : path;
  return rest.replace(/\\/g, '/');
}

export class CodebaseGraphService {
  private readonly indexes = new Map<string, CodebaseGraphIndex>();

  /** Collects the indexable files below a folder, folders first, in listing order. */
  async walk(folder: string, list: DirectoryEntry[], depth = 0): Promise<void> {
    if (depth > MAX_DEPTH || list.length > MAX_FILES) return;
    let entries: DirectoryEntry[];
    try {
      entries = await invoke('read_directory', { path: folder });
    } catch {
      return;
    }
    for (const entry of entries) {
      if (entry.is_dir) {
        if (!GRAPH_SKIPPED_DIRS.has(entry.name)) await this.walk(entry.path, list, depth + 1);
      } else if (languageOf(ext(entry.name)) !== undefined) {
        list.push(entry);
      }
    }
  }

  /** Walks the project, extracts every source file, keeps and writes the index. */
  async build(root: string): Promise<CodebaseGraphIndex> {
    const found: DirectoryEntry[] = [];
    await this.walk(root, found);
    const files: CodebaseGraphFile[] = [];
    for (const entry of found) {
      let text: string;
      try {
        text = (await invoke('read_file_content', { path: entry.path })).slice(0, MAX_FILE_CHARS);
      } catch {
        continue;
      }
      const lang = languageOf(ext(entry.name)) as string;
      const rel = relativePath(entry.path, root);
      files.push({
        rel,
        lang,
        size: entry.size,
        symbols: extractSymbols(text, lang),
        imports: extractImports(text, lang),
        summary: summarize(text, rel),
      });
    }
    const index: CodebaseGraphIndex = { root, builtAt: isoUtc(getClock().now()), fileCount: files.length, files };
    this.indexes.set(root, index);
    try {
      await refuseProgramFiles([`${root}/${GRAPH_FILE}`]);
      await invoke('write_file_content', { path: `${root}/${GRAPH_FILE}`, content: JSON.stringify(index) });
    } catch (err) {
      debugLog.warn(LOG_CATEGORY, `Persist-Fehler: ${describe(err)}`);
    }
    debugLog.info(LOG_CATEGORY, `Indexiert: ${files.length} Dateien in ${root}`);
    return index;
  }

  /** The index from memory, else from the project's index file; null when there is none usable. */
  async load(root: string): Promise<CodebaseGraphIndex | null> {
    const kept = this.indexes.get(root);
    if (kept) return kept;
    try {
      const parsed: unknown = JSON.parse(await invoke('read_file_content', { path: `${root}/${GRAPH_FILE}` }));
      if (!isGraphIndex(parsed)) return null;
      this.indexes.set(root, parsed);
      return parsed;
    } catch {
      return null;
    }
  }

  async ensure(root: string): Promise<CodebaseGraphIndex> {
    return (await this.load(root)) ?? this.build(root);
  }

  /** The files whose names, path, imports or summary hold the text, best first. */
  async query(root: string, text: string, limit = QUERY_LIMIT): Promise<string> {
    const index = await this.ensure(root);
    const needle = text.toLowerCase();
    const has = (value: string) => value.toLowerCase().includes(needle);
    const scored: Array<{ file: CodebaseGraphFile; hits: string[]; score: number }> = [];
    for (const file of index.files) {
      const hits = file.symbols.filter(has);
      const score = 3 * hits.length + (has(file.rel) ? 2 : 0) + (file.imports.some(has) ? 1 : 0) + (has(file.summary) ? 1 : 0);
      if (score > 0) scored.push({ file, hits, score });
    }
    // Array sort is stable: equal scores keep the index order.
    const best = scored.sort((a, b) => b.score - a.score).slice(0, limit);
    if (best.length === 0) {
      return `Kein Treffer fuer "${text}". (Graph: ${index.fileCount} Dateien, gebaut ${index.builtAt.slice(0, 16)})`;
    }
    const lines = [`Treffer fuer "${text}" (${best.length}):`];
    for (const { file, hits } of best) {
      const shown = hits.length > 0 ? ` [${hits.slice(0, SYMBOL_HITS_SHOWN).join(', ')}]` : '';
      lines.push(`- ${file.rel}${shown} - ${file.summary}`);
    }
    lines.push('', 'Lies gezielt nur diese Dateien statt alle durchzugehen (spart Tokens).');
    return lines.join('\n');
  }

  /** One line per file with its first names; the first `limit` files. */
  async map(root: string, limit = MAP_LIMIT): Promise<string> {
    const index = await this.ensure(root);
    const lines = [`Codebase-Karte: ${index.fileCount} Code-Dateien (gebaut ${index.builtAt.slice(0, 16)})`, ''];
    for (const file of index.files.slice(0, limit)) {
      const names = file.symbols.length > 0 ? ` :: ${file.symbols.slice(0, MAP_SYMBOLS_SHOWN).join(', ')}` : '';
      lines.push(`${file.rel}${names}`);
    }
    if (index.files.length > limit) lines.push(`... (+${index.files.length - limit} weitere Dateien)`);
    return lines.join('\n');
  }
}

export const codebaseGraph = new CodebaseGraphService();
