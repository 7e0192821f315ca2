// The front end's start-up sequence, the workspace poll and the save of the
// conversations when the page unloads.
import { invoke } from '../platform';
import { damagedProviderFileCopy, loadProviderSettings, useProviderStore } from '../ai/providerStore';
import { detectOllama, type OllamaStatus } from '../ai/ollamaDetect';
import { loadBuildProjects } from '../services/orchestrator/buildProjects';
import { watcherService } from '../views/panels/watcherService';
import { useHubStore } from '../services/hub/hubStore';
import { useChatStore } from '../services/chat/chatStore';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { loadTheme } from '../services/theme';
import {
  damagedSettingsCopy,
  loadSettings,
  setSettingsSaveListener,
  settingsFilePath,
  settingsLoadError,
  settingsSaved,
} from '../platform/settings';
import { blankWorkspace, refreshDamagedWorkspaces } from '../services/workspaces/damagedWorkspaces';
import { reportDamagedFile } from '../services/damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../services/saveFailures';
import { finishPendingSaves, onFinishSaves } from '../services/pendingSaves';

// The settings live below the services: their saves are told and finished through these two.
setSettingsSaveListener((error) => (error === null ? reportSaveSuccess('settings') : reportSaveFailure('settings', error)));
onFinishSaves(settingsSaved);

export const GENERAL_WORKSPACE_NAME = 'Allgemein';
export const WORKSPACE_POLL_INTERVAL_MS = 5000;

export const GENERAL_WORKSPACE: Readonly<WorkspaceConfig> = Object.freeze(blankWorkspace(GENERAL_WORKSPACE_NAME));

/** The workspaces written when none exists; the general one always first. */
export const DEFAULT_WORKSPACES: readonly WorkspaceConfig[] = [GENERAL_WORKSPACE];

/** What the start-up sequence calls; replaced in tests. */
export interface StartupServices {
  /** The shared settings (settings.json) and the outside origins the page may fetch. */
  loadSettings: () => Promise<void>;
  loadTheme: () => Promise<void>;
  loadProviderSettings: () => Promise<void>;
  loadBuildProjects: () => Promise<void>;
  detectOllama: () => Promise<OllamaStatus>;
  loadStartupService: () => Promise<{ startupService: { runStartupCheck: () => Promise<void> } }>;
  loadSessionSync: () => Promise<{ sessionSyncService: { start: () => void } }>;
  watcherService: { start: () => void };
  loadTelegramPoller: () => Promise<{ telegramPollerService: { start: () => void } }>;
  loadLocalScheduler: () => Promise<{ localSchedulerService: { init: () => void } }>;
  defaultWorkspaces: readonly WorkspaceConfig[];
}

export const defaultStartupServices: StartupServices = {
  loadSettings,
  loadTheme,
  loadProviderSettings,
  loadBuildProjects,
  detectOllama: () => detectOllama(),
  loadStartupService: () => import('../agents/hub/startupService'),
  loadSessionSync: () => import('../ai/sessionSync'),
  watcherService,
  // the poller loads the messenger router at its first message
  loadTelegramPoller: () =>
    import('../services/hub/telegramPoller').then((m) => {
      m.setMessengerRouter(() => import('../agents/hub/kiRouter').then((r) => r.kiRouterService));
      return m;
    }),
  loadLocalScheduler: () => import('../ai/localScheduler'),
  defaultWorkspaces: DEFAULT_WORKSPACES,
};

/** The text shown for a failure: a rejected command's own text, an error's message. */
export function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Starts a background service without waiting; its failure stays its own and is logged with `failureLine`. */
function startDetached(what: string, run: () => unknown, failureLine = `[App] ${what} konnte nicht gestartet werden:`): void {
  Promise.resolve()
    .then(run)
    .catch((err) => console.error(failureLine, err));
}

/**
 * True unless a general workspace file exists that the listing skipped because
 * it cannot be read: that file is left as it is, never overwritten.
 */
async function generalFolderIsFree(): Promise<boolean> {
  try {
    await invoke('get_workspace', { name: GENERAL_WORKSPACE_NAME });
    return false;
  } catch (err) {
    if (failureText(err) === `Workspace '${GENERAL_WORKSPACE_NAME}' nicht gefunden`) return true;
    console.warn('[App] Allgemein/workspace.json ist nicht lesbar und bleibt unveraendert:', err);
    return false;
  }
}

/** The settings file cannot tell the user itself (it sits below the notifications). */
export function reportDamagedSettings(): void {
  const file = settingsFilePath();
  if (file === null) return;
  const copy = damagedSettingsCopy();
  if (copy !== null) {
    reportDamagedFile({
      file,
      keptAt: copy,
      meanwhile: 'Es gelten die Standard-Einstellungen; Aenderungen werden in einer neuen settings.json gespeichert.',
    });
    return;
  }
  if (settingsLoadError() === null) return;
  reportDamagedFile({
    file,
    keptAt: file,
    meanwhile: 'Einstellungen werden nicht gespeichert, bis die Datei repariert ist (danach Morvik neu starten).',
  });
}

