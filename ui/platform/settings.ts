// Settings of the front end: addresses of outside services, the maker's server
// with its tokens, folders of the tools and the few other values a user or a
// test may change. A value comes from, in this order of precedence: a test
// override (setSettingOverrides), the desktop shell (it puts the environment
// variables MORVIK_<KEY> of its address keys and of a fixed list of other keys
// into `globalThis.__MORVIK_SETTINGS__`), the settings file
// ~/.morvik/settings.json, the built-in default.
//
// The file is two-space JSON written whole; saves run one after another. The
// secret settings are stored in the protected form of ./secrets; a plain value
// written by hand is read and protected at the next save, and a protected value
// that cannot be opened is written back as it is. A file that exists but cannot
// be read or parsed is never overwritten: it is kept beside itself as
// settings.json.defekt-<ms> (`damagedSettingsCopy`) and the settings go on with
// a new file; only when it cannot be moved does `settingsLoadError` tell why,
// and saves are refused meanwhile. Keys of the file that this program does not
// know are kept.
//
// The messenger relay is set per workspace name under `messengerRelay`: the
// relay token (protected like the secret settings, never logged) and the chat
// ids the router may answer. Neither has a built-in value.
import { call } from './bridge';
import { getClock } from '../base/clock';
import { exists, mkdir, readTextFile, rename, writeTextFile } from './fs';
import { homeDir, join } from './path';
import { openSecret, sealSecret } from './secrets';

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
  /** GitHub's REST API (trending repositories). */
  GITHUB_API_URL: 'https://api.github.com',
  /** Status pages of the providers ("/api/v2/status.json" below them). */
  ANTHROPIC_STATUS_URL: 'https://status.anthropic.com',
  OPENAI_STATUS_URL: 'https://status.openai.com',
  /** Changelog pages of the providers (named to the user, never fetched). */
  ANTHROPIC_CHANGELOG_URL: 'https://docs.anthropic.com/en/release-notes/api',
  OPENAI_CHANGELOG_URL: 'https://platform.openai.com/docs/changelog',
  /** Image services (their paths begin with "/v1"). */
  OPENAI_API_URL: 'https://api.openai.com',
  STABILITY_API_URL: 'https://api.stability.ai',
  /** The maker's server: scheme, host and port only. No built-in value: while empty nothing is sent there. */
  SERVER_BASE_URL: '',
  /** The maker server's shared API token (secret). */
  SHARED_API_TOKEN: '',
  /** The agent token of the @-routing posts (secret). */
  COMMUNICATION_AGENT_TOKEN: '',
  /** The two salts of the hub sealing; equal on all of the user's devices. */
  HUB_ENCRYPT_SALT: '',
  HUB_SIGN_SALT: '',
  /** Devices whose sealed hub commands may run here, separated by commas; empty: none. */
  HUB_TRUSTED_DEVICES: '',
  /** People whose hub messages this desktop's assistant answers by itself, separated by commas; empty: none. */
  HUB_TRUSTED_SENDERS: '',
  /** The local user's display name in hub messages and greetings. */
  userDisplayName: '',
  /** Id of the hub's general messenger channel. */
  GENERAL_MESSENGER_CHANNEL_ID: '',
  /** Home folder to use when the platform cannot tell it. */
  FALLBACK_HOME_DIR: '',
  /** Folder for new projects; empty means "projects" in the home folder. */
  NEW_PROJECTS_DIR: '',
  /** Folder for images attached in the chat; empty means ".morvik/chat-images" in the home folder. */
  CHAT_IMAGE_FOLDER: '',
  /** Working folder of the self-bridge for a workspace without a local path; empty means ".morvik/bridge-workspace". */
  DEFAULT_BRIDGE_FOLDER: '',
  /** Project folder named in the plan prompt of a workspace without a local path; empty means "projects" in the home folder. */
  DEFAULT_PLAN_FOLDER: '',
  /** Working folder of Claude Code for requests whose workspace has no local path; empty means "morvik-bot" in the home folder. */
  DEFAULT_BOT_FOLDER: '',
  /** Folders and files of the tools and the app tests; empty means the place under ~/.morvik given in HOME_DEFAULTS. */
  TOOL_ERRORS_DIR: '',
  SCREENSHOTS_DIR: '',
  TTS_DIR: '',
  VAULT_DIR: '',
  CAPABILITIES_DIR: '',
  RUNTIME_CACHE_FILE: '',
  TEST_SCREENSHOTS_DIR: '',
  /** The placeholder picture of the media tools; empty means generated.png in NEW_PROJECTS_DIR. */
  GENERATED_IMAGE_PATH: '',
  /** The font of the placeholder picture's texts (Debian's fonts-dejavu-core); the imaging package's own font when it cannot be loaded. */
  IMAGE_FONT_PATH: '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
  /** The command line that plays a speech file of text_to_speech and ends with it; the file follows it as one more argument. */
  SPEECH_PLAYER_COMMAND: 'ffplay -nodisp -autoexit -loglevel quiet',
  /** The self-bridge: its folder of request, response and status, the watcher script, Claude Code's user settings. */
  SELF_BRIDGE_DIR: '',
  BRIDGE_WATCHER_PATH: '',
  CLAUDE_SETTINGS_FILE: '',
  /** The Claude Code tool's memory folder of the current project; no built-in value: while empty the session files are not written. */
  CLAUDE_MEMORY_DIR: '',
  /** The log files the watcher reads, one path per line; empty means WATCHED_LOG_NAMES in WATCHED_LOG_DEFAULT_DIR. */
  WATCHED_LOG_FILES: '',
  /** Folder of the run logs named in a failed project start; empty means the logger's folder (logs in the application data folder). */
  RUN_LOG_DIR: '',
  /**
   * The self-diagnosis's compile check of the back end: its name in the report,
   * its program, its arguments (separated by blanks) and the folder it runs in,
   * relative to the program's working folder (the front end's, ui/; the back end
   * lies above it). By default the syntax-only check of scripts/check-syntax.py
   * over the build's compile commands.
   */
  BACKEND_CHECK_NAME: 'cpp',
  BACKEND_CHECK_PROGRAM: 'python3',
  BACKEND_CHECK_ARGS: 'scripts/check-syntax.py',
  BACKEND_CHECK_DIR: '..',
  /**
   * The versions of the scaffolders the template panel runs from the npm
   * registry: a fixed version, so that what runs is the version chosen here,
   * not whatever was published last.
   */
  CREATE_VITE_VERSION: '9.3.0',
  CREATE_NEXT_APP_VERSION: '16.4.3',
  CREATE_TAURI_APP_VERSION: '4.7.4',
  /**
   * Playwright of the browser tools: the version of @playwright/test installed
   * into a project that has none (fixed, like the scaffolders), the browser it
   * starts (Debian's chromium; Playwright cannot download its own build for
   * this system) and further launch arguments, separated by blanks.
   */
  PLAYWRIGHT_VERSION: '1.66.0',
  PLAYWRIGHT_BROWSER: '/usr/bin/chromium',
  PLAYWRIGHT_BROWSER_ARGS: '',
  /** The maker's OpenPGP public keyring that signs the update packages. No built-in value: while empty no update is downloaded. */
  UPDATE_KEYRING: '',
  /** The command line that installs a verified update package; the package's path follows it as one more argument. */
  UPDATE_INSTALLER_COMMAND: 'pkexec apt-get install --no-remove -y',
} as const;

