// The status bar over the real stores, with the self-bridge, the update
// checker, the messenger poller and the MCP list handed in, on the manual clock.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetActivityStore, useActivityStore } from '../../services/chat/activityStore';
import { useChatStore } from '../../services/chat/chatStore';
import { useHubStore } from '../../services/hub/hubStore';
import { useSshStore } from '../../services/panels/sshStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useMcpStore } from '../../ai/mcpStore';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { BRIDGE_REFRESH_MS, MESSENGER_REFRESH_MS, StatusBar, UPDATE_REFRESH_MS, type StatusBarServices } from './StatusBar';

let clock: ManualClock;
let calls: string[];
let bridge: { active: boolean; fail: boolean; activation: Promise<{ ok: boolean }> | null };
let update: { available: boolean; version?: string; fail: boolean; install: Promise<void> | null };
let poller: { running: boolean; received: number };

function services(): StatusBarServices {
  return {
    bridge: {
      checkStatus: async () => {
        calls.push('bridge');
        if (bridge.fail) throw new Error('weg');
        return { active: bridge.active };
      },
      activate: async (id) => {
        calls.push(`activate:${id}`);
        return bridge.activation ?? { ok: true };
      },
    },
    sessionId: () => null,
    updates: {
      getCurrentVersion: async () => '0.2.11',
      checkForUpdate: async () => {
        calls.push('update');
        if (update.fail) throw new Error('weg');
        return { available: update.available, version: update.version ?? '0.2.11' };
      },
      installUpdate: async () => {
        calls.push('install');
        return update.install ?? undefined;
      },
    },
    loadMessenger: async () => {
      calls.push('messenger');
      return { telegramPollerService: { isRunning: () => poller.running, stats: { received: poller.received } } };
    },
    mcp: { list: async () => [] },
  };
}

const workspace = (fields: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name: 'alpha',
  type: 'local',
  local_paths: [],
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
  ...fields,
});

async function show() {
  const view = render(<StatusBar services={services()} />);
  await act(() => settle());
  return view;
}
const item = (css: string) => document.querySelector(css) as HTMLElement | null;
const texts = () => [...document.querySelectorAll('.status-right > *')].map((e) => e.textContent?.trim());

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  calls = [];
  bridge = { active: false, fail: false, activation: null };
  update = { available: false, fail: false, install: null };
  poller = { running: true, received: 0 };
  resetWorkspaceStore();
  resetProviderStore();
  resetActivityStore();
  useChatStore.setState({ messages: {}, isStreaming: false });
  useHubStore.setState({ connected: false, channels: [] });
  useSshStore.setState({ connections: {} });
  useMcpStore.setState({ servers: [], panelOpen: false });
});
afterEach(() => {
  cleanup();
  setClock(null);
});

