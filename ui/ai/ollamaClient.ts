// The local model server's small HTTP interface besides chat: the model list,
// the version and text vectors. Chat goes through the provider clients.
import { getProviderEndpoint, joinUrl } from './endpoints';

export interface OllamaModelInfo {
  name: string;
  size?: number;
  modified_at?: string;
  digest?: string;
}

export interface OllamaRequestOptions {
  baseUrl?: string;
  signal?: AbortSignal;
  /** Gives up after this many milliseconds (fails with an error named "TimeoutError"). */
  timeoutMs?: number;
}

function base(options: OllamaRequestOptions): string {
  return options.baseUrl || getProviderEndpoint('OLLAMA_BASE_URL');
}

function signalOf(options: OllamaRequestOptions): AbortSignal | undefined {
  const signals: AbortSignal[] = [];
  if (options.signal) signals.push(options.signal);
  if (options.timeoutMs !== undefined) signals.push(AbortSignal.timeout(options.timeoutMs));
  if (signals.length === 0) return undefined;
  return signals.length === 1 ? signals[0] : AbortSignal.any(signals);
}

async function getJson(url: string, init: RequestInit, options: OllamaRequestOptions): Promise<Record<string, unknown>> {
  const res = await fetch(url, { ...init, signal: signalOf(options) });
  if (!res.ok) {
    res.body?.cancel().catch(() => {});
    throw new Error(`Ollama Fehler: HTTP ${res.status}`);
  }
  const body: unknown = await res.json();
  if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new Error('Ollama Fehler: unerwartete Antwort');
  return body as Record<string, unknown>;
}

/** GET /api/tags: the installed models (entries without a name are left out). */
export async function listOllamaModels(options: OllamaRequestOptions = {}): Promise<OllamaModelInfo[]> {
  const body = await getJson(joinUrl(base(options), '/api/tags'), { method: 'GET' }, options);
  if (!Array.isArray(body.models)) return [];
  return body.models.filter(
    (m): m is OllamaModelInfo => typeof m === 'object' && m !== null && typeof (m as { name?: unknown }).name === 'string',
  );
}

/** GET /api/version: the server's version text. */
export async function getOllamaVersion(options: OllamaRequestOptions = {}): Promise<string> {
  const body = await getJson(joinUrl(base(options), '/api/version'), { method: 'GET' }, options);
  if (typeof body.version !== 'string') throw new Error('Ollama Fehler: keine Version in der Antwort');
  return body.version;
}

/** POST /api/embeddings with {model, prompt}: the text's vector. */
export async function createOllamaEmbedding(model: string, prompt: string, options: OllamaRequestOptions = {}): Promise<number[]> {
  const body = await getJson(
    joinUrl(base(options), '/api/embeddings'),
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ model, prompt }) },
    options,
  );
  const vector = body.embedding;
  if (!Array.isArray(vector) || !vector.every((n) => typeof n === 'number')) {
    throw new Error('Ollama Fehler: kein Embedding in der Antwort');
  }
  return vector as number[];
}
