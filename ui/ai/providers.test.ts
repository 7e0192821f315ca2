import { afterEach, describe, expect, it } from 'vitest';
import { resetProviderEndpoints, setProviderEndpoints } from './endpoints';
import {
  getAutoAssignment,
  getEffectiveScore,
  getProviderDisplayName,
  getProviderGreeting,
  PROVIDERS,
  type ProviderConnection,
} from './providers';

const bridge: ProviderConnection[] = [
  { providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-opus-4-6', isConnected: true },
];
const claudeByKey: ProviderConnection[] = [
  { providerId: 'claude', authMethod: 'api_key', apiKey: 'k', selectedModel: 'claude-opus-4-6', isConnected: true },
];

afterEach(() => resetProviderEndpoints());

describe('getAutoAssignment', () => {
  const all = (id: string) => ({ architect: id, coder: id, reviewer: id, tester: id, debugger: id, researcher: id });
  it.each([
    ['no ids → claude everywhere', [], undefined, all('claude')],
    ['only unknown ids → the first one', ['foo', 'bar'], undefined, all('foo')],
    ['openai and claude → claude', ['openai', 'claude'], undefined, all('claude')],
    [
      'deepseek and openai split by role',
      ['deepseek', 'openai'],
      undefined,
      { architect: 'openai', coder: 'deepseek', reviewer: 'openai', tester: 'openai', debugger: 'openai', researcher: 'openai' },
    ],
    [
      'tie (78/78 architect) goes to the first listed: deepseek',
      ['deepseek', 'grok'],
      undefined,
      { architect: 'deepseek', coder: 'deepseek', reviewer: 'deepseek', tester: 'deepseek', debugger: 'deepseek', researcher: 'grok' },
    ],
    [
      'tie goes to the first listed: grok',
      ['grok', 'deepseek'],
      undefined,
      { architect: 'grok', coder: 'deepseek', reviewer: 'grok', tester: 'deepseek', debugger: 'deepseek', researcher: 'grok' },
    ],
    [
      'bridge bonus lifts claude researcher (88+5=93) to a tie with gemini, which stays first',
      ['gemini', 'claude'],
      bridge,
      { architect: 'claude', coder: 'claude', reviewer: 'claude', tester: 'claude', debugger: 'claude', researcher: 'gemini' },
    ],
    [
      'without a bridge gemini wins research outright',
      ['claude', 'gemini'],
      claudeByKey,
      { architect: 'claude', coder: 'claude', reviewer: 'claude', tester: 'claude', debugger: 'claude', researcher: 'gemini' },
    ],
    [
      'with the bridge and claude first, claude keeps the research tie',
      ['claude', 'gemini'],
      bridge,
      all('claude'),
    ],
    ['unknown ids are skipped, not chosen', ['foo', 'ollama'], undefined, all('ollama')],
  ])('%s', (_name, ids, connections, expected) => {
    expect(getAutoAssignment(ids as string[], connections as ProviderConnection[] | undefined)).toEqual(expected);
  });
});

describe('getEffectiveScore', () => {
  it.each([
    ['claude', 'reviewer', bridge, 100],
    ['claude', 'researcher', bridge, 93],
    ['claude', 'researcher', claudeByKey, 88],
    ['claude', 'researcher', undefined, 88],
    ['openai', 'coder', bridge, 90],
    ['ollama', 'researcher', undefined, 40],
    ['foo', 'coder', undefined, 0],
    ['openai', 'painter', undefined, 0],
    ['toString', 'coder', undefined, 0],
  ])('%s as %s', (id, role, connections, score) => {
    expect(getEffectiveScore(id, role, connections as ProviderConnection[] | undefined)).toBe(score);
  });
});

describe('display names and greetings', () => {
  it.each([
    ['claude', 'Claude', 'Wie kann ich dir helfen?'],
    ['ollama', 'Ollama', 'Lokale KI bereit. Was brauchst du?'],
    ['foo', 'foo', 'Starte eine Konversation mit foo.'],
    ['constructor', 'constructor', 'Starte eine Konversation mit constructor.'],
  ])('%s', (id, name, greeting) => {
    expect(getProviderDisplayName(id)).toBe(name);
    expect(getProviderGreeting(id)).toBe(greeting);
  });
});

describe('PROVIDERS', () => {
  it('lists the seven providers in order with their first model as default', () => {
    expect(PROVIDERS.map((p) => [p.id, p.authMethods[0], p.models[0].id])).toEqual([
      ['claude', 'vscode_bridge', 'claude-opus-4-6'],
      ['openai', 'api_key', 'gpt-4.5-preview'],
      ['gemini', 'api_key', 'gemini-2.5-pro'],
      ['deepseek', 'api_key', 'deepseek-v4-flash'],
      ['mistral', 'api_key', 'mistral-large-latest'],
      ['grok', 'api_key', 'grok-2'],
      ['ollama', 'local', 'llama3.3'],
    ]);
    expect(PROVIDERS.filter((p) => p.isLocal).map((p) => p.id)).toEqual(['ollama']);
  });

  it('keeps the paths of the default addresses and follows the address settings', () => {
    const byId = Object.fromEntries(PROVIDERS.map((p) => [p.id, p.baseUrl]));
    expect(byId.ollama).toBe('http://localhost:11434');
    expect(new URL(byId.openai).pathname).toBe('/v1');
    expect(new URL(byId.gemini).pathname).toBe('/v1beta');
    expect(new URL(byId.claude).pathname).toBe('/');
    for (const p of PROVIDERS.filter((x) => !x.isLocal)) expect(p.baseUrl.startsWith('https://')).toBe(true);

    setProviderEndpoints({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
    expect(PROVIDERS.find((p) => p.id === 'ollama')!.baseUrl).toBe('http://127.0.0.1:9');
    expect(JSON.parse(JSON.stringify(PROVIDERS[6])).baseUrl).toBe('http://127.0.0.1:9');
  });
});

describe('address settings', () => {
  afterEach(() => {
    delete (globalThis as { __MORVIK_SETTINGS__?: unknown }).__MORVIK_SETTINGS__;
  });

  it('take the shell-injected value, then a run-time replacement; the log form hides the query', async () => {
    const { getProviderEndpoint, redactUrl } = await import('./endpoints');
    (globalThis as { __MORVIK_SETTINGS__?: unknown }).__MORVIK_SETTINGS__ = { ANTHROPIC_BASE_URL: 'http://127.0.0.1:1', OTHER: 'x' };
    expect(getProviderEndpoint('ANTHROPIC_BASE_URL')).toBe('http://127.0.0.1:1');
    setProviderEndpoints({ ANTHROPIC_BASE_URL: 'http://127.0.0.1:2' });
    expect(getProviderEndpoint('ANTHROPIC_BASE_URL')).toBe('http://127.0.0.1:2');
    resetProviderEndpoints();
    delete (globalThis as { __MORVIK_SETTINGS__?: unknown }).__MORVIK_SETTINGS__;
    expect(getProviderEndpoint('ANTHROPIC_BASE_URL')).toBe('https://api.anthropic.com');
    expect(redactUrl('http://h/v1beta/models/m:generateContent?key=SECRET')).toBe('http://h/v1beta/models/m:generateContent?…');
  });
});
