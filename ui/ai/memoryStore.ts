// Long-term memory: entries (decisions, context, preferences, patterns, error
// solutions) and agent-session summaries, kept in ~/.morvik/memory/entries.json.
// The store saves itself 5 s after the last change and, 3 s after a change,
// asks the embedder set at start-up (the embedding module) for vectors of up
// to 20 new entries.
//
// A damaged file (unreadable, empty, not JSON, not the store's shape, a
// folder in its place) is never overwritten unseen: it is kept beside itself
// as entries.json.defekt-<ms>, the user is told, and the store goes on with a
// new file. Entries or sessions without an id are skipped on load, and the
// whole file is kept the same way. Only when it cannot be moved aside does the
// store refuse to save. Saves run one after another, each writing the latest
// state whole; a failed save is told and the next change saves again. Removed
// ids are kept in a bounded list in the file, so a merge with another index
// never brings a deleted entry back.
import { countOf } from '../base/germanFormat';
import { create } from 'zustand';
import { fs, invoke, path } from '../platform';
import { getClock, isoUtc, type TimerId } from '../base/clock';
import { ensureMorvikDir } from '../services/morvikDir';
import { keepDamagedAside, reportDamagedFile } from '../services/damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../services/saveFailures';
import { onFinishSaves } from '../services/pendingSaves';

export type MemoryEntryType = 'decision' | 'context' | 'preference' | 'pattern' | 'error_solution';

export interface MemoryEntry {
  id: string;
  type: MemoryEntryType | string;
  title: string;
  content: string;
  tags: string[];
  workspace?: string;
  projectPath?: string;
  createdAt: number;
  lastAccessed: number;
  accessCount: number;
  relevanceScore: number;
  embedding?: number[];
  entities?: string[];
}

export interface MemorySession {
  id: string;
  workspace: string;
  startedAt: number;
  summary: string;
  keyDecisions: string[];
  filesModified: string[];
  tasksCompleted: string[];
}

export const MAX_SESSIONS = 100;
export const SESSIONS_IN_FILE = 50;
export const MAX_REMOVED_IDS = 500;
export const SAVE_DELAY_MS = 5_000;
export const VECTOR_DELAY_MS = 3_000;
export const VECTOR_BATCH = 20;
export const VECTOR_PAUSE_MS = 30;

export interface MemoryState {
  entries: MemoryEntry[];
  sessions: MemorySession[];
  loading: boolean;
  /** Ids of removed entries, newest last (at most MAX_REMOVED_IDS). */
  removedIds: string[];
  /** Set when entries.json exists but could not be loaded; saves are refused meanwhile. */
  loadError: string | null;

  addEntry: (entry: MemoryEntry) => void;
  updateEntry: (id: string, fields: Partial<MemoryEntry>) => void;
  removeEntry: (id: string) => void;
  accessEntry: (id: string) => void;
  searchEntries: (query: string, workspace?: string) => MemoryEntry[];
  addSession: (session: MemorySession) => void;
  setLoading: (flag: boolean) => void;
}

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** Passes the workspace filter: entries without a workspace count everywhere. */
export function inWorkspace(entry: MemoryEntry, workspace?: string): boolean {
  return !workspace || !entry.workspace || entry.workspace === workspace;
}

