// The provider store and its file ~/.morvik/providers.json.
//
// Keys (apiKey, fallbackApiKey, every external key) are plain in memory only.
// In the file each one is stored protected for the current user as
// "morvik-protected:" followed by the protection layer's opaque text; a plain
// value written by an older version is still read and gets protected at the
// next save.
//
// A file that exists but cannot be read or parsed is never overwritten: the
// store remembers the failure in `settingsLoadError` and saves are refused
// until the file has been moved aside (setBrokenSettingsAside) or loads again.
import { create } from 'zustand';
import { fs, path } from '../platform';
import { clearSecretCache, openSecret, PROTECTED_PREFIX, sealSecret } from '../platform/secrets';
import { debugLog } from '../services/logger';
import { useNotificationStore } from '../services/notifications';
import { keepDamagedAside, reportDamagedFile } from '../services/damagedFiles';
import { onFinishSaves } from '../services/pendingSaves';
import { CONNECTION_FIELDS, type AgentRoleId, type ProviderConnection } from './providers';

export { PROTECTED_PREFIX };
export const SAVE_ERROR_TEXT = 'Provider-Einstellungen konnten nicht gespeichert werden:';
export const SAVE_ERROR_TITLE = 'Provider-Einstellungen nicht gespeichert';
const SAVE_ERROR_DURATION_MS = 10000;

export interface ProviderState {
  connections: ProviderConnection[];
  agentDefaults: Partial<Record<AgentRoleId, string>> & Record<string, string>;
  externalApiKeys: Record<string, string>;
  wizardOpen: boolean;
  wizardCompleted: boolean;
  settingsPanelOpen: boolean;
  /** The settings tab another view asked to be shown at the next opening; the panel takes it and clears it. */
  settingsTab: string | null;
  ollamaDetected: boolean;
  ollamaModels: string[];
  /** Set when providers.json exists but could not be loaded; saves are refused meanwhile. */
  settingsLoadError: string | null;

  addConnection: (connection: ProviderConnection) => void;
  removeConnection: (providerId: string) => void;
  updateConnection: (providerId: string, fields: Partial<ProviderConnection>) => void;
  setAgentDefaults: (map: Record<string, string>) => void;
  setAgentDefault: (role: string, providerId: string) => void;
  setWizardOpen: (flag: boolean) => void;
  setWizardCompleted: (flag: boolean) => void;
  setSettingsPanelOpen: (flag: boolean) => void;
  /** Opens the settings on the tab named (the panel's tab ids). */
  openSettingsAt: (tab: string) => void;
  getConnection: (providerId: string) => ProviderConnection | undefined;
  setOllamaStatus: (detected: boolean, models: string[]) => void;
  setExternalApiKey: (serviceId: string, key: string) => void;
}

export const initialProviderState = {
  connections: [] as ProviderConnection[],
  agentDefaults: {} as Record<string, string>,
  externalApiKeys: {} as Record<string, string>,
  wizardOpen: false,
  wizardCompleted: false,
  settingsPanelOpen: false,
  settingsTab: null as string | null,
  ollamaDetected: false,
  ollamaModels: [] as string[],
  settingsLoadError: null as string | null,
};

// Protected values that could not be turned back into plain ones (for example
// while the keyring is locked). They are written back unchanged, so a failed
// unprotect never loses the stored key. Keyed "conn:<provider>:<field>" / "ext:<id>".
const unreadableSecrets = new Map<string, string>();
/** Where this run kept a damaged providers.json, or null. */
let keptAside: string | null = null;

/** The copy of a damaged providers.json this run kept aside, or null: such a start is no first run. */
export function damagedProviderFileCopy(): string | null {
  return keptAside;
}

function forgetConnectionSecrets(providerId: string): void {
  unreadableSecrets.delete(`conn:${providerId}:apiKey`);
  unreadableSecrets.delete(`conn:${providerId}:fallbackApiKey`);
}

