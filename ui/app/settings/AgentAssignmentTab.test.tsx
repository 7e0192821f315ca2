// The "Agenten" tab inside the real settings panel: real provider store over
// the in-memory home, the provider service's requests answered by a double,
// status timers on the manual clock.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AGENT_ROLES } from '../../agents/agentRoles';
import { BENCHMARK_TASKS } from '../../ai/benchmark';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { providerService } from '../../ai/providerService';
import type { ProviderConnection } from '../../ai/providers';
import type { ProviderMessage } from '../../ai/wire';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { updateChecker } from '../../services/hub/updateChecker';
import { setTransport } from '../../platform';
import { setClock } from '../../base/clock';
import { useNotificationStore } from '../../services/notifications';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { SETTINGS_AGENT_ROLES } from './agentAssignment';
import { SettingsPanel } from './SettingsPanel';

const FILE = '/home/tester/.morvik/providers.json';
const HINT = 'Konfiguriere zuerst KI-Provider im "KI-Provider" Tab, um Agenten zuzuordnen.';
const ROLES = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher'];

// Answers that score 100 for their task; an empty answer scores 0.
const FULL: Record<string, string> = {
  architect: 'app.py\nconfig.py\nmodels/user.py\nmodels/post.py\nroutes/users.py\nroutes/posts.py\nrequirements.txt',
  coder: '```python\ndef fibonacci(n, memo={}):\n    if n <= 1:\n        return n\n```',
  reviewer: 'Division by zero: no type check, error not caught, result undefined',
  tester: 'import pytest\ndef test_add():\n    assert add(1, 2) == 3\ndef test_negative():\n    assert add(-1, -1) == -2',
  debugger: 'Off by one: use items[i] instead of items[i + 1]',
  researcher: '- REST: one endpoint per resource\n- GraphQL: one query with a schema\n- GraphQL is flexible',
};

let platform: MemoryPlatform;
let clock: ManualClock;
let chat: ReturnType<typeof vi.spyOn>;
let load: ReturnType<typeof vi.spyOn>;
/** Provider id → role → answer text or thrown error; anything missing answers empty. */
let answers: Record<string, Record<string, string | Error>>;
/** While set, every request waits for it. */
let gate: Promise<void> | null;

const roleOf = (messages: ProviderMessage[]) => BENCHMARK_TASKS.find((t) => t.prompt === messages[0].content)!.role;