export type SettingKey = keyof typeof SETTING_DEFAULTS;

/** The folder below the home folder and the file names of the watched log files by default. */
export const WATCHED_LOG_DEFAULT_DIR = '.morvik/logs';
export const WATCHED_LOG_NAMES = ['telegram_checker.log', 'watcher.log'] as const;

/** Defaults below the home folder, one entry per line. */
const HOME_DEFAULTS: Partial<Record<SettingKey, string>> = {
  NEW_PROJECTS_DIR: 'projects',
  DEFAULT_BOT_FOLDER: 'morvik-bot',
  TOOL_ERRORS_DIR: '.morvik/tool-errors',
  SCREENSHOTS_DIR: '.morvik/screenshots',
  TTS_DIR: '.morvik/tts',
  VAULT_DIR: '.morvik/vault',
  CAPABILITIES_DIR: '.morvik/capabilities',
  RUNTIME_CACHE_FILE: '.morvik/runtime-cache.json',
  TEST_SCREENSHOTS_DIR: '.morvik/screenshots/tests',
  CHAT_IMAGE_FOLDER: '.morvik/chat-images',
  DEFAULT_BRIDGE_FOLDER: '.morvik/bridge-workspace',
  SELF_BRIDGE_DIR: '.morvik/self-bridge',
  BRIDGE_WATCHER_PATH: '.morvik/bridge-watcher.js',
  CLAUDE_SETTINGS_FILE: '.claude/settings.json',
  DEFAULT_PLAN_FOLDER: 'projects',
};