describe('items from the stores', () => {
  it('without a workspace: "Kein Workspace", "Keine KI" disconnected, no cost', async () => {
    await show();
    expect(item('.status-left')?.textContent?.trim()).toBe('Kein Workspace');
    expect(item('.status-item.ai')?.textContent?.trim()).toBe('Keine KI');
    expect(item('.status-item.ai')?.classList.contains('disconnected')).toBe(true);
    expect(item('.status-item.cost')).toBeNull();
    expect(texts()).toEqual(['Bridge off', 'Hub offline', '', 'Keine KI', 'Einstellungen', 'v0.2.11']);
  });

  it.each([
    ['a primary without connection', [], 'Keine KI', 'disconnected'],
    ['a primary with a connection', [{ providerId: 'claude', authMethod: 'api_key', isConnected: true }], 'Claude', 'connected'],
  ])('%s', async (_l, connections, label, cls) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace() });
    useProviderStore.setState({ connections: connections as never });
    await show();
    expect(item('.status-item.ai')?.textContent?.trim()).toContain(label);
    expect(item('.status-item.ai')?.classList.contains(cls)).toBe(true);
    expect(item('.status-left')?.textContent?.trim()).toBe('alpha');
  });

  it.each([
    ['costs 0.0123 and 0.5', [['2', 'assistant', 0.0123], ['3', 'assistant', 0.5]], '$0.5123', 'Letzte: $0.5000'],
    ['a later assistant message costing 0', [['2', 'assistant', 0.0123], ['3', 'assistant', 0.5], ['4', 'assistant', 0]], '$0.5123', 'Letzte: $0.0000'],
    ['costs on user messages only', [['2', 'user', 0.25]], '$0.2500', 'Letzte: $0'],
    ['no cost above 0', [['2', 'assistant', 0]], null, null],
  ] as Array<[string, Array<[string, string, number]>, string | null, string | null]>)('%s; the badge while streaming', async (_l, list, label, tooltip) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace() });
    const m = ([id, role, cost]: [string, string, number]) => ({ id, role, content: '', timestamp: 0, cost });
    useChatStore.setState({ messages: { alpha: [m(['1', 'user', undefined as never]), ...list.map(m)] as never, beta: [m(['9', 'assistant', 7])] as never }, isStreaming: true });
    await show();
    expect(item('.status-item.cost')?.textContent ?? null).toBe(label);
    expect(item('.status-item.cost')?.title ?? null).toBe(tooltip);
    expect(item('[data-testid="thinking-badge"]')).not.toBeNull();
  });

  it('errors only for diagnostics of severity "Error"', async () => {
    const d = (severity: string) => ({ file: 'a.ts', line: 1, column: 1, message: 'x', severity, source: 'tsc' });
    useActivityStore.setState({ diagnostics: [d('Warning'), d('Warning')] as never });
    await show();
    expect(item('.status-item.errors')).toBeNull();
    act(() => useActivityStore.setState({ diagnostics: [d('Warning'), d('Error'), d('Error')] as never }));
    expect(item('.status-item.errors')?.textContent?.trim()).toBe('2');
  });

  it.each([
    ['disabled telegram', false, true, 0, null, null],
    ['a stopped poller', true, false, 0, 'TG off', 'Telegram-Poller gestoppt'],
    ['a running poller without messages', true, true, 0, 'TG', 'Telegram aktiv — 0 Nachrichten empfangen'],
    ['a running poller with three', true, true, 3, 'TG (3)', 'Telegram aktiv — 3 Nachrichten empfangen'],
  ])('messenger: %s', async (_l, enabled, running, received, label, tooltip) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace({ telegram: { enabled, notifications: [] } }) });
    poller = { running, received };
    await show();
    const el = item('.status-item.messenger');
    expect(el?.textContent ?? null).toBe(label);
    expect(el?.title ?? null).toBe(tooltip);
    if (el) expect(el.classList.contains(running ? 'hub-connected' : 'hub-disconnected')).toBe(true);
    expect(calls.includes('messenger')).toBe(enabled);
  });

  it('hub label, tooltip and unread badge; SSH count; MCP item opens the panel; Ollama', async () => {
    useHubStore.setState({ connected: true, channels: [{ id: 'a', unread_count: 2 }, { id: 'b', unread_count: 3 }, { id: 'c' }] as never });
    useSshStore.setState({
      connections: { a: { status: 'connected' }, b: { status: 'error' } } as never,
    });
    useMcpStore.setState({ servers: [{ name: 'fs', type: 'stdio', status: 'connected' }] });
    useProviderStore.setState({ ollamaDetected: true });
    await show();
    expect(item('.status-item.hub')?.classList.contains('hub-connected')).toBe(true);
    expect(item('.status-item.hub')?.title).toBe('Hub: 3 Channels');
    expect(item('.hub-unread')?.textContent).toBe('5');
    expect(item('.status-item.ssh')?.textContent).toBe('1/2 SSH');
    expect(texts()).toEqual(['1 MCP', 'Ollama', 'Bridge off', 'Hub5', '', '1/2 SSH', 'Keine KI', 'Einstellungen', 'v0.2.11']);
    fireEvent.click(item('.status-item.mcp')!);
    expect(useMcpStore.getState().panelOpen).toBe(true);
    act(() => useHubStore.setState({ channels: [{ id: 'a' }] as never }));
    expect(item('.status-item.hub')?.title).toBe('Hub: 1 Channel');
    act(() => useHubStore.setState({ connected: false, channels: [] }));
    expect(item('.status-item.hub')?.title).toBe('Hub nicht verbunden');
    expect(item('.hub-unread')).toBeNull();
  });

  it('the AI and settings items open the settings panel', async () => {
    await show();
    for (const css of ['.status-item.ai', '.status-item.settings']) {
      act(() => useProviderStore.getState().setSettingsPanelOpen(false));
      fireEvent.click(item(css)!);
      expect(useProviderStore.getState().settingsPanelOpen).toBe(true);
    }
  });
});

