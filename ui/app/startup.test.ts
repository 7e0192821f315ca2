// The start-up sequence's order and its workspace rules, the 5 s poll and the
// save of the conversations at unload, against the in-memory shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { resetProviderStore, useProviderStore } from '../ai/providerStore';
import { resetChatStore, useChatStore } from '../services/chat/chatStore';
import type { ChatMessageData } from '../base/chatTypes';
import { useHubStore } from '../services/hub/hubStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import {
  DEFAULT_WORKSPACES,
  GENERAL_WORKSPACE,
  initializeApp,
  pollWorkspaces,
  saveChatsAtUnload,
  startWorkspacePoll,
  stopWorkspacePoll,
  type StartupServices,
} from './startup';

let shell: MemoryShell;
const HUB = useHubStore.getState();

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  resetWorkspaceStore();
  resetChatStore();
  resetProviderStore();
  useHubStore.setState(HUB, true);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  stopWorkspacePoll();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const never = <T>() => new Promise<T>(() => {});

/** Services that record their calls; every one answers at once unless replaced. */
function recordingServices(log: string[], over: Partial<StartupServices> = {}): StartupServices {
  return {
    loadSettings: async () => {},
    loadTheme: async () => void log.push('theme'),
    loadProviderSettings: async () => void log.push('providers'),
    loadBuildProjects: async () => void log.push('builds'),
    detectOllama: async () => {
      log.push('ollama');
      return { available: false, baseUrl: 'http://localhost:11434', models: [] };
    },
    loadStartupService: async () => ({ startupService: { runStartupCheck: async () => void log.push('startup-check') } }),
    loadSessionSync: async () => ({ sessionSyncService: { start: () => void log.push('session-sync') } }),
    watcherService: { start: () => void log.push('watcher') },
    loadTelegramPoller: async () => ({ telegramPollerService: { start: () => void log.push('telegram') } }),
    loadLocalScheduler: async () => ({ localSchedulerService: { init: () => void log.push('scheduler') } }),
    defaultWorkspaces: DEFAULT_WORKSPACES,
    ...over,
  };
}

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
  ...extra,
});

