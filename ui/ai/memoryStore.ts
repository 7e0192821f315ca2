// Long-term memory: entries (decisions, context, preferences, patterns, error
// solutions) and agent-session summaries, kept in ~/.morvik/memory/entries.json.
// The store saves itself 5 s after the last change and, 3 s after a change,
// asks the embedder set at start-up (the embedding module) for vectors of up
// to 20 new entries.
//
// A file that exists but cannot be read or parsed is never overwritten: the
// store keeps a load-failed state (logged) and refuses to save. Saves run one
// after another, each writing the latest state whole. Removed ids are kept in
// a bounded list in the file, so a merge with another index never brings a
// deleted entry back.
import { create } from 'zustand';
import { fs, invoke, path } from '../platform';
import { getClock, isoUtc, type TimerId } from '../base/clock';
import { ensureMorvikDir } from '../services/morvikDir';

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

function mergeById<T extends { id: string }>(current: T[], stored: unknown, skip: Set<string>): T[] {
  if (!Array.isArray(stored)) return current;
  const ids = new Set(current.map((x) => x.id));
  const added: T[] = [];
  for (const item of stored) {
    if (typeof item !== 'object' || item === null || typeof (item as T).id !== 'string') continue;
    const id = (item as T).id;
    if (ids.has(id) || skip.has(id)) continue;
    ids.add(id);
    added.push(item as T);
  }
  return added.length ? [...current, ...added] : current;
}

/** Reads entries.json and adds what the store does not hold yet. */
export async function loadMemoryFromDisk(): Promise<void> {
  let text: string;
  try {
    text = String(await invoke('read_file_content', { path: await memoryFilePath() }));
  } catch (err) {
    if (isMissing(err)) {
      fileLoaded = true;
      return;
    }
    failLoad(err);
    return;
  }
  if (text.trim() === '') {
    fileLoaded = true;
    return;
  }
  let data: { entries?: unknown; sessions?: unknown; removedIds?: unknown };
  try {
    data = JSON.parse(text);
    if (typeof data !== 'object' || data === null || Array.isArray(data)) throw new Error('kein Objekt');
    if (data.entries !== undefined && !Array.isArray(data.entries)) throw new Error('entries ist keine Liste');
  } catch (err) {
    failLoad(err);
    return;
  }
  fileLoaded = true;
  const storedRemoved = Array.isArray(data.removedIds) ? data.removedIds.filter((x): x is string => typeof x === 'string') : [];
  const s = useMemoryStore.getState();
  const removed = [...new Set([...storedRemoved, ...s.removedIds])].slice(-MAX_REMOVED_IDS);
  const skip = new Set(removed);
  const entries = mergeById(s.entries, data.entries, skip);
  const sessions = mergeById(s.sessions, data.sessions, new Set()).slice(0, MAX_SESSIONS);
  useMemoryStore.setState({ entries, sessions, removedIds: removed, loadError: null });
  const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);
  console.log(`[Memory] ${count(data.entries)} Eintraege + ${count(data.sessions)} Sessions geladen`);
}

function failLoad(err: unknown): void {
  const text = describe(err);
  useMemoryStore.setState({ loadError: text });
  console.warn('[Memory] Laden fehlgeschlagen - entries.json wird nicht ueberschrieben:', text);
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
  } catch (err) {
    console.warn('[Memory] Speichern fehlgeschlagen:', err);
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
