// Semantic recall over the long-term memory: text vectors from the local model
// server, key terms per entry, and a ranking that mixes vector similarity, word
// overlap, recency, stored relevance and key-term overlap. Without the model
// server everything works on the lexical terms alone. Nothing here throws on
// network trouble.
import { invoke } from '../platform';
import { getClock } from '../base/clock';
import { createOllamaEmbedding, listOllamaModels } from './ollamaClient';
import { inWorkspace, useMemoryStore, type MemoryEntry } from './memoryStore';

export const PREFERRED_EMBED_MODELS = ['paraphrase-multilingual', 'bge-m3', 'snowflake-arctic-embed2', 'mxbai-embed-large', 'nomic-embed-text'] as const;

export const MEMORY_STOP_WORDS: ReadonlySet<string> = new Set([
  'und', 'oder', 'der', 'die', 'das', 'ein', 'eine', 'mit', 'fuer', 'für', 'von', 'the', 'and', 'for', 'with', 'auto', 'error',
]);

export const LIST_TIMEOUT_MS = 2_500;
export const EMBED_TIMEOUT_MS = 15_000;
export const RETRY_UNREACHABLE_MS = 60_000;
export const RETRY_NO_MODEL_MS = 120_000;
export const EMBED_TEXT_LIMIT = 8_000;
export const VECTOR_CACHE_LIMIT = 500;
export const BACKFILL_PAUSE_MS = 40;
export const RECALL_MIN_SCORE = 0.12;
export const RECALL_HEADING = '=== RELEVANTES WISSEN AUS DEM GEDAECHTNIS ===';
export const RECALL_NOTE = '(automatisch abgerufen – nutze es, wenn hilfreich)';
const DAY_MS = 86_400_000;

export interface MemorySearchResult {
  entry: MemoryEntry;
  score: number;
  /** The cosine used (0 or more), or -1 when the entry was scored without a vector. */
  semantic: number;
}

/** State for the run. */
const run = {
  model: null as string | null,
  retryAt: 0,
  pullTried: false,
  cache: new Map<string, number[]>(),
};

/** For tests: forgets the picked model, the back-off, the pull attempt and the vectors. */
export function resetEmbedState(): void {
  run.model = null;
  run.retryAt = 0;
  run.pullTried = false;
  run.cache.clear();
}

/** The vector cache (for tests and the benchmark). */
export function embedCache(): ReadonlyMap<string, number[]> {
  return run.cache;
}

/** Runs `work` with a signal aborted after `ms` on the shared clock. */
async function withTimeout<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const clock = getClock();
  const controller = new AbortController();
  let timer: unknown;
  const deadline = new Promise<never>((_, reject) => {
    timer = clock.setTimeout(() => {
      controller.abort();
      reject(new Error('Zeitueberschreitung'));
    }, ms);
  });
  try {
    return await Promise.race([work(controller.signal), deadline]);
  } finally {
    clock.clearTimeout(timer);
  }
}

/** Installed model names, or null when the server is unreachable. */
async function installedModels(): Promise<string[] | null> {
  try {
    const models = await withTimeout(LIST_TIMEOUT_MS, (signal) => listOllamaModels({ signal }));
    return models.map((m) => m.name);
  } catch {
    return null;
  }
}

const baseOf = (name: string) => name.split(':')[0];

function preferredInstalled(names: string[]): string | null {
  for (const preferred of PREFERRED_EMBED_MODELS) {
    const hit = names.find((n) => baseOf(n) === preferred || n === preferred);
    if (hit) return hit;
  }
  return null;
}

export async function pickEmbedModel(): Promise<string | null> {
  if (run.model) return run.model;
  const clock = getClock();
  if (clock.now() < run.retryAt) return null;
  const names = await installedModels();
  if (names === null) {
    run.retryAt = clock.now() + RETRY_UNREACHABLE_MS;
    return null;
  }
  const found = preferredInstalled(names);
  if (found) {
    run.model = found;
    return found;
  }
  void ensureEmbedModelPulled();
  run.retryAt = clock.now() + RETRY_NO_MODEL_MS;
  return null;
}