const msg = (id: string): ChatMessageData => ({ id, role: 'user', content: `Nachricht ${id}`, timestamp: 1 });

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('initializeApp', () => {
  it('awaits theme, provider settings and build projects in order before anything else', async () => {
    const log: string[] = [];
    const theme = deferred();
    const providers = deferred();
    const run = initializeApp(
      recordingServices(log, {
        loadTheme: () => (log.push('theme'), theme.promise),
        loadProviderSettings: () => (log.push('providers'), providers.promise),
      }),
    );
    await flush();
    expect(log).toEqual(['theme']);
    theme.resolve();
    await flush();
    expect(log).toEqual(['theme', 'providers']);
    providers.resolve();
    await run;
    expect(log.slice(0, 4)).toEqual(['theme', 'providers', 'builds', 'ollama']);
    expect(log.slice(4).sort()).toEqual(['scheduler', 'session-sync', 'startup-check', 'telegram', 'watcher']);
  });

  it('lists and activates the workspaces without waiting for the probe and the background services', async () => {
    const log: string[] = [];
    const connect = vi.fn(() => never<void>());
    useHubStore.setState({ connect });
    await initializeApp(
      recordingServices(log, {
        detectOllama: never,
        loadStartupService: never,
        loadSessionSync: never,
        loadTelegramPoller: never,
        loadLocalScheduler: never,
        watcherService: { start: () => void never() },
      }),
    );
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it('goes on when a service fails to load or to start, and logs the hub failure with its own line', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const refused = new Error('Verbindung abgelehnt');
    useHubStore.setState({ connect: () => Promise.reject(refused) });
    const log: string[] = [];
    await initializeApp(
      recordingServices(log, {
        loadStartupService: () => Promise.reject(new Error('chunk fehlt')),
        watcherService: {
          start: () => {
            throw new Error('kaputt');
          },
        },
      }),
    );
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
    await flush();
    expect(error).toHaveBeenCalledWith('[App] Hub-Verbindung fehlgeschlagen:', refused);
  });

  it('does not connect the hub again when it is connected', async () => {
    const connect = vi.fn(async () => {});
    useHubStore.setState({ connected: true, connect });
    await initializeApp(recordingServices([]));
    await flush();
    expect(connect).not.toHaveBeenCalled();
  });

  it('writes the console lines of the messenger poller and the scheduler', async () => {
    await initializeApp(recordingServices([]));
    await flush();
    const lines = vi.mocked(console.log).mock.calls.map((c) => c[0]);
    expect(lines).toContain('[App] TelegramPoller gestartet');
    expect(lines).toContain('[App] LocalScheduler gestartet');
  });

  it.each([
    [false, true],
    [true, false],
  ])('with wizardCompleted %s the wizard opens: %s', async (completed, opens) => {
    await initializeApp(
      recordingServices([], {
        loadProviderSettings: async () => useProviderStore.setState({ wizardCompleted: completed }),
      }),
    );
    expect(useProviderStore.getState().wizardOpen).toBe(opens);
  });

  it('records the local model server once the probe answers', async () => {
    const probe = deferred<{ available: boolean; baseUrl: string; models: { name: string; displayName: string; size: string; modifiedAt: string; digest: string }[] }>();
    await initializeApp(recordingServices([], { detectOllama: () => probe.promise }));
    expect(useProviderStore.getState().ollamaDetected).toBe(false);
    probe.resolve({
      available: true,
      baseUrl: 'x',
      models: [{ name: 'llama3.3', displayName: 'llama3.3', size: '1', modifiedAt: '', digest: '' }],
    });
    await flush();
    expect(useProviderStore.getState()).toMatchObject({ ollamaDetected: true, ollamaModels: ['llama3.3'] });
  });

  it('writes the default workspaces when there are none and activates the general one', async () => {
    await initializeApp(recordingServices([]));
    expect(shell.callsOf('save_workspace').map((c) => (c.args.config as WorkspaceConfig).name)).toEqual(['Allgemein']);
    expect(shell.workspace('Allgemein')).toEqual({
      name: 'Allgemein',
      type: 'local',
      local_paths: [],
      servers: [],
      ki: { primary: 'claude', provider_config: { claude: { model: 'claude-opus-4-6', mode: 'agent' } } },
      telegram: { enabled: false, notifications: [] },
    });
    const state = useWorkspaceStore.getState();
    expect(state.workspaces).toEqual([GENERAL_WORKSPACE]);
    expect(state.activeWorkspace).toEqual(GENERAL_WORKSPACE);
  });

  it('writes every further default row in order, general first', async () => {
    const rows = [GENERAL_WORKSPACE, ws('Server-A', { type: 'server' }), ws('Hybrid-B', { type: 'hybrid' })];
    await initializeApp(recordingServices([], { defaultWorkspaces: rows }));
    expect(shell.callsOf('save_workspace').map((c) => (c.args.config as WorkspaceConfig).name)).toEqual(['Allgemein', 'Server-A', 'Hybrid-B']);
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.name)).toEqual(['Allgemein', 'Server-A', 'Hybrid-B']);
  });

  it('puts a missing general workspace first, written, before the stored ones', async () => {
    shell.putWorkspace(ws('alpha'));
    shell.putWorkspace(ws('beta'));
    await initializeApp(recordingServices([]));
    expect(shell.callsOf('save_workspace')).toHaveLength(1);
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.name)).toEqual(['Allgemein', 'alpha', 'beta']);
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
  });

  it('keeps a stored general workspace where it stands and writes nothing', async () => {
    const general = ws('Allgemein', { projects: [{ id: 'p1', name: 'demo', location: { type: 'local', path: '/p' }, knowledge_generated: true }] });
    shell.putWorkspace(ws('Aaa'));
    shell.putWorkspace(general);
    shell.putWorkspace(ws('Zzz'));
    await initializeApp(recordingServices([]));
    expect(shell.callsOf('save_workspace')).toHaveLength(0);
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.name)).toEqual(['Aaa', 'Allgemein', 'Zzz']);
    expect(useWorkspaceStore.getState().activeWorkspace).toEqual(general);
  });

  it('never overwrites a damaged general workspace file the listing skipped: it is kept aside whole first', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.putWorkspace(ws('alpha'));
    shell.writeFile(`${shell.workspacesDir}/Allgemein/workspace.json`, '{ kaputt');
    const realTransport = shell.transport;
    setTransport(async (cmd, args) => {
      if (cmd === 'get_workspace') throw 'key must be a string at line 1 column 3';
      return realTransport(cmd, args);
    });
    await initializeApp(recordingServices([]));
    const file = `${shell.workspacesDir}/Allgemein/workspace.json`;
    const copies = shell.listFiles(`${shell.workspacesDir}/Allgemein`).filter((f) => f.startsWith(`${file}.defekt-`));
    expect(copies).toHaveLength(1);
    expect(shell.readFile(copies[0])).toBe('{ kaputt');
    expect(JSON.parse(shell.readFile(file)!)).toMatchObject({ name: 'Allgemein' });
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
  });

  it('leaves a general workspace file the system cannot read where it is', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.putWorkspace(ws('alpha'));
    // the listing passes over a file it cannot read
    shell.writeFile(`${shell.workspacesDir}/Allgemein/workspace.json`, '{ gesperrt');
    const realTransport = shell.transport;
    setTransport(async (cmd, args) => {
      if (cmd === 'get_workspace') throw 'Keine Leserechte (os error 13)';
      return realTransport(cmd, args);
    });
    await initializeApp(recordingServices([]));
    expect(shell.listFiles(`${shell.workspacesDir}/Allgemein`)).toEqual([`${shell.workspacesDir}/Allgemein/workspace.json`]);
    expect(shell.readFile(`${shell.workspacesDir}/Allgemein/workspace.json`)).toBe('{ gesperrt');
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
  });

  it.each([
    ['list_workspaces', 'Keine Berechtigung (os error 13)'],
    ['save_workspace', 'No space left on device (os error 28)'],
  ])('stops with the text of a rejected %s', async (cmd, text) => {
    shell.fail(cmd, text);
    await expect(initializeApp(recordingServices([]))).rejects.toBe(text);
    expect(useWorkspaceStore.getState().activeWorkspace).toBeNull();
  });

  it('stops at a failing awaited step and runs none of the later ones', async () => {
    const log: string[] = [];
    await expect(
      initializeApp(recordingServices(log, { loadBuildProjects: () => Promise.reject(new Error('builds.json kaputt')) })),
    ).rejects.toThrow('builds.json kaputt');
    expect(log).toEqual(['theme', 'providers']);
    expect(shell.callsOf('list_workspaces')).toHaveLength(0);
  });
});

