// Addresses of the AI providers. Every address is a setting (ui/platform/settings.ts):
// the built-in value can be replaced by the desktop shell before start-up or at
// run time (setProviderEndpoints). Tests point each provider at a loopback fake.
import { getSetting, resetSettingOverrides, setSettingOverrides, SETTING_DEFAULTS } from '../platform/settings';

const ENDPOINT_KEYS = [
  'ANTHROPIC_BASE_URL',
  'OPENAI_BASE_URL',
  'GEMINI_BASE_URL',
  'DEEPSEEK_BASE_URL',
  'MISTRAL_BASE_URL',
  'XAI_BASE_URL',
  'OLLAMA_BASE_URL',
  'ANTHROPIC_KEYS_URL',
  'OPENAI_KEYS_URL',
  'GEMINI_KEYS_URL',
  'DEEPSEEK_KEYS_URL',
  'MISTRAL_KEYS_URL',
  'XAI_KEYS_URL',
  'OLLAMA_DOWNLOAD_URL',
] as const;

export type ProviderEndpointKey = (typeof ENDPOINT_KEYS)[number];

export const PROVIDER_ENDPOINT_DEFAULTS = Object.fromEntries(ENDPOINT_KEYS.map((k) => [k, SETTING_DEFAULTS[k]])) as {
  [K in ProviderEndpointKey]: (typeof SETTING_DEFAULTS)[K];
};

/** The current value of one address setting. */
export function getProviderEndpoint(key: ProviderEndpointKey): string {
  return getSetting(key);
}

/** Replaces some address settings (merged into earlier replacements). */
export function setProviderEndpoints(values: Partial<Record<ProviderEndpointKey, string>>): void {
  setSettingOverrides(values);
}

/** Drops every replacement made with setProviderEndpoints (and every other setting override). */
export function resetProviderEndpoints(): void {
  resetSettingOverrides();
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