export const useProviderStore = create<ProviderState>()((set, get) => ({
  ...initialProviderState,

  addConnection: (connection) => {
    forgetConnectionSecrets(connection.providerId);
    set((s) => ({
      connections: [...s.connections.filter((c) => c.providerId !== connection.providerId), connection],
    }));
  },
  removeConnection: (providerId) => {
    forgetConnectionSecrets(providerId);
    set((s) => ({ connections: s.connections.filter((c) => c.providerId !== providerId) }));
  },
  updateConnection: (providerId, fields) => {
    if (!get().connections.some((c) => c.providerId === providerId)) return;
    if ('apiKey' in fields) unreadableSecrets.delete(`conn:${providerId}:apiKey`);
    if ('fallbackApiKey' in fields) unreadableSecrets.delete(`conn:${providerId}:fallbackApiKey`);
    set((s) => ({
      connections: s.connections.map((c) => (c.providerId === providerId ? { ...c, ...fields } : c)),
    }));
  },
  setAgentDefaults: (map) => set({ agentDefaults: { ...map } }),
  setAgentDefault: (role, providerId) => set((s) => ({ agentDefaults: { ...s.agentDefaults, [role]: providerId } })),
  setWizardOpen: (flag) => set({ wizardOpen: flag }),
  setWizardCompleted: (flag) => set({ wizardCompleted: flag }),
  setSettingsPanelOpen: (flag) => set({ settingsPanelOpen: flag }),
  openSettingsAt: (tab) => set({ settingsPanelOpen: true, settingsTab: tab }),
  getConnection: (providerId) => get().connections.find((c) => c.providerId === providerId),
  setOllamaStatus: (detected, models) => set({ ollamaDetected: detected, ollamaModels: [...models] }),
  setExternalApiKey: (serviceId, key) => {
    unreadableSecrets.delete(`ext:${serviceId}`);
    set((s) => ({ externalApiKeys: { ...s.externalApiKeys, [serviceId]: key } }));
  },
}));

/** Puts the store back to its start state (tests, sign-out). */
export function resetProviderStore(): void {
  unreadableSecrets.clear();
  keptAside = null;
  clearSecretCache();
  useProviderStore.setState({ ...initialProviderState });
}

async function settingsFilePath(): Promise<{ dir: string; file: string }> {
  const home = await path.homeDir();
  const dir = path.join(home, '.morvik');
  return { dir, file: path.join(dir, 'providers.json') };
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads one stored key value; `plain` is absent when a protected value cannot be opened. */
async function readSecret(stored: string, slot: string): Promise<{ plain?: string }> {
  const opened = await openSecret(stored);
  if (opened.error !== undefined) {
    debugLog.warn('provider', `Gespeicherter Schluessel konnte nicht entschluesselt werden (${slot})`, {
      error: opened.error,
    });
  }
  return opened;
}

const writeSecret = sealSecret;

/**
 * A stored connection reduced to the fields a connection has, secrets opened.
 * `kept` lists the protected values that could not be opened, by slot.
 */
async function readConnection(raw: Record<string, unknown>): Promise<{ conn: ProviderConnection; kept: Map<string, string> }> {
  const conn: Record<string, unknown> = {};
  const kept = new Map<string, string>();
  for (const field of CONNECTION_FIELDS) {
    const value = raw[field];
    if (value === undefined || value === null) continue;
    if ((field === 'apiKey' || field === 'fallbackApiKey') && typeof value === 'string') {
      const slot = `conn:${String(raw.providerId)}:${field}`;
      const { plain } = await readSecret(value, slot);
      if (plain !== undefined) conn[field] = plain;
      else kept.set(slot, value);
      continue;
    }
    conn[field] = value;
  }
  return { conn: conn as unknown as ProviderConnection, kept };
}

/** Reads providers.json into the store. Never rejects. */
export async function loadProviderSettings(): Promise<void> {
  const store = useProviderStore;
  store.setState({ settingsLoadError: null });
  unreadableSecrets.clear();
  let text: string;
  let file: string | undefined;
  try {
    file = (await settingsFilePath()).file;
    if (!(await fs.exists(file))) return;
    text = await fs.readTextFile(file);
  } catch (err) {
    await markLoadFailed(file, `providers.json konnte nicht gelesen werden: ${errorText(err)}`);
    return;
  }
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (err) {
    await markLoadFailed(file, `providers.json ist kein gueltiges JSON: ${errorText(err)}`);
    return;
  }
  if (!isPlainObject(data) || (data.connections !== undefined && !Array.isArray(data.connections))) {
    await markLoadFailed(file, 'providers.json hat ein unbekanntes Format');
    return;
  }
  try {
    for (const raw of (data.connections as unknown[] | undefined) ?? []) {
      if (!isPlainObject(raw) || typeof raw.providerId !== 'string') continue;
      const { conn, kept } = await readConnection(raw);
      store.getState().addConnection(conn);
      for (const [slot, value] of kept) unreadableSecrets.set(slot, value);
    }
    if (typeof data.wizardCompleted === 'boolean') store.getState().setWizardCompleted(data.wizardCompleted);
    if (isPlainObject(data.agentDefaults)) {
      const map: Record<string, string> = {};
      for (const [role, id] of Object.entries(data.agentDefaults)) if (typeof id === 'string') map[role] = id;
      store.getState().setAgentDefaults(map);
    }
    if (isPlainObject(data.externalApiKeys)) {
      for (const [id, value] of Object.entries(data.externalApiKeys)) {
        if (typeof value !== 'string') continue;
        const { plain } = await readSecret(value, `ext:${id}`);
        if (plain !== undefined) store.getState().setExternalApiKey(id, plain);
        else unreadableSecrets.set(`ext:${id}`, value);
      }
    }
  } catch (err) {
    debugLog.warn('provider', 'Provider-Einstellungen nur teilweise geladen', { error: errorText(err) });
  }
}

/**
 * A providers.json that cannot be loaded is kept aside as
 * providers.json.defekt-<ms> and the store goes on empty with a new file;
 * only while it cannot be moved are saves refused, so nothing is written over it.
 */
async function markLoadFailed(file: string | undefined, reason: string): Promise<void> {
  debugLog.error('provider', reason);
  if (file !== undefined) {
    const copy = await keepDamagedAside(file, 'Die Provider-Einstellungen beginnen leer; Aenderungen werden in einer neuen providers.json gespeichert.');
    if (copy !== null) {
      keptAside = copy;
      return;
    }
  }
  useProviderStore.setState({ settingsLoadError: reason });
  if (file === undefined) return;
  reportDamagedFile({
    file,
    keptAt: file,
    meanwhile: 'Die Provider-Einstellungen werden nicht gespeichert, bis die Datei repariert ist; der Einrichtungs-Assistent oeffnet sich nicht.',
  });
}

async function serialiseConnection(conn: ProviderConnection): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  for (const field of CONNECTION_FIELDS) {
    const value = conn[field];
    if (field === 'apiKey' || field === 'fallbackApiKey') {
      if (typeof value === 'string') out[field] = await writeSecret(value);
      else {
        const kept = unreadableSecrets.get(`conn:${conn.providerId}:${field}`);
        if (kept !== undefined) out[field] = kept;
      }
      continue;
    }
    if (value === undefined || value === null) continue;
    out[field] = value;
  }
  return out;
}

