// Probes the local model server: its model list, then its version, each with
// a 2 s time-out on the app's clock. Never rejects.
import { getClock } from '../base/clock';
import { getProviderEndpoint } from './endpoints';
import { getOllamaVersion, listOllamaModels } from './ollamaClient';

export const PROBE_TIMEOUT_MS = 2000;

export interface OllamaModel {
  name: string;
  displayName: string;
  size: string;
  modifiedAt: string;
  digest: string;
}

export interface OllamaStatus {
  available: boolean;
  baseUrl: string;
  models: OllamaModel[];
  version?: string;
}

/** A byte count as the model list shows it: "4.7 GB", "274 MB", "999 B". */
export function formatModelSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(0)} MB`;
  return `${bytes} B`;
}

const NAME_REPLACEMENTS: ReadonlyArray<readonly [string, string]> = [
  ['deepseek-r1', 'DeepSeek R1'],
  ['deepseek-chat', 'DeepSeek Chat'],
  ['codellama', 'Code Llama'],
  ['mistral', 'Mistral'],
  ['phi', 'Phi'],
  ['qwen', 'Qwen'],
  ['gemma', 'Gemma'],
];

/** A readable name of a local model: "llama3.3:70b" → "Llama 3.3". */
export function modelDisplayName(name: string): string {
  const colon = name.indexOf(':');
  let out = colon < 0 ? name : name.slice(0, colon);
  for (const [from, to] of NAME_REPLACEMENTS) out = out.replace(from, to);
  out = out.replace(/([a-z])(?=\d)/g, '$1 ');
  return out.charAt(0).toUpperCase() + out.slice(1);
}

/** A signal that aborts after `ms` on the app's clock (so tests can move time by hand). */
function clockTimeout(ms: number): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController();
  const clock = getClock();
  const id = clock.setTimeout(() => controller.abort(new DOMException('Zeitueberschreitung', 'TimeoutError')), ms);
  return { signal: controller.signal, clear: () => clock.clearTimeout(id) };
}

export interface DetectOptions {
  /** Time-out of each request (default 2 s). */
  timeoutMs?: number;
}

/** Probes the server at `baseUrl`, by default the address setting (built in: http://localhost:11434). */
export async function detectOllama(
  baseUrl: string = getProviderEndpoint('OLLAMA_BASE_URL'),
  options: DetectOptions = {},
): Promise<OllamaStatus> {
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  let listed;
  const tagsTimer = clockTimeout(timeoutMs);
  try {
    listed = await listOllamaModels({ baseUrl, signal: tagsTimer.signal });
  } catch {
    return { available: false, baseUrl, models: [] };
  } finally {
    tagsTimer.clear();
  }
  const models = listed.map((m) => ({
    name: m.name,
    displayName: modelDisplayName(m.name),
    size: typeof m.size === 'number' && Number.isFinite(m.size) ? formatModelSize(m.size) : '',
    modifiedAt: m.modified_at ?? '',
    digest: m.digest ?? '',
  }));
  const status: OllamaStatus = { available: true, baseUrl, models };
  const versionTimer = clockTimeout(timeoutMs);
  try {
    status.version = await getOllamaVersion({ baseUrl, signal: versionTimer.signal });
  } catch {
    // the version is optional
  } finally {
    versionTimer.clear();
  }
  return status;
}