beforeEach(() => {
  platform = createMemoryPlatform();
  platform.dirs.add('/home/tester/.morvik');
  setTransport(platform.transport);
  resetProviderStore();
  useNotificationStore.setState({ notifications: [] });
  vi.spyOn(updateChecker, 'getCurrentVersion').mockResolvedValue('1.0.0');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  clock = new ManualClock();
  setClock(clock);
  answers = {};
  gate = null;
  load = vi.spyOn(providerService, 'loadConnections');
  chat = vi.spyOn(providerService, 'chat').mockImplementation(async (id: string, messages: ProviderMessage[]) => {
    if (gate) await gate;
    const answer = answers[id]?.[roleOf(messages)] ?? '';
    if (answer instanceof Error) throw answer;
    return { content: answer, model: 'm', provider: id };
  });
});
afterEach(() => {
  cleanup();
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

const conn = (providerId: string, extra: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: `key-${providerId}`,
  selectedModel: 'm',
  isConnected: true,
  ...extra,
});

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const store = () => useProviderStore.getState();
const stored = () => JSON.parse(platform.files.get(FILE) ?? 'null');
const row = (role: string) => q(`.agent-assignment-row[data-role="${role}"]`)!;
const select = (role: string) => row(role).querySelector('.orch-agent-select') as HTMLSelectElement;
const options = (role: string) => [...select(role).options].map((o) => o.textContent);
const selectedSegments = (role: string) =>
  [...row(role).querySelectorAll('.benchmark-segment.selected')].map((s) => (s as HTMLElement).dataset.provider);
const status = () => q('[data-testid="agent-status"]')?.textContent ?? null;
const progress = () => q('[data-testid="benchmark-progress"]')?.textContent ?? null;
const liveButton = () => q('[data-testid="live-benchmark"]') as HTMLButtonElement;
const quickButton = () => all('.agent-assignment-header .orch-btn.start')[0] as HTMLButtonElement;

function showAgents(connections: ProviderConnection[], agentDefaults: Record<string, string> = {}) {
  useProviderStore.setState({ connections, agentDefaults });
  render(<SettingsPanel />);
  act(() => store().setSettingsPanelOpen(true));
  fireEvent.click(q('.settings-tab[data-tab="agents"]')!);
}

async function flush() {
  await act(async () => {
    await settle(5);
  });
}

async function benchmarkDone() {
  await waitFor(() => expect(liveButton().textContent).toBe(' Live-Benchmark'));
  await flush();
}

describe('eligible providers', () => {
  it.each<[string, ProviderConnection[], string[] | null]>([
    ['a key', [conn('openai')], ['ChatGPT (OpenAI) (90/100)']],
    ['the editor bridge without a key (with its bonus)', [conn('claude', { authMethod: 'vscode_bridge', apiKey: undefined })], ['Claude (Anthropic) (99/100)']],
    ['switched off with a key, in store order', [conn('openai', { isEnabled: false }), conn('deepseek')], ['ChatGPT (OpenAI) (90/100)', 'DeepSeek (92/100)']],
    ['an empty key is none', [conn('grok', { apiKey: '' }), conn('mistral')], ['Mistral (82/100)']],
    ['an unknown provider by its id', [conn('nobody')], ['nobody (0/100)']],
    ['local and sign-in without a key: the hint', [conn('ollama', { authMethod: 'local', apiKey: undefined }), conn('gemini', { authMethod: 'oauth', apiKey: undefined })], null],
    ['no connections: the hint', [], null],
  ])('%s', (_name, connections, coderOptions) => {
    showAgents(connections);
    if (coderOptions === null) {
      expect(q('.agent-assignment')!.textContent).toBe(HINT);
      expect(q('.agent-assignment .settings-empty')).not.toBeNull();
      expect(q('.agent-assignment-list')).toBeNull();
      return;
    }
    expect(options('coder')).toEqual(coderOptions);
  });

  it('local and sign-in connections are listed in the provider tab all the same', () => {
    showAgents([conn('ollama', { authMethod: 'local', apiKey: undefined }), conn('gemini', { authMethod: 'oauth', apiKey: undefined })]);
    expect(q('.agent-assignment')!.textContent).toBe(HINT);
    fireEvent.click(q('.settings-tab[data-tab="provider"]')!);
    expect(all('.settings-provider-item').map((r) => r.dataset.provider)).toEqual(['ollama', 'gemini']);
  });
});

describe('role rows', () => {
  it('header, buttons, six rows with the role, the chosen provider and a score bar', () => {
    showAgents([conn('claude'), conn('deepseek')], { coder: 'deepseek' });
    expect(q('.agent-assignment-desc')!.textContent).toBe(
      'Weise jedem Agenten einen KI-Provider zu. Die Auto-Zuordnung waehlt basierend auf Benchmarks den besten Provider pro Rolle.',
    );
    expect(all('.agent-assignment-header .orch-btn.start').map((b) => [b.textContent, b.querySelectorAll('svg').length])).toEqual([
      [' Schnell-Zuordnung', 1],
      [' Live-Benchmark', 1],
    ]);
    expect(SETTINGS_AGENT_ROLES).toEqual(ROLES);
    expect(all('.agent-assignment-row').map((r) => r.dataset.role)).toEqual(ROLES);
    for (const role of ROLES) {
      const def = AGENT_ROLES[role as keyof typeof AGENT_ROLES];
      expect(row(role).querySelector('.agent-assignment-icon')!.textContent).toBe(def.icon);
      expect(row(role).querySelector('.agent-assignment-name')!.textContent).toBe(def.name);
      expect(row(role).querySelector('.agent-assignment-desc-small')!.textContent).toBe(def.description);
    }
    // The stored default, else the first eligible provider.
    expect(select('coder').value).toBe('deepseek');
    expect(selectedSegments('coder')).toEqual(['deepseek']);
    expect(select('architect').value).toBe('claude');
    expect(selectedSegments('architect')).toEqual(['claude']);
    const segments = [...row('coder').querySelectorAll('.benchmark-segment')] as HTMLElement[];
    expect(segments.map((s) => [s.title, s.style.width, s.querySelector('.benchmark-label')!.textContent])).toEqual([
      ['Claude (Anthropic): 94/100', '94%', '✨'],
      ['DeepSeek: 92/100', '92%', '🌊'],
    ]);
    expect(q('[data-testid="agent-status"]')).toBeNull();
    expect(q('[data-testid="benchmark-progress"]')).toBeNull();
  });

  it('the fallback to the first eligible provider is only shown, not stored', async () => {
    showAgents([conn('claude'), conn('openai')]);
    expect(select('tester').value).toBe('claude');
    await flush();
    expect(store().agentDefaults).toEqual({});
    expect(platform.files.has(FILE)).toBe(false);
  });

  it('a default naming a provider that is no longer eligible: the first eligible shown, no segment selected', () => {
    showAgents([conn('openai'), conn('gemini', { authMethod: 'oauth', apiKey: undefined }), conn('deepseek')], {
      researcher: 'gemini',
      reviewer: 'gone',
    });
    for (const role of ['researcher', 'reviewer']) {
      expect(select(role).value).toBe('openai');
      expect(selectedSegments(role)).toEqual([]);
    }
  });

  it('the bridge bonus stays within 100 and the segment width too', () => {
    showAgents([conn('claude', { authMethod: 'vscode_bridge', apiKey: undefined })]);
    const seg = row('reviewer').querySelector('.benchmark-segment') as HTMLElement;
    expect([seg.title, seg.style.width]).toEqual(['Claude (Anthropic): 100/100', '100%']);
  });

  it('choosing a provider sets and saves that role only', async () => {
    showAgents([conn('claude'), conn('openai')], { coder: 'claude', tester: 'claude' });
    fireEvent.change(select('tester'), { target: { value: 'openai' } });
    await waitFor(() => expect(stored()?.agentDefaults).toEqual({ coder: 'claude', tester: 'openai' }));
    expect(store().agentDefaults).toEqual({ coder: 'claude', tester: 'openai' });
    expect(select('tester').value).toBe('openai');
    expect(selectedSegments('tester')).toEqual(['openai']);
  });
});

describe('quick assignment', () => {
  it('replaces the whole map from the strength table over the eligible providers, saves, shows its status for 3 s', async () => {
    showAgents([conn('openai'), conn('deepseek'), conn('gemini', { authMethod: 'oauth', apiKey: undefined })], {
      architect: 'gemini',
      devops: 'openai',
    });
    fireEvent.click(quickButton());
    const expected = { architect: 'openai', coder: 'deepseek', reviewer: 'openai', tester: 'openai', debugger: 'openai', researcher: 'openai' };
    await waitFor(() => expect(status()).toBe('Zuordnung aktualisiert! (statische Benchmarks)'));
    expect(store().agentDefaults).toEqual(expected);
    expect(stored().agentDefaults).toEqual(expected);
    await act(() => clock.advanceAsync(2999));
    expect(status()).toBe('Zuordnung aktualisiert! (statische Benchmarks)');
    await act(() => clock.advanceAsync(1));
    expect(status()).toBeNull();
  });

  it('the editor bridge gives Claude its bonus', async () => {
    showAgents([conn('claude', { authMethod: 'vscode_bridge', apiKey: undefined }), conn('deepseek')]);
    fireEvent.click(quickButton());
    await waitFor(() => expect(status()).not.toBeNull());
    expect(store().agentDefaults.coder).toBe('claude'); // 94 + 5 beats DeepSeek's 92
  });
});

describe('live benchmark', () => {
  it('runs over the eligible providers with every connection loaded, shows progress, applies and saves the winners', async () => {
    const local = conn('ollama', { authMethod: 'local', apiKey: undefined });
    showAgents([conn('claude'), local, conn('openai', { isEnabled: false })], { architect: 'claude', coder: 'openai', devops: 'claude' });
    answers = {
      claude: { architect: FULL.architect, reviewer: FULL.reviewer, tester: FULL.tester },
      openai: { coder: FULL.coder, debugger: FULL.debugger, researcher: FULL.researcher },
    };
    let open!: () => void;
    gate = new Promise<void>((r) => (open = r));
    fireEvent.click(liveButton());
    await waitFor(() => expect(progress()).toBe('1/12 — claude / architect'));
    expect(liveButton().textContent).toBe('Benchmark laeuft...');
    expect(liveButton().disabled).toBe(true);
    expect(liveButton().style.background).toBe('rgb(85, 85, 85)');
    expect(quickButton().disabled).toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
    expect(load.mock.calls[0][0].map((c: ProviderConnection) => c.providerId)).toEqual(['claude', 'ollama', 'openai']);

    // A click while running does nothing.
    fireEvent.click(liveButton());
    await flush();
    expect(chat).toHaveBeenCalledTimes(1);

    gate = null;
    open();
    await benchmarkDone();
    expect(chat.mock.calls.map(([id, m]: [string, ProviderMessage[]]) => `${id}/${roleOf(m)}`)).toEqual([
      ...ROLES.map((r) => `claude/${r}`),
      ...ROLES.map((r) => `openai/${r}`),
    ]);
    const winners = { architect: 'claude', coder: 'openai', reviewer: 'claude', tester: 'claude', debugger: 'openai', researcher: 'openai' };
    expect(store().agentDefaults).toEqual({ ...winners, devops: 'claude' });
    await waitFor(() => expect(stored()?.agentDefaults).toEqual({ ...winners, devops: 'claude' }));
    // architect and coder were already so; the four others changed.
    expect(status()).toBe('Live-Benchmark fertig! 4 Zuordnung(en) geaendert.');
    expect(progress()).toBeNull();
    expect(liveButton().textContent).toBe(' Live-Benchmark');
    await act(() => clock.advanceAsync(4999));
    expect(status()).not.toBeNull();
    await act(() => clock.advanceAsync(1));
    expect(status()).toBeNull();
  });

  it.each<[string, Record<string, string>, Record<string, Record<string, string | Error>>, string, Record<string, string>]>([
    [
      'every default already the winner',
      Object.fromEntries(ROLES.map((r) => [r, 'claude'])),
      { claude: FULL },
      'Live-Benchmark fertig! Alle Zuordnungen optimal.',
      Object.fromEntries(ROLES.map((r) => [r, 'claude'])),
    ],
    [
      'every request fails: nothing changes',
      { coder: 'openai' },
      Object.fromEntries(['claude', 'openai'].map((id) => [id, Object.fromEntries(ROLES.map((r) => [r, new Error('502 Bad Gateway')]))])),
      'Live-Benchmark fertig! Alle Zuordnungen optimal.',
      { coder: 'openai' },
    ],
    [
      'a role without a default counts as changed; a role without success keeps its default',
      { debugger: 'openai' },
      { claude: { ...FULL, debugger: new Error('timeout') }, openai: { debugger: new Error('timeout') } },
      'Live-Benchmark fertig! 5 Zuordnung(en) geaendert.',
      { architect: 'claude', coder: 'claude', reviewer: 'claude', tester: 'claude', researcher: 'claude', debugger: 'openai' },
    ],
  ])('%s', async (_name, before, scripted, text, after) => {
    showAgents([conn('claude'), conn('openai')], before);
    answers = scripted;
    fireEvent.click(liveButton());
    await benchmarkDone();
    expect(status()).toBe(text);
    expect(store().agentDefaults).toEqual(after);
    expect(chat).toHaveBeenCalledTimes(12);
  });

  it.each<[string, unknown, string]>([
    ['an error', new Error('Dienst nicht geladen'), 'Benchmark Fehler: Dienst nicht geladen'],
    ['a thrown text', 'kaputt', 'Benchmark Fehler: kaputt'],
  ])('a failing run shows %s for 5 s and clears running and progress', async (_name, thrown, text) => {
    load.mockImplementation(() => {
      throw thrown;
    });
    showAgents([conn('claude')], { coder: 'claude' });
    fireEvent.click(liveButton());
    await benchmarkDone();
    expect(status()).toBe(text);
    expect(progress()).toBeNull();
    expect(chat).not.toHaveBeenCalled();
    expect(store().agentDefaults).toEqual({ coder: 'claude' });
    await act(() => clock.advanceAsync(5000));
    expect(status()).toBeNull();
  });

  it('a run still going when the tab is left finishes, applies and saves; the tab leaves no timer behind', async () => {
    showAgents([conn('claude'), conn('openai')]);
    answers = { openai: FULL };
    let open!: () => void;
    gate = new Promise<void>((r) => (open = r));
    fireEvent.click(liveButton());
    await waitFor(() => expect(progress()).toBe('1/12 — claude / architect'));
    fireEvent.click(q('.settings-tab[data-tab="theme"]')!);
    expect(q('.agent-assignment')).toBeNull();
    const timersBefore = clock.pending;

    gate = null;
    open();
    await waitFor(() => expect(chat).toHaveBeenCalledTimes(12));
    const winners = Object.fromEntries(ROLES.map((r) => [r, 'openai']));
    await waitFor(() => expect(stored()?.agentDefaults).toEqual(winners));
    expect(store().agentDefaults).toEqual(winners);
    await flush();
    expect(clock.pending).toBe(timersBefore);

    // Back on the tab: the new state shows, the old status and progress are gone.
    fireEvent.click(q('.settings-tab[data-tab="agents"]')!);
    expect(select('coder').value).toBe('openai');
    expect(status()).toBeNull();
    expect(progress()).toBeNull();
    expect(liveButton().disabled).toBe(false);
  });

  it('leaving the tab while a status waits stops its timer', async () => {
    showAgents([conn('claude')]);
    const timersBefore = clock.pending;
    fireEvent.click(quickButton());
    await waitFor(() => expect(status()).not.toBeNull());
    expect(clock.pending).toBe(timersBefore + 1);
    fireEvent.click(q('.settings-tab[data-tab="account"]')!);
    expect(clock.pending).toBe(timersBefore);
  });
});
