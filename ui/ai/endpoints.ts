// Addresses of the AI providers. Every address is a setting: the built-in value
// below can be replaced at run time (setProviderEndpoints) or before start-up by
// the desktop shell, which puts overrides into `globalThis.__MORVIK_SETTINGS__`
// (a plain object of KEY → value). Tests point each provider at a loopback fake.

export const PROVIDER_ENDPOINT_DEFAULTS = {
  ANTHROPIC_BASE_URL: 'https://api.anthropic.com',
  OPENAI_BASE_URL: 'https://api.openai.com/v1',
  GEMINI_BASE_URL: 'https://generativelanguage.googleapis.com/v1beta',
  DEEPSEEK_BASE_URL: 'https://api.deepseek.com',
  MISTRAL_BASE_URL: 'https://api.mistral.ai/v1',
  XAI_BASE_URL: 'https://api.x.ai/v1',
  OLLAMA_BASE_URL: 'http://localhost:11434',
  ANTHROPIC_KEYS_URL: 'https://console.anthropic.com/settings/keys',
  OPENAI_KEYS_URL: 'https://platform.openai.com/api-keys',
  GEMINI_KEYS_URL: 'https://aistudio.google.com/apikey',
  DEEPSEEK_KEYS_URL: 'https://platform.deepseek.com/api_keys',
  MISTRAL_KEYS_URL: 'https://console.mistral.ai/api-keys',
  XAI_KEYS_URL: 'https://console.x.ai',
  OLLAMA_DOWNLOAD_URL: 'https://ollama.com/download',
} as const;

export type ProviderEndpointKey = keyof typeof PROVIDER_ENDPOINT_DEFAULTS;

let overrides: Partial<Record<ProviderEndpointKey, string>> = {};

function shellOverrides(): Partial<Record<ProviderEndpointKey, string>> {
  const injected = (globalThis as { __MORVIK_SETTINGS__?: unknown }).__MORVIK_SETTINGS__;
  if (!injected || typeof injected !== 'object') return {};
  const out: Partial<Record<ProviderEndpointKey, string>> = {};
  for (const key of Object.keys(PROVIDER_ENDPOINT_DEFAULTS) as ProviderEndpointKey[]) {
    const value = (injected as Record<string, unknown>)[key];
    if (typeof value === 'string' && value !== '') out[key] = value;
  }
  return out;
}

/** The current value of one address setting. */
export function getProviderEndpoint(key: ProviderEndpointKey): string {
  return overrides[key] ?? shellOverrides()[key] ?? PROVIDER_ENDPOINT_DEFAULTS[key];
}

/** Replaces some address settings (merged into earlier replacements). */
export function setProviderEndpoints(values: Partial<Record<ProviderEndpointKey, string>>): void {
  overrides = { ...overrides, ...values };
}

/** Drops every replacement made with setProviderEndpoints. */
export function resetProviderEndpoints(): void {
  overrides = {};
}

/** Joins a base address and a path with exactly one slash between them. */
export function joinUrl(base: string, path: string): string {
  return base.replace(/\/+$/, '') + path;
}

/** An address safe to log: the query (which may carry a key) is left out. */
export function redactUrl(url: string): string {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q) + '?…';
}
