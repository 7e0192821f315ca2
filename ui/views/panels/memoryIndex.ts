// The memory panel's own copy of the long-term memory: index.json in
// ~/.morvik/memory, {entries, sessions, lastSaved} as two-space JSON, written
// whole. Opening the panel merges it into the memory store; the panel writes
// the store's content back after changes.
//
// An entry the store has removed (its list of removed ids, kept across runs in
// the store's own file) is never merged back in: a deletion made while the
// panel was closed stays a deletion.
import { invoke, path } from '../../platform';
import { getClock } from '../../base/clock';
import { makeFolderLine } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { ensureMemoryLoaded, useMemoryStore, type MemoryEntry, type MemorySession } from '../../ai/memoryStore';

export const INDEX_FILE_NAME = 'index.json';
/** How long creating the folder may take. */
export const FOLDER_TIMEOUT_MS = 10_000;

/** The memory folder: the home folder (else FALLBACK_HOME_DIR) and ".morvik/memory", with "/" separators. */
export async function memoryFolder(): Promise<string> {
  let home = '';
  try {
    home = String(await path.homeDir());
  } catch {
    // the setting below stands in
  }
  if (home.trim() === '') home = getSetting('FALLBACK_HOME_DIR');
  if (home.trim() === '') throw new Error('Home-Ordner unbekannt: weder die Plattform noch FALLBACK_HOME_DIR nennt ihn');
  return `${home.replace(/\\/g, '/').replace(/\/+$/, '')}/.morvik/memory`;
}

export const indexPath = (folder: string): string => `${folder}/${INDEX_FILE_NAME}`;

const parentOf = (folder: string): string => {
  const i = folder.lastIndexOf('/');
  return i > 0 ? folder.slice(0, i) : '/';
};

const hasId = (x: unknown): x is { id: string } =>
  typeof x === 'object' && x !== null && !Array.isArray(x) && typeof (x as { id?: unknown }).id === 'string';

/** The items of a stored list with an id not in `seen`, each id once. */
function unseen(list: unknown, seen: Set<string>): Array<{ id: string }> {
  const out: Array<{ id: string }> = [];
  for (const item of Array.isArray(list) ? list : []) {
    if (!hasId(item) || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

/**
 * Merges the text of index.json into the store: entries and sessions whose id
 * the store lacks, in the file's order, leaving out removed entries. Answers
 * how many were added; a text that is not such a file adds nothing.
 */
export function mergeIndexText(text: string): { entries: number; sessions: number } {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { entries: 0, sessions: 0 };
  }
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return { entries: 0, sessions: 0 };
  const { entries, sessions } = data as { entries?: unknown; sessions?: unknown };
  const store = useMemoryStore.getState();
  const newEntries = unseen(entries, new Set([...store.removedIds, ...store.entries.map((e) => e.id)]));
  const newSessions = unseen(sessions, new Set(store.sessions.map((s) => s.id)));
  // addEntry and addSession put each item first: walking the file backwards keeps its order on top
  for (const e of [...newEntries].reverse()) store.addEntry(e as MemoryEntry);
  for (const s of [...newSessions].reverse()) store.addSession(s as MemorySession);
  return { entries: newEntries.length, sessions: newSessions.length };
}

/**
 * Opening the panel: waits for the store's own file (so its removed ids are
 * known), then merges index.json from `folder`. Never fails: a missing or
 * broken file merges nothing. The store's loading flag is set meanwhile.
 */
export async function loadMemoryIndex(folder: Promise<string>): Promise<void> {
  const store = useMemoryStore.getState();
  store.setLoading(true);
  try {
    await ensureMemoryLoaded();
    const text = await invoke('read_file_content', { path: indexPath(await folder) });
    mergeIndexText(String(text));
  } catch {
    // no file, no home folder: nothing to merge
  } finally {
    useMemoryStore.getState().setLoading(false);
  }
}

/** The file's text with the store's content at this moment. */
export function indexText(): string {
  const { entries, sessions } = useMemoryStore.getState();
  return JSON.stringify({ entries, sessions, lastSaved: getClock().now() }, null, 2);
}

/**
 * Writes index.json: creates the folder, then writes the store's content as it
 * is when the folder is there. With `atOnce` (the page is closing, no answer
 * can be awaited) both calls go out at the same moment; the write creates
 * missing folders itself. A failure is written to the console.
 */
export function saveMemoryIndex(folder: string | Promise<string>, { atOnce = false } = {}): Promise<void> {
  const write = async (dir: string) => {
    // with a known folder both calls leave before this function first waits
    const made = invoke('execute_command', { command: makeFolderLine(dir), cwd: parentOf(dir), timeoutMs: FOLDER_TIMEOUT_MS });
    if (atOnce) made.catch(() => {});
    else await made;
    await invoke('write_file_content', { path: indexPath(dir), content: indexText() });
  };
  return (typeof folder === 'string' ? write(folder) : folder.then(write)).catch((err: unknown) => {
    console.error('Memory save error:', err);
  });
}
