// Probes the local model server: its model list, then its version, each with
// a 2 s time-out. Never rejects.
import { getProviderEndpoint } from './endpoints';
import { getOllamaVersion, listOllamaModels } from './ollamaClient';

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

/** Probes the server at `baseUrl`, by default the address setting (built in: http://localhost:11434). */
export async function detectOllama(baseUrl: string = getProviderEndpoint('OLLAMA_BASE_URL')): Promise<OllamaStatus> {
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