/** Runs the start-up sequence once; rejects with the first failure of steps 1 to 15. */
export async function initializeApp(services: StartupServices = defaultStartupServices): Promise<void> {
  // Never fails; the services started below read the settings it loads.
  await services.loadSettings();
  reportDamagedSettings();
  await services.loadTheme();
  await services.loadProviderSettings();
  await services.loadBuildProjects();

  // A providers.json that could not be loaded is no first run: the wizard
  // would greet the user as new.
  const providers = useProviderStore.getState();
  if (!providers.wizardCompleted && providers.settingsLoadError === null && damagedProviderFileCopy() === null)
    providers.setWizardOpen(true);

  void services
    .detectOllama()
    .then((status) => useProviderStore.getState().setOllamaStatus(status.available, status.models.map((m) => m.name)))
    .catch(() => {});

  startDetached('StartupService', () => services.loadStartupService().then((m) => m.startupService.runStartupCheck()));
  startDetached('SessionSync', () => services.loadSessionSync().then((m) => m.sessionSyncService.start()));
  startDetached('WatcherService', () => services.watcherService.start());
  startDetached(
    'Hub',
    () => {
      const hub = useHubStore.getState();
      if (!hub.connected) return hub.connect();
    },
    '[App] Hub-Verbindung fehlgeschlagen:',
  );
  startDetached('TelegramPoller', () =>
    services.loadTelegramPoller().then((m) => {
      m.telegramPollerService.start();
      console.log('[App] TelegramPoller gestartet');
    }),
  );
  startDetached('LocalScheduler', () =>
    services.loadLocalScheduler().then((m) => {
      m.localSchedulerService.init();
      console.log('[App] LocalScheduler gestartet');
    }),
  );

  const generalDefaults = services.defaultWorkspaces[0] ?? GENERAL_WORKSPACE;
  const recordFor = (name: string) => (name === GENERAL_WORKSPACE_NAME ? generalDefaults : blankWorkspace(name));
  let list = await invoke('list_workspaces');
  // Damaged workspace files are kept aside and written anew: the listing then holds them.
  if ((await refreshDamagedWorkspaces(list, recordFor)).length > 0) list = await invoke('list_workspaces');
  // Damaged workspaces are workspaces still: only a first start gets the defaults.
  if (list.length === 0 && useWorkspaceStore.getState().damagedWorkspaces.length === 0) {
    for (const row of services.defaultWorkspaces) await invoke('save_workspace', { config: row });
    list = [...services.defaultWorkspaces];
  }

  let general = list.find((w) => w.name === GENERAL_WORKSPACE_NAME);
  if (!general) {
    general = generalDefaults;
    if (await generalFolderIsFree()) await invoke('save_workspace', { config: general });
    list = [general, ...list];
  }

  const store = useWorkspaceStore.getState();
  store.setWorkspaces(list);
  store.setActiveWorkspace(general);
}

/** One cycle of the workspace poll; never rejects. */
export async function pollWorkspaces(): Promise<void> {
  try {
    const { workspaces: old, activeWorkspace } = useWorkspaceStore.getState();
    let fresh = await invoke('list_workspaces');
    if (fresh.length === old.length) return;
    useWorkspaceStore.getState().setWorkspaces(fresh);
    const renewed = await refreshDamagedWorkspaces(fresh);
    if (renewed.length > 0) {
      fresh = await invoke('list_workspaces');
      useWorkspaceStore.getState().setWorkspaces(fresh);
    }

    // A workspace written anew after a damaged file is no new workspace to move the general chat into.
    const known = new Set([...old.map((w) => w.name), ...renewed]);
    const added = fresh.find((w) => !known.has(w.name));
    if (!added || activeWorkspace?.name !== GENERAL_WORKSPACE_NAME) return;

    const chat = useChatStore.getState();
    const general = chat.messages[GENERAL_WORKSPACE_NAME] ?? [];
    if (general.length > 0) {
      chat.setMessages(added.name, [...general]);
      // The general conversation is emptied only once its copy is stored.
      if (await chat.saveChat(added.name)) chat.clearMessages(GENERAL_WORKSPACE_NAME);
      else console.warn('[App] Allgemeiner Chat bleibt erhalten: Speichern in', added.name, 'fehlgeschlagen');
    }
    useWorkspaceStore.getState().setActiveWorkspace(added);
  } catch {
    // the next cycle tries again
  }
}

let pollTimer: ReturnType<typeof setInterval> | null = null;

/** Starts the workspace poll for the rest of the page's life (once). */
export function startWorkspacePoll(): void {
  if (pollTimer !== null) return;
  pollTimer = setInterval(() => void pollWorkspaces(), WORKSPACE_POLL_INTERVAL_MS);
}

/** Stops the poll (tests). */
export function stopWorkspacePoll(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
}

/**
 * What a normal close waits for: every conversation sent once more and every
 * waiting or queued save of the other stores finished.
 */
export function saveAllAtClose(): Promise<void> {
  return Promise.all([saveChatsAtUnload(), finishPendingSaves()]).then(() => {});
}

/**
 * Sends every conversation that holds messages and ignores their failures; the
 * promise settles once all are answered (the window's close waits for it).
 */
export function saveChatsAtUnload(): Promise<void> {
  const sends: Promise<unknown>[] = [];
  try {
    const { messages } = useChatStore.getState();
    for (const [workspace, list] of Object.entries(messages)) {
      if (list.length === 0) continue;
      sends.push(invoke('save_chat', { workspace, messages: list }).catch(() => {}));
    }
  } catch {
    // nothing may stop the page from closing
  }
  return Promise.all(sends).then(() => {});
}