/** Settings whose values are folders or files: "/" separators, no trailing slash. */
const PATH_KEYS: ReadonlySet<SettingKey> = new Set<SettingKey>([
  ...(Object.keys(HOME_DEFAULTS) as SettingKey[]),
  'FALLBACK_HOME_DIR',
  'GENERATED_IMAGE_PATH',
  'IMAGE_FONT_PATH',
  'RUN_LOG_DIR',
  'CLAUDE_MEMORY_DIR',
  'UPDATE_KEYRING',
]);

/** Settings stored protected in the file. */
export const SECRET_SETTING_KEYS: ReadonlySet<SettingKey> = new Set<SettingKey>(['SHARED_API_TOKEN', 'COMMUNICATION_AGENT_TOKEN']);

/** Addresses the page fetches although their services may not answer the cross-origin check for it. */
const CROSS_ORIGIN_KEYS: readonly SettingKey[] = [
  'SERVER_BASE_URL',
  'GITHUB_API_URL',
  'ANTHROPIC_STATUS_URL',
  'OPENAI_STATUS_URL',
  'OPENAI_API_URL',
  'STABILITY_API_URL',
];

export const SETTINGS_FILE_NAME = 'settings.json';
const PRIVATE_DIR_MODE = 0o700;
const PRIVATE_FILE_MODE = 0o600;

function isSettingKey(key: string): key is SettingKey {
  return Object.prototype.hasOwnProperty.call(SETTING_DEFAULTS, key);
}

let overrides: Partial<Record<SettingKey, string>> = {};
let knownHome: string | null = null;

// What the settings file holds: the parsed object as read (unknown keys and
// unopened secrets stay in it untouched) and the usable values of known keys.
let fileRaw: Record<string, unknown> = {};
let fileValues: Partial<Record<SettingKey, string>> = {};
let fileLoaded = false;
let relayValues: Record<string, MessengerRelay> = {};
let loadError: string | null = null;
let damagedCopy: string | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();
let version = 0;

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

/** Where the current value of a key comes from. */
export type SettingSource = 'test' | 'shell' | 'file' | 'default';

export function settingSource(key: SettingKey): SettingSource {
  if (overrides[key] !== undefined) return 'test';
  if (shellSettings()[key] !== undefined) return 'shell';
  if (fileValues[key] !== undefined && fileValues[key] !== '') return 'file';
  return 'default';
}

function rawSetting(key: SettingKey): string {
  const fromFile = fileValues[key];
  return overrides[key] ?? shellSettings()[key] ?? (fromFile !== undefined && fromFile !== '' ? fromFile : SETTING_DEFAULTS[key]);
}

/** "/" separators, no trailing slash (the root stays "/"). */
export function normaliseFolder(folder: string): string {
  const p = folder.trim().replace(/\\/g, '/');
  const stripped = p.replace(/\/+$/, '');
  return stripped === '' && p.startsWith('/') ? '/' : stripped;
}

/** The home folder for the defaults: the platform's, else FALLBACK_HOME_DIR, else "~". */
function homeForDefaults(): string {
  if (knownHome !== null) return normaliseFolder(knownHome);
  const fallback = rawSetting('FALLBACK_HOME_DIR').trim();
  return fallback !== '' ? normaliseFolder(fallback) : '~';
}