export const useMemoryStore = create<MemoryState>()((set, get) => ({
  entries: [],
  sessions: [],
  loading: false,
  removedIds: [],
  loadError: null,

  addEntry: (entry) => set((s) => ({ entries: [entry, ...s.entries] })),
  updateEntry: (id, fields) => {
    const current = get().entries.find((e) => e.id === id);
    if (!current) return;
    const changed = (Object.keys(fields) as Array<keyof MemoryEntry>).some((k) => !same(current[k], fields[k]));
    if (!changed) return;
    if (fields.title !== undefined || fields.content !== undefined) vectorFailures.delete(id);
    set((s) => ({ entries: s.entries.map((e) => (e.id === id ? { ...e, ...fields } : e)) }));
  },
  removeEntry: (id) =>
    set((s) => ({
      entries: s.entries.filter((e) => e.id !== id),
      removedIds: [...s.removedIds.filter((r) => r !== id), id].slice(-MAX_REMOVED_IDS),
    })),
  accessEntry: (id) =>
    set((s) => ({
      entries: s.entries.map((e) =>
        e.id === id
          ? { ...e, lastAccessed: getClock().now(), accessCount: (e.accessCount ?? 0) + 1, relevanceScore: Math.min(100, (e.relevanceScore ?? 0) + 2) }
          : e,
      ),
    })),
  searchEntries: (query, workspace) => {
    const q = query.toLowerCase();
    return get()
      .entries.filter(
        (e) =>
          inWorkspace(e, workspace) &&
          (String(e.title).toLowerCase().includes(q) ||
            String(e.content).toLowerCase().includes(q) ||
            (Array.isArray(e.tags) ? e.tags : []).some((t) => String(t).toLowerCase().includes(q))),
      )
      .sort((a, b) => (b.relevanceScore ?? 0) - (a.relevanceScore ?? 0));
  },
  addSession: (session) => set((s) => ({ sessions: [session, ...s.sessions].slice(0, MAX_SESSIONS) })),
  setLoading: (flag) => set({ loading: flag }),
}));

// ---- the file ----

async function memoryDir(): Promise<string> {
  return path.join((await path.homeDir()).replace(/[\\/]+$/, ''), '.morvik/memory');
}

/** The path of entries.json. */
export async function memoryFilePath(): Promise<string> {
  return path.join(await memoryDir(), 'entries.json');
}

const isMissing = (err: unknown) => typeof err === 'string' && err.startsWith('Datei existiert nicht: ');
const describe = (err: unknown) => (err instanceof Error ? err.message : String(err));

let loaded: Promise<void> | null = null;
let fileLoaded = false;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const hasId = (v: unknown): v is { id: string } => isRecord(v) && typeof v.id === 'string';

function mergeById<T extends { id: string }>(current: T[], stored: readonly { id: string }[], skip: Set<string>): T[] {
  const ids = new Set(current.map((x) => x.id));
  const added: T[] = [];
  for (const item of stored) {
    if (ids.has(item.id) || skip.has(item.id)) continue;
    ids.add(item.id);
    added.push(item as T);
  }
  return added.length ? [...current, ...added] : current;
}

const unreadable = (n: number) => countOf(n, 'unlesbarer Eintrag', 'unlesbare Eintraege');

/** Why a file's text is not a memory store, or null when it is one. */
function shapeProblem(text: string): { problem: string } | { data: Record<string, unknown> } {
  if (text.trim() === '') return { problem: 'die Datei ist leer' };
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (err) {
    return { problem: `kein gueltiges JSON (${describe(err)})` };
  }
  if (!isRecord(data)) return { problem: 'kein Objekt' };
  if (!Array.isArray(data.entries)) return { problem: 'entries fehlt oder ist keine Liste' };
  return { data };
}

const EMPTY_START = 'Das Gedaechtnis beginnt ohne ihre Eintraege; neue Eintraege werden in einer neuen entries.json gespeichert.';

