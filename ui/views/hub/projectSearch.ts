// The project search of the search overlay: grep over the project folder, its
// output read into results.
import { projectSearchLine, PROJECT_SEARCH_SECONDS } from '../../platform/lines/hubViews';
import { runInFolder } from '../../services/panels/projectFolder';

export const SEARCH_TIMEOUT_MS = PROJECT_SEARCH_SECONDS * 1000;
export const MAX_RESULT_LINES = 200;
export const LEFT_OUT_FOLDERS = ['node_modules', '.git/', 'target/', 'dist/'] as const;

export interface SearchResult {
  file: string;
  line: number;
  text: string;
  match: string;
}

/** Results of the first 200 non-empty output lines "file:line:text", left-out folders dropped. */
export function parseSearchOutput(output: string, term: string): SearchResult[] {
  const results: SearchResult[] = [];
  const lines = output.split('\n').filter((l) => l.trim() !== '').slice(0, MAX_RESULT_LINES);
  for (const raw of lines) {
    const m = /^(.*?):(\d+):(.*)$/.exec(raw);
    if (!m) continue;
    const file = m[1].trim();
    if (LEFT_OUT_FOLDERS.some((f) => file.includes(f))) continue;
    results.push({ file, line: Number(m[2]), text: m[3].trim(), match: term });
  }
  return results;
}

/** Searches the folder for the term; a failure gives no results. */
export async function searchProject(folder: string, term: string, filter: string): Promise<SearchResult[]> {
  try {
    const out = await runInFolder(folder, projectSearchLine(term, filter), { timeoutMs: SEARCH_TIMEOUT_MS });
    return parseSearchOutput(out.stdout, term);
  } catch {
    return [];
  }
}

/** The absolute path of a result's file. */
export function resultPath(folder: string, file: string): string {
  return file.startsWith('/') ? file : `${folder}/${file}`;
}

/** The results grouped by file, in the order of their first match. */
export function groupByFile(results: readonly SearchResult[]): [string, SearchResult[]][] {
  const groups = new Map<string, SearchResult[]>();
  for (const r of results) {
    const list = groups.get(r.file);
    if (list) list.push(r);
    else groups.set(r.file, [r]);
  }
  return [...groups.entries()];
}

/** The text cut to 120 characters, "..." after a cut. */
export function cutText(text: string): string {
  return text.length > 120 ? `${text.slice(0, 120)}...` : text;
}