/** The current value of a setting. */
export function getSetting(key: SettingKey): string {
  const value = rawSetting(key);
  if (key === 'WATCHED_LOG_FILES' && value.trim() === '')
    return WATCHED_LOG_NAMES.map((n) => `${homeForDefaults()}/${WATCHED_LOG_DEFAULT_DIR}/${n}`).join('\n');
  if (!PATH_KEYS.has(key)) return value;
  if (value.trim() !== '') return normaliseFolder(value);
  const below = HOME_DEFAULTS[key];
  if (below !== undefined) return `${homeForDefaults()}/${below}`;
  if (key === 'GENERATED_IMAGE_PATH') return `${getSetting('NEW_PROJECTS_DIR')}/generated.png`;
  return '';
}

/** The watched log files: one path per line of WATCHED_LOG_FILES, blank lines left out. */
export function watchedLogFiles(): string[] {
  return getSetting('WATCHED_LOG_FILES')
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '')
    .map(normaliseFolder);
}

/** 127.0.0.0/8, localhost or [::1]. */
export function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  return h === 'localhost' || h === '[::1]' || /^127(\.\d{1,3}){3}$/.test(h);
}

/** The check of an address for SERVER_BASE_URL: the value to store, or why it is refused. */
export type AddressCheck = { ok: true; value: string } | { ok: false; error: string };

/**
 * Scheme, host and optional port, nothing else: https, or plain http to a
 * loopback host (127.0.0.0/8, localhost). A trailing slash is dropped; the
 * empty value (no server) is allowed.
 */