/** Pulls the first preferred model once per run when the server runs but has none. */
export async function ensureEmbedModelPulled(): Promise<void> {
  if (run.pullTried) return;
  run.pullTried = true;
  const names = await installedModels();
  if (names === null || preferredInstalled(names)) return;
  const model = PREFERRED_EMBED_MODELS[0];
  console.log('[Gedaechtnis] Lade lokales Embedding-Modell', model, '(einmalig)...');
  try {
    await invoke('execute_command', { command: `ollama pull ${model}`, cwd: '.', timeoutMs: null });
  } catch (err) {
    console.warn('[Gedaechtnis] Modell-Pull fehlgeschlagen:', err);
    return;
  }
  run.model = model;
  console.log(`[Gedaechtnis] Embedding-Modell bereit: ${model}`);
  void backfillEmbeddings(200);
}

export async function getEmbedStatus(): Promise<{ available: boolean; model: string | null; ollamaUp: boolean }> {
  const names = await installedModels();
  if (names === null) return { available: false, model: null, ollamaUp: false };
  const model = await pickEmbedModel();
  return { available: model !== null, model, ollamaUp: true };
}

export async function embedText(text: string, kind: 'document' | 'query' = 'document'): Promise<number[] | null> {
  try {
    const cut = String(text ?? '').slice(0, EMBED_TEXT_LIMIT).trim();
    if (cut === '') return null;
    const model = await pickEmbedModel();
    if (!model) return null;
    const sent = model.includes('nomic') ? `${kind === 'query' ? 'search_query' : 'search_document'}: ${cut}` : cut;
    const key = `${model}|${sent}`;
    const hit = run.cache.get(key);
    if (hit) return hit;
    const vector = await withTimeout(EMBED_TIMEOUT_MS, (signal) => createOllamaEmbedding(model, sent, { signal }));
    if (!Array.isArray(vector) || vector.length === 0) return null;
    if (run.cache.size > VECTOR_CACHE_LIMIT) run.cache.clear();
    run.cache.set(key, vector);
    return vector;
  } catch {
    return null;
  }
}

export function cosine(a: number[] | null | undefined, b: number[] | null | undefined): number {
  if (!a || !b || a.length !== b.length) return 0;
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na === 0 || nb === 0) return 0;
  return dot / (Math.sqrt(na) * Math.sqrt(nb));
}

export function extractEntities(entry: Pick<MemoryEntry, 'title' | 'content'> & Partial<MemoryEntry>): string[] {
  const terms: string[] = [];
  for (const tag of Array.isArray(entry.tags) ? entry.tags : []) if (typeof tag === 'string' && tag !== '') terms.push(tag.toLowerCase());
  if (entry.workspace) terms.push(entry.workspace.toLowerCase());
  if (entry.projectPath) {
    const parts = entry.projectPath.replace(/[/\\]+$/, '').split(/[/\\]/);
    const last = parts[parts.length - 1].toLowerCase();
    if (last !== '') terms.push(last);
  }
  const text = `${entry.title ?? ''}\n${entry.content ?? ''}`;
  for (const m of [...text.matchAll(/[\w-]+\.[a-zA-Z]{1,6}\b/g)].slice(0, 12)) terms.push(m[0].toLowerCase());
  for (const m of [...text.matchAll(/\b[A-Z][a-z]+[A-Z][A-Za-z]+\b/g)].slice(0, 12)) terms.push(m[0].toLowerCase());
  const out: string[] = [];
  for (const t of terms) if (t.length >= 2 && !MEMORY_STOP_WORDS.has(t) && !out.includes(t)) out.push(t);
  return out.slice(0, 25);
}

/** The query's words: runs of two or more letters, digits or "_", without stop words (duplicates stay). */
export function queryWords(query: string): string[] {
  return (query.toLowerCase().match(/[a-z0-9äöüß_]{2,}/g) ?? []).filter((w) => !MEMORY_STOP_WORDS.has(w));
}