async function buildFileText(state: ProviderState): Promise<string> {
  const connections = [];
  for (const conn of state.connections) connections.push(await serialiseConnection(conn));
  const externalApiKeys: Record<string, string> = {};
  for (const [id, value] of Object.entries(state.externalApiKeys)) {
    externalApiKeys[id] = await writeSecret(value);
  }
  for (const [slot, value] of unreadableSecrets) {
    if (slot.startsWith('ext:') && !(slot.slice(4) in externalApiKeys)) externalApiKeys[slot.slice(4)] = value;
  }
  const file = {
    connections,
    wizardCompleted: state.wizardCompleted,
    agentDefaults: { ...state.agentDefaults },
    externalApiKeys,
  };
  return JSON.stringify(file, null, 2);
}

async function writeSettingsNow(): Promise<boolean> {
  try {
    const loadError = useProviderStore.getState().settingsLoadError;
    if (loadError !== null) {
      throw new Error(`${loadError} - die Datei wird nicht ueberschrieben`);
    }
    const { dir, file } = await settingsFilePath();
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
    const text = await buildFileText(useProviderStore.getState());
    await fs.writeTextFile(file, text);
    return true;
  } catch (err) {
    console.error(SAVE_ERROR_TEXT, err);
    useNotificationStore.getState().addNotification({
      type: 'error',
      title: SAVE_ERROR_TITLE,
      message: errorText(err),
      duration: SAVE_ERROR_DURATION_MS,
    });
    return false;
  }
}

// Saves run one after another; a save asked for while another one is still
// waiting joins it, because the waiting one will write the newest state anyway.
let running: Promise<unknown> = Promise.resolve();
let waiting: Promise<boolean> | null = null;

onFinishSaves(() => running);

/**
 * Writes the store's settings whole to providers.json. Never rejects: resolves
 * with whether the file was written; a failure is also posted as an error
 * notification naming it.
 */
export function saveProviderSettings(): Promise<boolean> {
  if (waiting) return waiting;
  const next = running.then(() => {
    waiting = null;
    return writeSettingsNow();
  });
  waiting = next;
  running = next;
  return next;
}

/**
 * Moves a providers.json that failed to load aside (as providers.json.defekt-<time>)
 * so that saving works again. Resolves with the new file's path.
 */
export async function setBrokenSettingsAside(): Promise<string | null> {
  if (useProviderStore.getState().settingsLoadError === null) return null;
  const { file } = await settingsFilePath();
  const text = await fs.readTextFile(file);
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const aside = `${file}.defekt-${stamp}`;
  await fs.writeTextFile(aside, text);
  await fs.remove(file);
  useProviderStore.setState({ settingsLoadError: null });
  debugLog.warn('provider', 'Defekte providers.json beiseitegelegt', { path: aside });
  return aside;
}