/** Reads entries.json and adds what the store does not hold yet. */
export async function loadMemoryFromDisk(): Promise<void> {
  const file = await memoryFilePath();
  let text: string;
  try {
    text = String(await invoke('read_file_content', { path: file }));
  } catch (err) {
    if (isMissing(err)) {
      fileLoaded = true;
      return;
    }
    await startAnew(file, describe(err));
    return;
  }
  const read = shapeProblem(text);
  if ('problem' in read) {
    await startAnew(file, read.problem);
    return;
  }
  const { data } = read;
  const storedEntries = data.entries as unknown[];
  const storedSessions = Array.isArray(data.sessions) ? data.sessions : [];
  const entries = storedEntries.filter(hasId);
  const sessions = storedSessions.filter(hasId);
  // A session list that is no list counts as one unreadable item.
  const badSessionList = data.sessions !== undefined && !Array.isArray(data.sessions) ? 1 : 0;
  const skipped = storedEntries.length - entries.length + (storedSessions.length - sessions.length) + badSessionList;
  if (skipped > 0) {
    // The next save writes the store without the skipped items: keep the whole file first.
    const copy = await keepDamagedAside(file, `${unreadable(skipped)} uebersprungen, die uebrigen geladen.`);
    if (copy === null) {
      failLoad(file, `${unreadable(skipped)} ohne id`);
      return;
    }
  }
  fileLoaded = true;
  const storedRemoved = Array.isArray(data.removedIds) ? data.removedIds.filter((x): x is string => typeof x === 'string') : [];
  const s = useMemoryStore.getState();
  const removed = [...new Set([...storedRemoved, ...s.removedIds])].slice(-MAX_REMOVED_IDS);
  const skip = new Set(removed);
  useMemoryStore.setState({
    entries: mergeById(s.entries, entries, skip),
    sessions: mergeById(s.sessions, sessions, new Set()).slice(0, MAX_SESSIONS),
    removedIds: removed,
    loadError: null,
  });
  console.log(`[Memory] ${storedEntries.length} Eintraege + ${storedSessions.length} Sessions geladen`);
}

/** Keeps a damaged file aside and goes on with an empty store and a new file; refuses saving when it cannot be moved. */
async function startAnew(file: string, problem: string): Promise<void> {
  console.warn(`[Memory] entries.json ist beschaedigt (${problem})`);
  if ((await keepDamagedAside(file, EMPTY_START)) === null) {
    failLoad(file, problem);
    return;
  }
  fileLoaded = true;
  useMemoryStore.setState({ loadError: null });
}

function failLoad(file: string, text: string): void {
  useMemoryStore.setState({ loadError: text });
  console.warn('[Memory] Laden fehlgeschlagen - entries.json wird nicht ueberschrieben:', text);
  reportDamagedFile({ file, keptAt: file, meanwhile: `Das Gedaechtnis wird nicht gespeichert, bis die Datei repariert ist (${text}).` });
}

/** Loads the file once per run (the first caller starts it, later ones wait for it). */
export function ensureMemoryLoaded(): Promise<void> {
  if (fileLoaded) return Promise.resolve();
  if (!loaded) loaded = loadMemoryFromDisk();
  return loaded;
}

let saveChain: Promise<void> = Promise.resolve();
let saveQueued: Promise<void> | null = null;

async function writeNow(): Promise<void> {
  if (!fileLoaded) await ensureMemoryLoaded();
  const s = useMemoryStore.getState();
  if (s.loadError !== null || !fileLoaded) {
    console.warn('[Memory] Speichern fehlgeschlagen:', 'entries.json konnte nicht geladen werden und wird nicht ueberschrieben');
    return;
  }
  const content = JSON.stringify(
    { entries: s.entries, sessions: s.sessions.slice(0, SESSIONS_IN_FILE), savedAt: isoUtc(getClock().now()), removedIds: s.removedIds },
    null,
    2,
  );
  try {
    try {
      await ensureMorvikDir();
      const dir = await memoryDir();
      if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
    } catch {
      // the write below reports a real problem
    }
    await invoke('write_file_content', { path: await memoryFilePath(), content });
    reportSaveSuccess('memory');
  } catch (err) {
    console.warn('[Memory] Speichern fehlgeschlagen:', err);
    reportSaveFailure('memory', err);
  }
}

/** Writes the store's current state; saves run one after another, a waiting one takes the latest state. */
export function saveMemoryToDisk(): Promise<void> {
  if (saveQueued) return saveQueued;
  const next = saveChain.then(() => {
    saveQueued = null;
    return writeNow();
  });
  saveQueued = next;
  saveChain = next;
  return next;
}

