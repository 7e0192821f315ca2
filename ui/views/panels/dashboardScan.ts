// The dashboard's scan of a project folder: the file list from git (at most
// 500 paths), line counts, languages, test files and TODO/FIXME/HACK markers
// of the first 200 files, each read through its own call.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { fileListingLine, programLine } from '../../platform/commandLines';
import { unquoteGitPath } from './gitParse';
import { useDashboardStore, type ProjectMetrics, type TodoItem, type TodoType } from './dashboardStore';
import { runInFolder } from './projectFolder';

export const MAX_LISTED_FILES = 500;
export const MAX_READ_FILES = 200;
export const REFRESH_DELAY_MS = 3000;

const LANGUAGES: Record<string, string> = {
  ts: 'TypeScript',
  tsx: 'TypeScript',
  js: 'JavaScript',
  jsx: 'JavaScript',
  py: 'Python',
  rs: 'Rust',
  go: 'Go',
  java: 'Java',
  kt: 'Kotlin',
  css: 'CSS',
  scss: 'SCSS',
  html: 'HTML',
  vue: 'Vue',
  json: 'JSON',
  yaml: 'YAML',
  yml: 'YAML',
  md: 'Markdown',
  sql: 'SQL',
  sh: 'Shell',
  toml: 'TOML',
  xml: 'XML',
};

const LANGUAGE_COLORS: Record<string, string> = {
  TypeScript: '#3178c6',
  JavaScript: '#f7df1e',
  Python: '#3572A5',
  Rust: '#dea584',
  Go: '#00ADD8',
  Java: '#b07219',
  CSS: '#563d7c',
  HTML: '#e34c26',
  JSON: '#565f89',
  Markdown: '#083fa1',
  Shell: '#89e051',
};

/**
 * The language of a path by its extension (the text after the last ".",
 * lower-cased; the whole path when it has no "."; "other" when that is
 * empty). Unknown extensions are named in upper case.
 */
export function languageOf(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  if (!ext) return 'other';
  return LANGUAGES[ext] ?? ext.toUpperCase();
}

export function languageColor(language: string): string {
  return LANGUAGE_COLORS[language] ?? '#7aa2f7';
}

export function isTestFile(path: string): boolean {
  return path.includes('.test.') || path.includes('.spec.') || path.includes('__test__');
}

const MARKERS: ReadonlyArray<[TodoType, RegExp]> = [
  ['TODO', /\bTODO\b/i],
  ['FIXME', /\bFIXME\b/i],
  ['HACK', /\bHACK\b/i],
];

/** The markers a line holds as whole words, in any case; each at most once. */
export function markersIn(line: string): TodoType[] {
  return MARKERS.filter(([, re]) => re.test(line)).map(([type]) => type);
}

/** A TODO line without its first comment marker ("// TODO: ", "//fixme ", ...). */
export function withoutCommentMarker(text: string): string {
  return text.replace(/\/\/\s*(TODO|FIXME|HACK|NOTE):?\s*/i, '');
}

/** 999, 12.3K, 1.5M: a point as decimal mark. */
export function shortNumber(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

const listed = (stdout: string) =>
  stdout
    .split('\n')
    .filter((l) => l.trim())
    .slice(0, MAX_LISTED_FILES)
    .map(unquoteGitPath);

/**
 * The project's files: tracked ones, else the untracked ones git does not
 * ignore; only when running git is rejected, a plain listing of the folder.
 */
export async function listProjectFiles(folder: string): Promise<string[]> {
  try {
    const tracked = listed((await runInFolder(folder, programLine('git', ['ls-files']))).stdout);
    if (tracked.length) return tracked;
    return listed((await runInFolder(folder, programLine('git', ['ls-files', '--others', '--exclude-standard']))).stdout);
  } catch {
    return listed((await runInFolder(folder, fileListingLine(MAX_LISTED_FILES))).stdout);
  }
}

/** Scans `folder`; rejects only when no listing could be run at all. */
export async function scanProject(folder: string): Promise<{ metrics: ProjectMetrics; todos: TodoItem[] }> {
  const files = await listProjectFiles(folder);
  const metrics: ProjectMetrics = {
    totalFiles: files.length,
    totalLines: 0,
    linesByLanguage: {},
    filesByLanguage: {},
    todoCount: 0,
    fixmeCount: 0,
    hackCount: 0,
    testFileCount: 0,
    lastUpdated: 0,
  };
  const todos: TodoItem[] = [];
  for (const file of files.slice(0, MAX_READ_FILES)) {
    const language = languageOf(file);
    metrics.filesByLanguage[language] = (metrics.filesByLanguage[language] ?? 0) + 1;
    if (isTestFile(file)) metrics.testFileCount++;
    let content: string;
    try {
      content = await invoke('read_file_content', { path: `${folder}/${file}` });
    } catch {
      continue;
    }
    const lines = content.split('\n');
    metrics.totalLines += lines.length;
    metrics.linesByLanguage[language] = (metrics.linesByLanguage[language] ?? 0) + lines.length;
    lines.forEach((line, i) => {
      for (const type of markersIn(line)) {
        if (type === 'TODO') metrics.todoCount++;
        else if (type === 'FIXME') metrics.fixmeCount++;
        else metrics.hackCount++;
        todos.push({ file, line: i + 1, text: line.trim(), type });
      }
    });
  }
  metrics.lastUpdated = getClock().now();
  return { metrics, todos };
}

/** Scans `folder` into the dashboard store. A failure goes to the console only. */
export async function scanIntoStore(folder: string): Promise<void> {
  const store = useDashboardStore.getState();
  store.setLoading(true);
  try {
    const { metrics, todos } = await scanProject(folder);
    const described = useDashboardStore.getState().projectPath;
    if (described === null || described === folder) {
      store.setMetrics(metrics);
      store.setTodos(todos);
    }
  } catch (err) {
    console.error('Dashboard scan error:', err);
  } finally {
    store.setLoading(false);
  }
}
