// Settings of the front end: addresses of outside services and the few other
// values a user or a test may change. A value comes from, in this order of
// precedence: a test override (setSettingOverrides), the desktop shell (it puts
// the environment variables MORVIK_<KEY> of its address keys and of a fixed
// list of other keys into `globalThis.__MORVIK_SETTINGS__`), the built-in
// default.
import { homeDir } from './path';

export const SETTING_DEFAULTS = {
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
  /** The maker's server (policy, hub, tasks). No built-in value: while empty nothing is sent there. */
  SERVER_BASE_URL: '',
  /** Folder for new projects; empty means "projects" in the home folder. */
  NEW_PROJECTS_DIR: '',
  /** Folder for images attached in the chat; empty means ".morvik/chat-images" in the home folder. */
  CHAT_IMAGE_FOLDER: '',
  /** Working folder of the self-bridge without a local path; empty means ".morvik/bridge-workspace" in the home folder. */
  DEFAULT_BRIDGE_FOLDER: '',
} as const;

/** Folder settings whose empty value means a folder under the home folder. */
const HOME_FOLDER_DEFAULTS: Partial<Record<SettingKey, string>> = {
  NEW_PROJECTS_DIR: 'projects',
  CHAT_IMAGE_FOLDER: '.morvik/chat-images',
  DEFAULT_BRIDGE_FOLDER: '.morvik/bridge-workspace',
};

export type SettingKey = keyof typeof SETTING_DEFAULTS;

let overrides: Partial<Record<SettingKey, string>> = {};
let knownHome: string | null = null;

/** The values the desktop shell injected before the page's scripts ran. */
export function shellSettings(): Partial<Record<SettingKey, string>> {
  const injected = (globalThis as { __MORVIK_SETTINGS__?: unknown }).__MORVIK_SETTINGS__;
  if (!injected || typeof injected !== 'object') return {};
  const out: Partial<Record<SettingKey, string>> = {};
  for (const key of Object.keys(SETTING_DEFAULTS) as SettingKey[]) {
    const value = (injected as Record<string, unknown>)[key];
    if (typeof value === 'string' && value !== '') out[key] = value;
  }
  return out;
}

function rawSetting(key: SettingKey): string {
  return overrides[key] ?? shellSettings()[key] ?? SETTING_DEFAULTS[key];
}

/** "/" separators, no trailing slash (the root stays "/"). */
export function normaliseFolder(folder: string): string {
  const p = folder.trim().replace(/\\/g, '/');
  const stripped = p.replace(/\/+$/, '');
  return stripped === '' && p.startsWith('/') ? '/' : stripped;
}

/** The current value of a setting. */
export function getSetting(key: SettingKey): string {
  const value = rawSetting(key);
  const underHome = HOME_FOLDER_DEFAULTS[key];
  if (underHome !== undefined) {
    if (value.trim() !== '') return normaliseFolder(value);
    return `${knownHome === null ? '~' : normaliseFolder(knownHome)}/${underHome}`;
  }
  return value;
}

/**
 * Reads what the settings need from the platform (the home folder for the
 * default project folder). Safe to call more than once; never fails.
 */
export async function loadSettings(): Promise<void> {
  if (knownHome !== null) return;
  try {
    knownHome = await homeDir();
  } catch {
    // keeps the "~" form until a later call succeeds
  }
}

function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  return h === 'localhost' || h === '[::1]' || /^127(\.\d{1,3}){3}$/.test(h);
}

/**
 * The maker server's base address without a trailing slash, or "" when none is
 * set or the value is not usable: only https, or plain http to a loopback host.
 */
export function getServerBaseUrl(): string {
  const value = rawSetting('SERVER_BASE_URL').trim();
  if (value === '') return '';
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return '';
  }
  if (url.username || url.password) return '';
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && isLoopbackHost(url.hostname))) return '';
  return value.replace(/\/+$/, '');
}

/** Replaces some settings for this run (merged into earlier replacements). */
export function setSettingOverrides(values: Partial<Record<SettingKey, string>>): void {
  overrides = { ...overrides, ...values };
}

/** Drops every replacement made with setSettingOverrides, and the home folder learnt by loadSettings. */
export function resetSettingOverrides(): void {
  overrides = {};
  knownHome = null;
}
