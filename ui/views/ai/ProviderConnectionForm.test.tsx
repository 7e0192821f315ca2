// The provider connection form: its fields per method, its enable rules, the
// connection tests against the loopback fakes and the record it saves.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../../tests/fakes/anthropic.mjs';
import { startGeminiFake } from '../../../tests/fakes/gemini.mjs';
import { startOllamaFake } from '../../../tests/fakes/ollama.mjs';
import { startOpenAIFake } from '../../../tests/fakes/openai.mjs';
import type { FakeItem, FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { setTransport } from '../../platform';
import { resetProviderEndpoints, setProviderEndpoints } from '../../ai/endpoints';
import { ProviderConnectionForm } from './ProviderConnectionForm';
import { getProviderDefinition, PROVIDERS, type ProviderConnection, type ProviderDefinition } from '../../ai/providers';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';

let anthropic: FakeServer, openai: FakeServer, gemini: FakeServer, ollama: FakeServer;
let platform: MemoryPlatform;

beforeAll(async () => {
  [anthropic, openai, gemini, ollama] = await Promise.all([startAnthropicFake(), startOpenAIFake(), startGeminiFake(), startOllamaFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic, openai, gemini, ollama].map((f) => f.stop()));
});
beforeEach(() => {
  for (const f of [anthropic, openai, gemini, ollama]) f.reset();
  setProviderEndpoints({
    ANTHROPIC_BASE_URL: anthropic.url,
    OPENAI_BASE_URL: `${openai.url}/v1`,
    DEEPSEEK_BASE_URL: openai.url,
    MISTRAL_BASE_URL: `${openai.url}/v1`,
    XAI_BASE_URL: `${openai.url}/v1`,
    GEMINI_BASE_URL: `${gemini.url}/v1beta`,
    OLLAMA_BASE_URL: ollama.url,
    ANTHROPIC_KEYS_URL: 'https://keys.example/anthropic',
  });
  platform = createMemoryPlatform();
  setTransport(platform.transport);
});
afterEach(() => {
  cleanup();
  resetProviderEndpoints();
  setTransport(null);
});

const provider = (id: string) => getProviderDefinition(id)!;

function renderForm(p: ProviderDefinition, existingConnection?: ProviderConnection) {
  const onSave = vi.fn<(c: ProviderConnection) => void>();
  const onCancel = vi.fn();
  render(<ProviderConnectionForm provider={p} existingConnection={existingConnection} onSave={onSave} onCancel={onCancel} />);
  return { onSave, onCancel };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const tabs = () => screen.queryAllByRole('tab').map((t) => t.textContent);
const typeKey = (value: string) => fireEvent.change(screen.getByTestId('api-key'), { target: { value } });
const chooseTab = (label: string) => fireEvent.click(screen.getByRole('tab', { name: label }));
const labels = () => [...document.querySelectorAll('.form-group > label')].map((l) => l.firstChild?.textContent);
const resultText = () => screen.queryByTestId('test-result')?.textContent ?? null;

async function runTest(): Promise<string | null> {
  fireEvent.click(button('Testen'));
  await waitFor(() => expect(button('Testen').disabled).toBe(false));
  await waitFor(() => expect(screen.queryByTestId('test-result')).not.toBeNull());
  return resultText();
}

describe('method tabs and fields', () => {
  it.each(PROVIDERS.map((p) => [p.id, p] as const))('%s: tabs only with several methods, in catalogue order', (_id, p) => {
    renderForm(p);
    const expected = { vscode_bridge: 'VS Code / Claude Code', api_key: 'API Key', oauth: 'Google Login', local: 'Lokal' };
    expect(tabs()).toEqual(p.authMethods.length > 1 ? p.authMethods.map((m) => expected[m]) : []);
  });

  it.each([
    ['claude', 'VS Code / Claude Code', ['API Key fuer Fallback (optional)', 'Modell'], true],
    ['claude', 'API Key', ['API Key', 'API URL', 'Modell'], false],
    ['gemini', 'API Key', ['API Key', 'API URL', 'Modell'], false],
    ['gemini', 'Google Login', ['Modell'], false],
    ['ollama', null, ['API URL', 'Modell'], false],
    ['openai', null, ['API Key', 'API URL', 'Modell'], false],
  ] as const)('%s with %s shows %j (bridge card: %s)', (id, tab, fields, card) => {
    renderForm(provider(id));
    if (tab) chooseTab(tab);
    expect(labels()).toEqual(fields);
    expect(screen.queryByText('Claude Code in VS Code') !== null).toBe(card);
    if (card) {
      expect([...document.querySelectorAll('.bridge-req-item')].map((e) => e.textContent)).toEqual([
        'VS Code muss geoeffnet sein',
        'Claude Code Extension installiert',
        'Bei Claude eingeloggt (Pro/Max/Team)',
      ]);
      expect(screen.getByText('Wird genutzt wenn Claude CLI nicht verfuegbar ist')).toBeTruthy();
      expect((screen.getByTestId('fallback-key') as HTMLInputElement).placeholder).toBe('sk-ant-... (optional)');
    }
  });

  it('starts from the provider: first method, its address, first model marked', () => {
    renderForm(provider('openai'));
    expect((screen.getByTestId('api-url') as HTMLInputElement).value).toBe(`${openai.url}/v1`);
    expect((screen.getByTestId('api-key') as HTMLInputElement).placeholder).toBe('sk-...');
    expect(screen.getAllByRole('radio').map((r) => [r.getAttribute('data-model'), r.getAttribute('aria-checked')])).toEqual([
      ['gpt-4.5-preview', 'true'],
      ['gpt-4o', 'false'],
      ['o1', 'false'],
    ]);
    expect(screen.getAllByRole('radio')[1].textContent).toBe('GPT-4oSchnell + multimodal');
  });

  it('shows and hides each key', () => {
    renderForm(provider('claude'));
    const fallback = screen.getByTestId('fallback-key') as HTMLInputElement;
    expect(fallback.type).toBe('password');
    fireEvent.click(screen.getByTestId('fallback-key-toggle'));
    expect(fallback.type).toBe('text');
    chooseTab('API Key');
    const key = screen.getByTestId('api-key') as HTMLInputElement;
    expect(key.type).toBe('password');
    fireEvent.click(screen.getByTestId('api-key-toggle'));
    expect(key.type).toBe('text');
    fireEvent.click(screen.getByTestId('api-key-toggle'));
    expect(key.type).toBe('password');
  });

  it('"Key holen" goes to the system opener with the key page, never into the web view', () => {
    platform.commands.set('plugin:shell|open', () => null);
    renderForm(provider('claude'));
    chooseTab('API Key');
    const link = screen.getByText('Key holen');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    return waitFor(() => expect(platform.calls.filter((c) => c.cmd === 'plugin:shell|open').map((c) => c.args)).toEqual([{ path: 'https://keys.example/anthropic' }]));
  });
});

describe('enable rules', () => {
  it.each([
    ['claude', 'VS Code / Claude Code', '', true],
    ['claude', 'API Key', '', false],
    ['claude', 'API Key', 'sk-ant-x', true],
    ['gemini', 'Google Login', 'AIza-x', false],
    ['gemini', 'Google Login', '', false],
    ['ollama', null, '', true],
    ['openai', null, '', false],
    ['openai', null, 'sk-x', true],
  ] as const)('%s / %s with key %j: enabled %s', (id, tab, key, enabled) => {
    renderForm(provider(id));
    if (key !== '' && tab !== 'Google Login') {
      if (tab) chooseTab(tab);
      typeKey(key);
    } else if (key !== '') {
      chooseTab('API Key');
      typeKey(key);
      chooseTab(tab!);
    } else if (tab) chooseTab(tab);
    expect(button('Testen').disabled).toBe(!enabled);
    expect(button('Speichern').disabled).toBe(!enabled);
    expect(button('Abbrechen').disabled).toBe(false);
  });

  it('"Testen" is disabled while a test runs', async () => {
    let finish!: (v: unknown) => void;
    platform.commands.set('plugin:shell|execute', () => new Promise((r) => (finish = r)));
    renderForm(provider('claude'));
    fireEvent.click(button('Testen'));
    await waitFor(() => expect(finish).toBeDefined());
    expect(button('Testen').disabled).toBe(true);
    expect(button('Speichern').disabled).toBe(false);
    act(() => finish({ code: 0, signal: null, stdout: '', stderr: '' }));
    await waitFor(() => expect(resultText()).toBe('Verbindung erfolgreich!'));
    expect(button('Testen').disabled).toBe(false);
  });
});

interface TestCase {
  name: string;
  providerId: string;
  fake: () => FakeServer;
  route: string;
  item: FakeItem;
  result: string;
  request: (f: FakeServer) => { method: string; path: string; query?: Record<string, string>; headers?: Record<string, string>; body?: unknown };
}

const claudeRequest = (f: FakeServer) => ({
  method: 'POST',
  path: '/v1/messages',
  query: {},
  headers: {
    'x-api-key': 'KEY-1',
    'anthropic-version': '2023-06-01',
    'content-type': 'application/json',
    'anthropic-dangerous-direct-browser-access': 'true',
  },
  body: { model: 'claude-opus-4-6', max_tokens: 10, messages: [{ role: 'user', content: 'Hi' }] },
});
const bearerRequest = (path: string) => () => ({ method: 'GET', path, query: {}, headers: { authorization: 'Bearer KEY-1' } });
const geminiRequest = () => ({ method: 'GET', path: '/v1beta/models/gemini-2.5-pro', query: { key: 'KEY-1' } });
const ollamaRequest = () => ({ method: 'GET', path: '/api/tags', query: {} });

const TEST_CASES: TestCase[] = [
  { name: 'claude success', providerId: 'claude', fake: () => anthropic, route: 'messages', item: { text: 'Hallo' }, result: 'Verbindung erfolgreich!', request: claudeRequest },
  { name: 'claude error body', providerId: 'claude', fake: () => anthropic, route: 'messages', item: { status: 401, message: 'invalid x-api-key' }, result: 'Fehler: invalid x-api-key', request: claudeRequest },
  { name: 'claude status only', providerId: 'claude', fake: () => anthropic, route: 'messages', item: { status: 529, body: 'overloaded' }, result: 'Fehler: HTTP 529', request: claudeRequest },
  { name: 'openai success', providerId: 'openai', fake: () => openai, route: 'models', item: {}, result: 'Verbindung erfolgreich!', request: bearerRequest('/v1/models') },
  { name: 'openai error body', providerId: 'openai', fake: () => openai, route: 'models', item: { status: 401, message: 'Incorrect API key provided' }, result: 'Fehler: Incorrect API key provided', request: bearerRequest('/v1/models') },
  { name: 'deepseek status only', providerId: 'deepseek', fake: () => openai, route: 'models', item: { status: 502, body: { error: {} } }, result: 'Fehler: HTTP 502', request: bearerRequest('/models') },
  { name: 'grok success', providerId: 'grok', fake: () => openai, route: 'models', item: {}, result: 'Verbindung erfolgreich!', request: bearerRequest('/v1/models') },
  { name: 'gemini success', providerId: 'gemini', fake: () => gemini, route: 'model', item: {}, result: 'Verbindung erfolgreich!', request: geminiRequest },
  { name: 'gemini error body', providerId: 'gemini', fake: () => gemini, route: 'model', item: { status: 400, message: 'API key not valid. Please pass a valid API key.' }, result: 'Fehler: API key not valid. Please pass a valid API key.', request: geminiRequest },
  { name: 'ollama success', providerId: 'ollama', fake: () => ollama, route: 'tags', item: {}, result: 'Verbindung erfolgreich!', request: ollamaRequest },
  { name: 'ollama status', providerId: 'ollama', fake: () => ollama, route: 'tags', item: { status: 500, body: { error: { message: 'not used' } } }, result: 'Fehler: Ollama antwortet mit 500', request: ollamaRequest },
];

describe('connection test against the fakes', () => {
  it.each(TEST_CASES.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const fake = c.fake();
    fake.script(c.item, c.route);
    renderForm(provider(c.providerId));
    if (c.providerId === 'claude') chooseTab('API Key');
    if (c.providerId !== 'ollama') typeKey('KEY-1');
    expect(await runTest()).toBe(c.result);
    expect(fake.requests).toHaveLength(1);
    const got = fake.requests[0];
    const want = c.request(fake);
    expect(got.method).toBe(want.method);
    expect(got.path).toBe(want.path);
    if (want.query) expect(got.query).toEqual(want.query);
    for (const [k, v] of Object.entries(want.headers ?? {})) expect(got.headers[k]).toBe(v);
    if (want.body !== undefined) expect(got.body).toEqual(want.body);
    if (c.providerId === 'gemini') {
      expect(JSON.stringify(got.headers)).not.toContain('KEY-1');
      expect(got.rawBody).toBe('');
    }
    if (c.providerId !== 'claude') expect(got.headers['x-api-key']).toBeUndefined();
    if (c.providerId === 'ollama') expect(got.headers.authorization).toBeUndefined();
  });

  it('uses the address typed into "API URL"', async () => {
    renderForm(provider('openai'));
    typeKey('KEY-1');
    fireEvent.change(screen.getByTestId('api-url'), { target: { value: `${openai.url}/custom/v9` } });
    expect(await runTest()).toBe('Verbindung erfolgreich!');
    expect(openai.requests.map((r) => r.path)).toEqual(['/custom/v9/models']);
  });

  it('an unreachable address ends with the exception message and leaves the form usable', async () => {
    renderForm(provider('ollama'));
    fireEvent.change(screen.getByTestId('api-url'), { target: { value: 'http://127.0.0.1:1' } });
    const text = await runTest();
    expect(text).toMatch(/^Fehler: \S/);
    expect(button('Speichern').disabled).toBe(false);
  });

  it.each([
    ['exit code 0', () => ({ code: 0, signal: null, stdout: '2.1.349 (Claude Code)\n', stderr: '' }), 'Verbindung erfolgreich!'],
    ['exit code 1', () => ({ code: 1, signal: null, stdout: '', stderr: 'kaputt' }), 'Fehler: Claude Code CLI nicht gefunden'],
    ['cannot run', () => Promise.reject('program not found: claude-abs'), 'Fehler: Claude Code CLI nicht gefunden'],
  ])('vscode_bridge: %s', async (_name, answer, text) => {
    platform.commands.set('plugin:shell|execute', answer);
    renderForm(provider('claude'));
    expect(await runTest()).toBe(text);
    expect(platform.calls.filter((c) => c.cmd === 'plugin:shell|execute').map((c) => c.args)).toEqual([
      { program: 'claude-abs', args: ['--version'], cwd: null },
    ]);
  });
});

describe('the saved connection', () => {
  it('isConnected follows the last test; changing the method clears the result', async () => {
    const { onSave } = renderForm(provider('claude'));
    chooseTab('API Key');
    typeKey('sk-ant-1');
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[0][0].isConnected).toBe(false);

    expect(await runTest()).toBe('Verbindung erfolgreich!');
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[1][0]).toEqual({
      providerId: 'claude',
      authMethod: 'api_key',
      apiKey: 'sk-ant-1',
      baseUrl: anthropic.url,
      selectedModel: 'claude-opus-4-6',
      isConnected: true,
    });

    chooseTab('VS Code / Claude Code');
    expect(resultText()).toBeNull();
    chooseTab('API Key');
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[2][0].isConnected).toBe(false);

    anthropic.script({ status: 401, message: 'invalid x-api-key' });
    expect(await runTest()).toBe('Fehler: invalid x-api-key');
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[3][0].isConnected).toBe(false);
  });

  it.each([
    ['vscode_bridge with a fallback key', 'claude', null, 'sk-ant-fb', {
      providerId: 'claude', authMethod: 'vscode_bridge', fallbackApiKey: 'sk-ant-fb', selectedModel: 'claude-sonnet-4-6', isConnected: false, vscodeBridgePort: 7862,
    }],
    ['vscode_bridge without one', 'claude', null, '', {
      providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6', isConnected: false, vscodeBridgePort: 7862,
    }],
    ['local', 'ollama', null, '', { providerId: 'ollama', authMethod: 'local', baseUrl: '<ollama>', selectedModel: 'mistral', isConnected: false }],
  ] as const)('%s', (_name, id, _tab, fallback, table) => {
    const expected = 'baseUrl' in table ? { ...table, baseUrl: ollama.url } : table;
    const { onSave } = renderForm(provider(id));
    if (fallback !== '') fireEvent.change(screen.getByTestId('fallback-key'), { target: { value: fallback } });
    fireEvent.click(screen.getAllByRole('radio')[1]);
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[0][0]).toEqual(expected);
    expect(Object.keys(onSave.mock.calls[0][0])).toEqual(Object.keys(expected));
  });

  it('editing a disabled connection starts from it and saves one without isEnabled and selfBridgeMode', () => {
    const existing: ProviderConnection = {
      providerId: 'openai',
      authMethod: 'api_key',
      apiKey: 'sk-old',
      baseUrl: 'http://127.0.0.1:9/v1',
      selectedModel: 'o1',
      isConnected: true,
      isEnabled: false,
      selfBridgeMode: true,
    };
    const { onSave, onCancel } = renderForm(provider('openai'), existing);
    expect((screen.getByTestId('api-key') as HTMLInputElement).value).toBe('sk-old');
    expect((screen.getByTestId('api-url') as HTMLInputElement).value).toBe('http://127.0.0.1:9/v1');
    expect(screen.getByRole('radio', { checked: true }).getAttribute('data-model')).toBe('o1');
    fireEvent.click(button('Speichern'));
    expect(onSave.mock.calls[0][0]).toEqual({
      providerId: 'openai',
      authMethod: 'api_key',
      apiKey: 'sk-old',
      baseUrl: 'http://127.0.0.1:9/v1',
      selectedModel: 'o1',
      isConnected: false,
    });
    fireEvent.click(button('Abbrechen'));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('takes its own button labels', () => {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    render(<ProviderConnectionForm provider={provider('ollama')} onSave={onSave} onCancel={onCancel} cancelLabel="Ueberspringen" saveLabel="Sichern" />);
    fireEvent.click(button('Ueberspringen'));
    fireEvent.click(button('Sichern'));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onSave).toHaveBeenCalledTimes(1);
  });
});