export function checkServerBaseUrl(input: string): AddressCheck {
  const value = input.trim();
  if (value === '') return { ok: true, value: '' };
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return { ok: false, error: `Ungueltige Server-Adresse: ${value}` };
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:')
    return { ok: false, error: 'Die Server-Adresse muss mit https:// beginnen' };
  if (url.username || url.password) return { ok: false, error: 'Die Server-Adresse darf keine Zugangsdaten enthalten' };
  if (url.protocol === 'http:' && !isLoopbackHost(url.hostname))
    return { ok: false, error: 'Unverschluesseltes http ist nur fuer lokale Adressen (127.x.x.x, localhost) erlaubt' };
  if (url.pathname !== '/' || url.search !== '' || url.hash !== '' || /[?#]/.test(value))
    return { ok: false, error: 'Die Server-Adresse darf keinen Pfad enthalten (nur Schema, Host und Port)' };
  return { ok: true, value: `${url.protocol}//${url.host}` };
}

/**
 * The maker server's base address without a trailing slash, or "" when none is
 * set or the value is not usable (see checkServerBaseUrl).
 */
export function getServerBaseUrl(): string {
  const checked = checkServerBaseUrl(rawSetting('SERVER_BASE_URL'));
  return checked.ok ? checked.value : '';
}

// ---- the settings file ----

/** Why settings.json could not be loaded, or null. Saves are refused while it is set. */
export function settingsLoadError(): string | null {
  return loadError;
}

/** The path of settings.json once the home folder is known, else null. */
export function settingsFilePath(): string | null {
  return knownHome === null ? null : join(knownHome, '.morvik', SETTINGS_FILE_NAME);
}

/** Calls `listener` after every load and every save; returns the function that stops it. */
export function subscribeSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Grows with every load and save (a snapshot for views that follow the settings). */
export function settingsVersion(): number {
  return version;
}

/** The value the settings file holds for a key ("" when none). */
export function storedSetting(key: SettingKey): string {
  return fileValues[key] ?? '';
}

function changed(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function settingsFile(): Promise<{ dir: string; file: string } | null> {
  if (knownHome === null) return null;
  const dir = join(knownHome, '.morvik');
  return { dir, file: join(dir, SETTINGS_FILE_NAME) };
}

/**
 * Moves a settings file that cannot be loaded beside itself, so that the
 * settings go on with their defaults and a new file; when it cannot be moved,
 * `loadError` keeps every save from writing over it.
 */
async function keepDamagedAside(file: string, problem: string): Promise<void> {
  const copy = `${file}.defekt-${getClock().now()}`;
  try {
    await rename(file, copy);
  } catch (err) {
    loadError = `${problem} (nicht beiseitegelegt: ${errorText(err)})`;
    return;
  }
  console.error(`[Settings] ${problem}; aufbewahrt als ${copy}`);
  damagedCopy = copy;
  fileLoaded = true;
}

/** Where this run kept a settings file that could not be loaded, or null. */
export function damagedSettingsCopy(): string | null {
  return damagedCopy;
}

async function readFileState(): Promise<void> {
  const where = await settingsFile();
  if (!where) return;
  let text: string;
  try {
    if (!(await exists(where.file))) {
      fileLoaded = true;
      return;
    }
    text = await readTextFile(where.file);
  } catch (err) {
    await keepDamagedAside(where.file, `${SETTINGS_FILE_NAME} konnte nicht gelesen werden: ${errorText(err)}`);
    return;
  }
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (err) {
    await keepDamagedAside(where.file, `${SETTINGS_FILE_NAME} ist kein gueltiges JSON: ${errorText(err)}`);
    return;
  }
  if (!isPlainObject(data)) {
    await keepDamagedAside(where.file, `${SETTINGS_FILE_NAME} hat ein unbekanntes Format`);
    return;
  }
  const values: Partial<Record<SettingKey, string>> = {};
  for (const [key, value] of Object.entries(data)) {
    if (!isSettingKey(key) || typeof value !== 'string') continue;
    if (!SECRET_SETTING_KEYS.has(key)) {
      values[key] = value;
      continue;
    }
    const opened = await openSecret(value);
    if (opened.plain !== undefined) values[key] = opened.plain;
    else console.warn(`[Settings] ${key} konnte nicht entschluesselt werden und bleibt gespeichert, wie er ist:`, opened.error);
  }
  fileRaw = data;
  fileValues = values;
  relayValues = await readRelay(data[MESSENGER_RELAY_KEY]);
  fileLoaded = true;
}

/**
 * Reads what the settings need from the platform: the home folder (for the
 * defaults) and the settings file; then tells the window which outside
 * addresses the page may fetch. Safe to call more than once (the file is read
 * once per run); never fails.
 */
export function loadSettings(): Promise<void> {
  if (knownHome !== null && (fileLoaded || loadError !== null)) return Promise.resolve();
  if (loading) return loading;
  loading = (async () => {
    try {
      if (knownHome === null) knownHome = await homeDir();
    } catch {
      // keeps FALLBACK_HOME_DIR or the "~" form until a later call succeeds
    }
    if (knownHome !== null && !fileLoaded && loadError === null) await readFileState();
    if (loadError !== null) console.error(`[Settings] ${loadError}`);
    changed();
    await applyCrossOriginAddresses();
  })().finally(() => {
    loading = null;
  });
  return loading;
}

/** The value of a key as it is kept in the file (the key's usable form), or why it is refused. */
function checkValue(key: SettingKey, value: string): AddressCheck {
  if (key === 'SERVER_BASE_URL') return checkServerBaseUrl(value);
  if (PATH_KEYS.has(key)) return { ok: true, value: value.trim() === '' ? '' : normaliseFolder(value) };
  if (SECRET_SETTING_KEYS.has(key)) return { ok: true, value: value.trim() };
  return { ok: true, value: value.trim() };
}

async function fileText(
  values: Partial<Record<SettingKey, string>>,
  cleared: ReadonlySet<SettingKey>,
  relay: { workspace: string; value: RelayChange } | null,
): Promise<string> {
  const out: Record<string, unknown> = { ...fileRaw };
  if (relay) out[MESSENGER_RELAY_KEY] = await relayFileEntry(relay.workspace, relay.value);
  for (const key of cleared) delete out[key];
  for (const [key, value] of Object.entries(values) as Array<[SettingKey, string]>) {
    if (value === '') delete out[key];
    else out[key] = SECRET_SETTING_KEYS.has(key) ? await sealSecret(value) : value;
  }
  return `${JSON.stringify(out, null, 2)}\n`;
}

export type SaveResult = { ok: true } | { ok: false; error: string };

let running: Promise<unknown> = Promise.resolve();

/** Told the outcome of every write of the file: null when it was written, else the error. */
let saveListener: ((error: unknown) => void) | null = null;

/** Sets who is told whether the settings file could be written (the program's save-failure reports). */
export function setSettingsSaveListener(listener: ((error: unknown) => void) | null): void {
  saveListener = listener;
}

/** Settles when every save asked for so far has ended. */
export function settingsSaved(): Promise<unknown> {
  return running;
}

async function saveNow(
  changes: Partial<Record<SettingKey, string>>,
  relay: { workspace: string; value: RelayChange } | null = null,
): Promise<SaveResult> {
  if (loadError !== null) return { ok: false, error: `${loadError} - die Datei wird nicht ueberschrieben` };
  if (knownHome === null || !fileLoaded) {
    await loadSettings();
    if (loadError !== null) return { ok: false, error: `${loadError} - die Datei wird nicht ueberschrieben` };
    if (knownHome === null) return { ok: false, error: 'Einstellungen nicht gespeichert: der Home-Ordner ist unbekannt' };
  }
  const next = { ...fileValues };
  const cleared = new Set<SettingKey>();
  for (const [key, value] of Object.entries(changes) as Array<[SettingKey, string]>) {
    if (!isSettingKey(key)) return { ok: false, error: `Unbekannte Einstellung: ${key}` };
    const checked = checkValue(key, value);
    if (!checked.ok) return checked;
    next[key] = checked.value;
    if (checked.value === '') cleared.add(key);
  }
  try {
    const where = (await settingsFile())!;
    if (!(await exists(where.dir))) await mkdir(where.dir, { recursive: true, mode: PRIVATE_DIR_MODE });
    const text = await fileText(next, cleared, relay);
    await writeTextFile(where.file, text, { mode: PRIVATE_FILE_MODE });
    fileRaw = JSON.parse(text) as Record<string, unknown>;
  } catch (err) {
    saveListener?.(err);
    return { ok: false, error: `Einstellungen konnten nicht gespeichert werden: ${errorText(err)}` };
  }
  saveListener?.(null);
  for (const key of cleared) delete next[key];
  fileValues = next;
  if (relay)
    relayValues = {
      ...relayValues,
      [relay.workspace]: { token: relay.value.token ?? relayTokenOf(relay.workspace), allowedChatIds: relay.value.allowedChatIds },
    };
  changed();
  await applyCrossOriginAddresses();
  return { ok: true };
}

/**
 * Stores changed settings in ~/.morvik/settings.json (the empty value returns
 * a key to its default). A refused value (an unusable server address) leaves
 * every value and the file as they were. Saves run one after another; never
 * rejects.
 */
export function saveSettings(changes: Partial<Record<SettingKey, string>>): Promise<SaveResult> {
  const next = running.then(() => saveNow(changes));
  running = next.catch(() => undefined);
  return next;
}

// ---- the messenger relay per workspace ----

export const MESSENGER_RELAY_KEY = 'messengerRelay';

export interface MessengerRelay {
  /** The relay token ("" when none). */
  token: string;
  /** The chats whose messages are handled, as text. */
  allowedChatIds: string[];
}

/** A change of a workspace's relay: a token left out keeps the stored one. */
export interface RelayChange {
  token?: string;
  allowedChatIds: string[];
}

function chatIdList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.map((v) => (typeof v === 'string' || typeof v === 'number' ? String(v).trim() : '')).filter((v) => v !== ''))];
}