describe('pollWorkspaces', () => {
  function startIn(active: string, names: string[]) {
    const list = names.map((n) => ws(n));
    for (const w of list) shell.putWorkspace(w);
    useWorkspaceStore.setState({ workspaces: list, activeWorkspace: list.find((w) => w.name === active) ?? null });
  }

  it('runs every 5 s from its start, and not before', async () => {
    vi.useFakeTimers();
    startWorkspacePoll();
    await vi.advanceTimersByTimeAsync(4999);
    expect(shell.callsOf('list_workspaces')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('list_workspaces')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10000);
    expect(shell.callsOf('list_workspaces')).toHaveLength(3);
  });

  it('moves the general conversation into a workspace that turned up and activates it', async () => {
    startIn('Allgemein', ['Allgemein']);
    useChatStore.getState().setMessages('Allgemein', [msg('1'), msg('2'), msg('3')]);
    shell.writeFile(`${shell.workspacesDir}/Allgemein/chats/current.json`, '[]');
    shell.putWorkspace(ws('neu'));
    await pollWorkspaces();
    const state = useWorkspaceStore.getState();
    expect(state.workspaces.map((w) => w.name)).toEqual(['Allgemein', 'neu']);
    expect(state.activeWorkspace?.name).toBe('neu');
    expect(useChatStore.getState().messages.neu.map((m) => m.id)).toEqual(['1', '2', '3']);
    expect(useChatStore.getState().messages.Allgemein).toEqual([]);
    expect(JSON.parse(shell.readFile(`${shell.workspacesDir}/neu/chats/current.json`)!)).toHaveLength(3);
    await flush();
    expect(shell.readFile(`${shell.workspacesDir}/Allgemein/chats/current.json`)).toBeUndefined();
  });

  it('keeps the general conversation, stored and in memory, when its copy cannot be saved', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    startIn('Allgemein', ['Allgemein']);
    useChatStore.getState().setMessages('Allgemein', [msg('1'), msg('2')]);
    const stored = JSON.stringify([msg('1'), msg('2')]);
    shell.writeFile(`${shell.workspacesDir}/Allgemein/chats/current.json`, stored);
    shell.putWorkspace(ws('neu'));
    shell.fail('save_chat', 'No space left on device (os error 28)');
    await pollWorkspaces();
    await flush();
    expect(shell.callsOf('save_chat')).toHaveLength(1);
    expect(shell.callsOf('delete_chat')).toHaveLength(0);
    expect(useChatStore.getState().messages.Allgemein.map((m) => m.id)).toEqual(['1', '2']);
    expect(shell.readFile(`${shell.workspacesDir}/Allgemein/chats/current.json`)).toBe(stored);
    expect(shell.readFile(`${shell.workspacesDir}/neu/chats/current.json`)).toBeUndefined();
  });

  it('with an empty general conversation only the list and the active workspace change', async () => {
    startIn('Allgemein', ['Allgemein']);
    shell.putWorkspace(ws('neu'));
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('neu');
    expect(shell.callsOf('save_chat')).toHaveLength(0);
    expect(shell.callsOf('delete_chat')).toHaveLength(0);
  });

  it('while another workspace is active only the list changes', async () => {
    startIn('alpha', ['Allgemein', 'alpha']);
    useChatStore.getState().setMessages('Allgemein', [msg('1')]);
    shell.putWorkspace(ws('neu'));
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().workspaces).toHaveLength(3);
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('alpha');
    expect(useChatStore.getState().messages.Allgemein).toHaveLength(1);
  });

  it('gives the general conversation only to the first new workspace in the back end order', async () => {
    startIn('Allgemein', ['Allgemein']);
    useChatStore.getState().setMessages('Allgemein', [msg('1')]);
    shell.putWorkspace(ws('b-zwei'));
    shell.putWorkspace(ws('a-eins'));
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('a-eins');
    expect(useChatStore.getState().messages['a-eins']).toHaveLength(1);
    expect(useChatStore.getState().messages['b-zwei']).toBeUndefined();
  });

  it('compares counts only: one removed and one added leaves the store alone', async () => {
    startIn('Allgemein', ['Allgemein', 'alt']);
    const before = useWorkspaceStore.getState().workspaces;
    shell.removeFile(`${shell.workspacesDir}/alt/workspace.json`);
    shell.putWorkspace(ws('neu'));
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().workspaces).toBe(before);
  });

  it('on a shrinking count replaces only the list, also when the active workspace vanished', async () => {
    startIn('alt', ['Allgemein', 'alt']);
    shell.removeFile(`${shell.workspacesDir}/alt/workspace.json`);
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.name)).toEqual(['Allgemein']);
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('alt');
    expect(shell.callsOf('save_workspace')).toHaveLength(0);
  });

  it('fills an empty store without activating anything', async () => {
    shell.putWorkspace(ws('Allgemein'));
    await pollWorkspaces();
    expect(useWorkspaceStore.getState().workspaces).toHaveLength(1);
    expect(useWorkspaceStore.getState().activeWorkspace).toBeNull();
  });

  it('swallows a failed listing and runs again 5 s later', async () => {
    vi.useFakeTimers();
    startIn('Allgemein', ['Allgemein']);
    shell.putWorkspace(ws('neu'));
    shell.fail('list_workspaces', 'Input/output error (os error 5)');
    startWorkspacePoll();
    await vi.advanceTimersByTimeAsync(5000);
    expect(useWorkspaceStore.getState().workspaces).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(useWorkspaceStore.getState().workspaces).toHaveLength(2);
  });
});

describe('saveChatsAtUnload', () => {
  it('sends every conversation that holds messages at once, and settles when all are answered', async () => {
    useChatStore.setState({ messages: { Allgemein: [msg('1')], leer: [], web: [msg('2'), msg('3')] } });
    const pause = shell.pause('save_chat');
    let settled = false;
    const saving = saveChatsAtUnload().then(() => (settled = true));
    expect(shell.callsOf('save_chat').map((c) => [c.args.workspace, (c.args.messages as unknown[]).length])).toEqual([
      ['Allgemein', 1],
      ['web', 2],
    ]);
    pause.releaseOne();
    await flush();
    expect(settled).toBe(false);
    pause.releaseAll();
    await saving;
  });

  it('ignores failures', async () => {
    shell.failAlways('save_chat', 'Disk voll');
    useChatStore.setState({ messages: { Allgemein: [msg('1')] } });
    await expect(saveChatsAtUnload()).resolves.toBeUndefined();
  });
});