describe('clicks', () => {
  it('the bridge activates with an empty session id, shows "Bridge..." meanwhile and ignores a second click', async () => {
    let finish!: (r: { ok: boolean }) => void;
    bridge.activation = new Promise((r) => (finish = r));
    await show();
    fireEvent.click(item('.status-item.bridge')!);
    expect(item('.status-item.bridge')?.textContent).toBe('Bridge...');
    fireEvent.click(item('.status-item.bridge')!);
    await act(async () => finish({ ok: true }));
    await act(() => settle());
    expect(calls.filter((c) => c.startsWith('activate'))).toEqual(['activate:']);
    expect(item('.status-item.bridge')?.textContent).toBe('Bridge');
    expect(item('.status-item.bridge')?.classList.contains('bridge-active')).toBe(true);
  });

  it('a failed activation leaves the item inactive', async () => {
    bridge.activation = Promise.resolve({ ok: false });
    await show();
    fireEvent.click(item('.status-item.bridge')!);
    await act(() => settle());
    expect(item('.status-item.bridge')?.textContent).toBe('Bridge off');
  });

  for (const outcome of ['a failure', 'the end of the installation'] as const)
    it(`the update item reads "Installiere..." while installing, ignores a second click and returns after ${outcome}`, async () => {
      update = { available: true, version: '0.3.0', fail: false, install: null };
      let end!: () => void;
      update.install = new Promise((resolve, reject) => (end = outcome === 'a failure' ? () => reject(new Error('weg')) : resolve));
      await show();
      const el = () => item('.status-item.update-available')!;
      expect(el().textContent).toBe('v0.3.0');
      expect(el().title).toBe('Update auf v0.3.0 verfuegbar. Klicken zum Installieren.');
      fireEvent.click(el());
      expect(el().textContent).toBe('Installiere...');
      fireEvent.click(el());
      await act(() => settle());
      expect(el().textContent).toBe('Installiere...');
      await act(async () => end());
      await act(() => settle());
      expect(el().textContent).toBe('v0.3.0');
      expect(calls.filter((c) => c === 'install')).toEqual(['install']);
    });
});

describe('timers', () => {
  it('refresh at 30 s, 6 h and 5 s; a failing refresh keeps the last state; none left after unmount', async () => {
    useWorkspaceStore.setState({ activeWorkspace: workspace({ telegram: { enabled: true, notifications: [] } }) });
    const view = await show();
    expect(calls).toEqual(['bridge', 'update', 'messenger']);
    calls = [];
    bridge.active = true;
    poller.received = 4;
    await act(async () => {
      clock.advance(MESSENGER_REFRESH_MS);
      await settle();
    });
    expect(calls).toEqual(['messenger']);
    expect(item('.status-item.messenger')?.textContent).toBe('TG (4)');
    await act(async () => {
      clock.advance(BRIDGE_REFRESH_MS - MESSENGER_REFRESH_MS);
      await settle();
    });
    expect(item('.status-item.bridge')?.textContent).toBe('Bridge');
    bridge.fail = true;
    update.fail = true;
    await act(async () => {
      clock.advance(UPDATE_REFRESH_MS);
      await settle();
    });
    expect(calls.filter((c) => c === 'update')).toEqual(['update']);
    expect(item('.status-item.bridge')?.textContent).toBe('Bridge');
    view.unmount();
    expect(clock.pending).toBe(0);
  });
});