async function readRelay(section: unknown): Promise<Record<string, MessengerRelay>> {
  const out: Record<string, MessengerRelay> = {};
  if (!isPlainObject(section)) return out;
  for (const [workspace, entry] of Object.entries(section)) {
    if (!isPlainObject(entry)) continue;
    let token = '';
    if (typeof entry.token === 'string' && entry.token !== '') {
      const opened = await openSecret(entry.token);
      if (opened.plain !== undefined) token = opened.plain;
      else console.warn(`[Settings] Relay-Token von "${workspace}" konnte nicht entschluesselt werden und bleibt gespeichert, wie er ist:`, opened.error);
    }
    out[workspace] = { token, allowedChatIds: chatIdList(entry.allowedChatIds) };
  }
  return out;
}

/** The file's relay section with one workspace's entry replaced; the others stay as they are stored. */
async function relayFileEntry(workspace: string, value: RelayChange): Promise<Record<string, unknown>> {
  const stored = isPlainObject(fileRaw[MESSENGER_RELAY_KEY]) ? { ...(fileRaw[MESSENGER_RELAY_KEY] as Record<string, unknown>) } : {};
  const before = isPlainObject(stored[workspace]) ? (stored[workspace] as Record<string, unknown>) : {};
  // without a new token the stored one stays as it is (also one that cannot be opened here)
  const token = value.token === undefined ? before.token : value.token === '' ? undefined : await sealSecret(value.token);
  if (token === undefined && value.allowedChatIds.length === 0) delete stored[workspace];
  else stored[workspace] = token === undefined ? { allowedChatIds: value.allowedChatIds } : { token, allowedChatIds: value.allowedChatIds };
  return stored;
}

