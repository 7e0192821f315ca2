// Probes the local model server: its model list, then its version, each with
// a 2 s time-out. Never rejects.
import { getOllamaVersion, listOllamaModels } from './ollamaClient';

export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';
const PROBE_TIMEOUT_MS = 2000;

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

export async function detectOllama(baseUrl: string = DEFAULT_OLLAMA_URL): Promise<OllamaStatus> {
  let listed;
  try {
    listed = await listOllamaModels({ baseUrl, timeoutMs: PROBE_TIMEOUT_MS });
  } catch {
    return { available: false, baseUrl, models: [] };
  }
  const models = listed.map((m) => ({
    name: m.name,
    displayName: m.name,
    size: m.size === undefined ? '' : String(m.size),
    modifiedAt: m.modified_at ?? '',
    digest: m.digest ?? '',
  }));
  const status: OllamaStatus = { available: true, baseUrl, models };
  try {
    status.version = await getOllamaVersion({ baseUrl, timeoutMs: PROBE_TIMEOUT_MS });
  } catch {
    // the version is optional
  }
  return status;
}