/** Runs a save that waits for its delay at once and settles when every save is written. */
export function finishMemorySaves(): Promise<void> {
  if (saveTimer !== null) {
    timerClock.clearTimeout(saveTimer);
    saveTimer = null;
    return saveMemoryToDisk();
  }
  return saveChain;
}

onFinishSaves(finishMemorySaves);

// ---- vectors ----

/** Makes the entries' vectors; the program sets the embedding module's. */
export interface MemoryEmbedder {
  pickEmbedModel(): Promise<string | null>;
  ensureEmbedding(entry: MemoryEntry): Promise<void>;
}

let embedder: MemoryEmbedder | null = null;

/** Sets what makes the vectors; with none set, the vector pass does nothing. */
export function setMemoryEmbedder(next: MemoryEmbedder | null): void {
  embedder = next;
}

// ---- timers ----

let saveTimer: TimerId | null = null;
let vectorTimer: TimerId | null = null;
let timerClock = getClock();
/** Entries whose vector could not be made this run; tried again when their text changes. */
const vectorFailures = new Set<string>();
let vectorPass: Promise<void> | null = null;

function hasVector(e: MemoryEntry): boolean {
  return Array.isArray(e.embedding) && e.embedding.length > 0;
}

async function runVectorPass(): Promise<void> {
  try {
    const batch = useMemoryStore
      .getState()
      .entries.filter((e) => !hasVector(e) && !vectorFailures.has(e.id))
      .slice(0, VECTOR_BATCH);
    const embeddings = embedder;
    if (batch.length === 0 || !embeddings) return;
    if (!(await embeddings.pickEmbedModel())) return;
    for (const entry of batch) {
      await embeddings.ensureEmbedding(entry);
      const now = useMemoryStore.getState().entries.find((e) => e.id === entry.id);
      if (now && !hasVector(now)) vectorFailures.add(entry.id);
      await new Promise<void>((resolve) => getClock().setTimeout(resolve, VECTOR_PAUSE_MS));
    }
  } catch {
    // ends the pass silently
  }
}

function schedule(): void {
  const clock = getClock();
  if (saveTimer !== null) timerClock.clearTimeout(saveTimer);
  if (vectorTimer !== null) timerClock.clearTimeout(vectorTimer);
  timerClock = clock;
  saveTimer = clock.setTimeout(() => {
    saveTimer = null;
    void saveMemoryToDisk();
  }, SAVE_DELAY_MS);
  vectorTimer = clock.setTimeout(() => {
    vectorTimer = null;
    if (vectorPass) return;
    vectorPass = runVectorPass().finally(() => {
      vectorPass = null;
    });
  }, VECTOR_DELAY_MS);
}

useMemoryStore.subscribe((state, prev) => {
  if (state.entries !== prev.entries || state.sessions !== prev.sessions || state.removedIds !== prev.removedIds) schedule();
});

/** For tests: an empty store, no timers, nothing loaded. */
export function resetMemoryStore(): void {
  if (saveTimer !== null) timerClock.clearTimeout(saveTimer);
  if (vectorTimer !== null) timerClock.clearTimeout(vectorTimer);
  saveTimer = vectorTimer = null;
  vectorFailures.clear();
  loaded = null;
  fileLoaded = false;
  saveChain = Promise.resolve();
  saveQueued = null;
  vectorPass = null;
  useMemoryStore.setState({ entries: [], sessions: [], loading: false, removedIds: [], loadError: null });
  // the reset itself is a change: drop the timers it armed
  if (saveTimer !== null) timerClock.clearTimeout(saveTimer);
  if (vectorTimer !== null) timerClock.clearTimeout(vectorTimer);
  saveTimer = vectorTimer = null;
}

/** A pending vector pass (for tests). */
export function currentVectorPass(): Promise<void> | null {
  return vectorPass;
}