/** The relay token of a workspace, "" when none is set. */
export function relayTokenOf(workspace: string): string {
  return relayValues[workspace]?.token ?? '';
}

/** The chats a workspace's messenger may be used from (ids as text); none by default. */
export function allowedChatIdsOf(workspace: string): string[] {
  return [...(relayValues[workspace]?.allowedChatIds ?? [])];
}

/**
 * Stores a workspace's relay token (protected) and allowed chats in
 * settings.json; without `token` the stored token stays; empty values remove
 * the entry. Never rejects.
 */
export function saveMessengerRelay(workspace: string, value: RelayChange): Promise<SaveResult> {
  const name = workspace.trim();
  const clean: RelayChange = { token: value.token?.trim(), allowedChatIds: chatIdList(value.allowedChatIds) };
  const next = running.then(() => (name === '' ? ({ ok: false, error: 'Kein Workspace angegeben' } as SaveResult) : saveNow({}, { workspace: name, value: clean })));
  running = next.catch(() => undefined);
  return next;
}

// ---- cross-origin exemptions of the window ----

/** Origins of the addresses the page fetches from services that may not answer the cross-origin check. */
export function crossOriginAddresses(): string[] {
  const origins = new Set<string>();
  for (const key of CROSS_ORIGIN_KEYS) {
    const value = key === 'SERVER_BASE_URL' ? getServerBaseUrl() : getSetting(key);
    if (value === '') continue;
    try {
      const url = new URL(value);
      if (url.protocol === 'https:' || url.protocol === 'http:') origins.add(url.origin);
    } catch {
      // an unusable address is not exempted
    }
  }
  return [...origins];
}

/** Tells the window which outside origins the page may fetch (loopback always). Never fails. */
export async function applyCrossOriginAddresses(): Promise<void> {
  try {
    await call('plugin:cors|allow_origins', { origins: crossOriginAddresses() });
  } catch (err) {
    console.warn('[Settings] Freigabe der Server-Adressen fehlgeschlagen:', errorText(err));
  }
}

/** Replaces some settings for this run (merged into earlier replacements). */
export function setSettingOverrides(values: Partial<Record<SettingKey, string>>): void {
  overrides = { ...overrides, ...values };
}

/** Drops every replacement made with setSettingOverrides, what loadSettings learnt and the file's values. */
export function resetSettingOverrides(): void {
  overrides = {};
  knownHome = null;
  fileRaw = {};
  fileValues = {};
  relayValues = {};
  fileLoaded = false;
  loadError = null;
  damagedCopy = null;
  loading = null;
  running = Promise.resolve();
}