/** The score of one entry for query words and a query vector (none: lexical only). */
export function scoreEntry(entry: MemoryEntry, words: string[], queryVector: number[] | null, now: number): MemorySearchResult {
  const n = words.length;
  const haystack = `${entry.title ?? ''} ${entry.content ?? ''} ${(Array.isArray(entry.tags) ? entry.tags : []).join(' ')}`.toLowerCase();
  const keyword = n === 0 ? 0 : words.filter((w) => haystack.includes(w)).length / n;
  const since = entry.lastAccessed ? entry.lastAccessed : entry.createdAt;
  const recency = Math.exp(-((now - (since ?? now)) / DAY_MS) / 45);
  const relevance = (entry.relevanceScore ?? 0) / 100;
  const entities = Array.isArray(entry.entities) ? entry.entities : [];
  const entity = entities.length === 0 || n === 0 ? 0 : Math.min(1, words.filter((w) => entities.includes(w)).length / Math.max(2, n));
  const vector = entry.embedding;
  if (queryVector && Array.isArray(vector) && vector.length > 0 && vector.length === queryVector.length) {
    const semantic = Math.max(0, cosine(queryVector, vector));
    return { entry, semantic, score: 0.6 * semantic + 0.15 * keyword + 0.1 * recency + 0.1 * relevance + 0.05 * entity };
  }
  return { entry, semantic: -1, score: 0.6 * keyword + 0.2 * recency + 0.12 * relevance + 0.08 * entity };
}

export async function semanticSearch(
  query: string,
  options: { workspace?: string; topK?: number; minScore?: number } = {},
): Promise<MemorySearchResult[]> {
  const { workspace, topK = 8, minScore = 0.05 } = options;
  const candidates = useMemoryStore.getState().entries.filter((e) => inWorkspace(e, workspace));
  if (candidates.length === 0) return [];
  const words = queryWords(query);
  const queryVector = await embedText(query, 'query');
  const now = getClock().now();
  return candidates
    .map((e) => scoreEntry(e, words, queryVector, now))
    .filter((r) => r.score >= minScore)
    .sort((a, b) => b.score - a.score)
    .slice(0, topK);
}

export async function ensureEmbedding(entry: MemoryEntry): Promise<void> {
  if (Array.isArray(entry.embedding) && entry.embedding.length > 0) return;
  const vector = await embedText(`${entry.title}\n${entry.content}`, 'document');
  const fields: Partial<MemoryEntry> = { entities: extractEntities(entry) };
  if (vector) fields.embedding = vector;
  useMemoryStore.getState().updateEntry(entry.id, fields);
}

export async function backfillEmbeddings(limit = 50): Promise<number> {
  if (!(await pickEmbedModel())) return 0;
  const batch = useMemoryStore
    .getState()
    .entries.filter((e) => !(Array.isArray(e.embedding) && e.embedding.length > 0))
    .slice(0, limit);
  let count = 0;
  for (const entry of batch) {
    await ensureEmbedding(entry);
    count++;
    await new Promise<void>((resolve) => getClock().setTimeout(resolve, BACKFILL_PAUSE_MS));
  }
  if (count > 0) console.log(`[Gedaechtnis] ${count} Eintraege nachvektorisiert`);
  return count;
}

export async function findNearDuplicate(text: string, threshold = 0.94): Promise<MemoryEntry | null> {
  const vector = await embedText(text, 'document');
  if (!vector) return null;
  let best: MemoryEntry | null = null;
  let bestScore = -Infinity;
  for (const e of useMemoryStore.getState().entries) {
    if (!Array.isArray(e.embedding) || e.embedding.length !== vector.length) continue;
    const c = cosine(vector, e.embedding);
    if (c > bestScore) {
      best = e;
      bestScore = c;
    }
  }
  return best && bestScore >= threshold ? best : null;
}

/** The recall text put in front of a prompt; "" when nothing qualifies. */
export async function proactiveRecall(text: string, workspace?: string, limit = 4): Promise<string> {
  const results = await semanticSearch(text, { workspace, topK: limit, minScore: RECALL_MIN_SCORE });
  if (results.length === 0) return '';
  const store = useMemoryStore.getState();
  for (const r of results) store.accessEntry(r.entry.id);
  const lines = [RECALL_HEADING, RECALL_NOTE];
  results.forEach((r, i) => {
    lines.push(`${i + 1}. [${r.entry.type}] ${r.entry.title}`);
    lines.push(`   ${String(r.entry.content ?? '').slice(0, 240).replace(/\r\n|\r|\n/g, ' ')}`);
  });
  return lines.join('\n');
}
