import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import {
  loadProviderSettings,
  resetProviderStore,
  saveProviderSettings,
  SAVE_ERROR_TEXT,
  SAVE_ERROR_TITLE,
  setBrokenSettingsAside,
  useProviderStore,
} from './providerStore';
import type { ProviderConnection } from './providers';
import { useNotificationStore } from '../services/notifications';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from '../platform/testing/memoryPlatform';
import { resetDamagedFileReports } from '../services/damagedFiles';

const FILE = '/home/tester/.morvik/providers.json';
let platform: MemoryPlatform;
let consoleError: ReturnType<typeof vi.spyOn>;

const claude: ProviderConnection = {
  providerId: 'claude',
  authMethod: 'vscode_bridge',
  fallbackApiKey: 'sk-ant-fallback-SECRET1',
  selectedModel: 'claude-opus-4-6',
  isConnected: true,
  vscodeBridgePort: 7862,
};
const openai: ProviderConnection = {
  providerId: 'openai',
  authMethod: 'api_key',
  apiKey: 'sk-openai-SECRET2',
  baseUrl: 'https://api.openai.com/v1',
  selectedModel: 'gpt-4o',
  isConnected: false,
  isEnabled: false,
};

beforeEach(() => {
  platform = createMemoryPlatform();
  setTransport(platform.transport);
  resetProviderStore();
  useNotificationStore.setState({ notifications: [] });
  resetDamagedFileReports();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  consoleError.mockRestore();
});

const state = () => useProviderStore.getState();
const notifications = () => useNotificationStore.getState().notifications.map(({ type, title, message }) => ({ type, title, message }));

function fillStore() {
  state().addConnection(claude);
  state().addConnection({ ...openai, selfBridgeMode: undefined });
  state().setAgentDefaults({ architect: 'claude', coder: 'openai' });
  state().setExternalApiKey('stability', 'stab-SECRET3');
  state().setExternalApiKey('fal', '');
  state().setWizardCompleted(true);
  state().setWizardOpen(true);
  state().setOllamaStatus(true, ['llama3.3']);
}

describe('providers.json round trip', () => {
  it('writes the declared shape with every key protected and reads it back', async () => {
    fillStore();
    await saveProviderSettings();
    const text = platform.files.get(FILE)!;
    expect(platform.dirs.has('/home/tester/.morvik')).toBe(true);
    expect(text).toContain('\n  "connections": [\n    {\n      "providerId": "claude"');
    for (const secret of ['SECRET1', 'SECRET2', 'SECRET3']) expect(text).not.toContain(secret);

    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(['connections', 'wizardCompleted', 'agentDefaults', 'externalApiKeys']);
    expect(Object.keys(file.connections[0])).toEqual(['providerId', 'authMethod', 'fallbackApiKey', 'selectedModel', 'isConnected', 'vscodeBridgePort']);
    expect(Object.keys(file.connections[1])).toEqual(['providerId', 'authMethod', 'apiKey', 'baseUrl', 'selectedModel', 'isConnected', 'isEnabled']);
    expect(file.connections[1].apiKey).toBe('morvik-protected:' + fakeProtect('sk-openai-SECRET2'));
    expect(file.externalApiKeys).toEqual({ stability: 'morvik-protected:' + fakeProtect('stab-SECRET3'), fal: '' });
    expect(file.wizardCompleted).toBe(true);

    resetProviderStore();
    await loadProviderSettings();
    expect(state().connections).toEqual([claude, openai]);
    expect(state().externalApiKeys).toEqual({ stability: 'stab-SECRET3', fal: '' });
    expect(state().agentDefaults).toEqual({ architect: 'claude', coder: 'openai' });
    expect(state().wizardCompleted).toBe(true);
    expect(state().wizardOpen).toBe(false);
    expect(state().ollamaDetected).toBe(false);
    expect(state().settingsLoadError).toBeNull();
  });

  it('reads plain keys written earlier and protects them at the next save', async () => {
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(
      FILE,
      JSON.stringify({
        connections: [{ providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-plain-OLD', selectedModel: 'gpt-4o', isConnected: true, unknownKey: 1, baseUrl: null }],
        externalApiKeys: { openai: 'sk-img-OLD' },
      }),
    );
    await loadProviderSettings();
    expect(state().connections).toEqual([{ providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-plain-OLD', selectedModel: 'gpt-4o', isConnected: true }]);
    expect(state().externalApiKeys.openai).toBe('sk-img-OLD');
    expect(state().wizardCompleted).toBe(false);

    await saveProviderSettings();
    const text = platform.files.get(FILE)!;
    expect(text).not.toContain('OLD');
    expect(text).not.toContain('unknownKey');
  });

  it('merges into the store: stored connections replace and keep their order, external keys merge', async () => {
    state().addConnection({ ...openai, selectedModel: 'o1' });
    state().addConnection({ providerId: 'ollama', authMethod: 'local', selectedModel: 'mistral', isConnected: true });
    state().setExternalApiKey('fal', 'fal-key');
    state().setWizardCompleted(true);
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(FILE, JSON.stringify({ connections: [openai, claude], wizardCompleted: false, externalApiKeys: { stability: 'x' } }));
    await loadProviderSettings();
    expect(state().connections.map((c) => [c.providerId, c.selectedModel])).toEqual([
      ['ollama', 'mistral'],
      ['openai', 'gpt-4o'],
      ['claude', 'claude-opus-4-6'],
    ]);
    expect(state().externalApiKeys).toEqual({ fal: 'fal-key', stability: 'x' });
    expect(state().wizardCompleted).toBe(false);
  });

  it('without a file the store stays at its start state and the first save creates the folder', async () => {
    await loadProviderSettings();
    expect(state().connections).toEqual([]);
    expect(state().settingsLoadError).toBeNull();
    state().setWizardCompleted(true);
    await saveProviderSettings();
    expect(JSON.parse(platform.files.get(FILE)!)).toEqual({ connections: [], wizardCompleted: true, agentDefaults: {}, externalApiKeys: {} });
  });
});

describe('a providers.json that cannot be loaded is never overwritten', () => {
  it.each([
    ['garbage', '{"connections": [ {"providerId": '],
    ['not an object', '[1, 2]'],
    ['connections not a list', '{"connections": {"providerId": "claude"}}'],
  ])('%s', async (_name, content) => {
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(FILE, content);
    await loadProviderSettings();
    expect(state().connections).toEqual([]);
    expect(state().wizardCompleted).toBe(false);
    expect(state().settingsLoadError).toMatch(/providers\.json/);

    // What the wizard would do next.
    state().addConnection(openai);
    state().setWizardCompleted(true);
    expect(await saveProviderSettings()).toBe(false);
    expect(platform.files.get(FILE)).toBe(content);
    expect(consoleError).toHaveBeenCalledWith(SAVE_ERROR_TEXT, expect.anything());
    expect(notifications()).toEqual([
      {
        type: 'warning',
        title: `Beschaedigte Datei: ${FILE}`,
        message:
          'Sie bleibt unveraendert liegen. Die Provider-Einstellungen werden nicht gespeichert, bis die Datei repariert ist; der Einrichtungs-Assistent oeffnet sich nicht.',
      },
      { type: 'error', title: SAVE_ERROR_TITLE, message: `${state().settingsLoadError} - die Datei wird nicht ueberschrieben` },
    ]);

    const aside = await setBrokenSettingsAside();
    expect(aside).toMatch(/^\/home\/tester\/\.morvik\/providers\.json\.defekt-/);
    expect(platform.files.get(aside!)).toBe(content);
    expect(await saveProviderSettings()).toBe(true);
    expect(JSON.parse(platform.files.get(FILE)!).connections[0].providerId).toBe('openai');
  });

  it('a file that cannot be read counts as failed too', async () => {
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(FILE, '{}');
    const base = platform.transport;
    setTransport((cmd, args) => (cmd === 'plugin:fs|read_text_file' ? Promise.reject('Permission denied (os error 13)') : base(cmd, args)));
    await loadProviderSettings();
    expect(state().settingsLoadError).toContain('Permission denied (os error 13)');
    await saveProviderSettings();
    expect(platform.files.get(FILE)).toBe('{}');
  });
});

describe('protected keys that cannot be opened', () => {
  it('are written back unchanged until the user enters a new key', async () => {
    const storedKey = 'morvik-protected:' + fakeProtect('sk-REAL');
    const storedExt = 'morvik-protected:' + fakeProtect('ext-REAL');
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(
      FILE,
      JSON.stringify({ connections: [{ ...openai, apiKey: storedKey }], wizardCompleted: true, externalApiKeys: { stability: storedExt } }),
    );
    platform.unprotectFailure = 'Schluesselbund gesperrt';
    await loadProviderSettings();
    expect(state().connections[0].apiKey).toBeUndefined();
    expect(state().externalApiKeys).toEqual({});
    expect(state().settingsLoadError).toBeNull();

    state().setAgentDefault('coder', 'openai');
    await saveProviderSettings();
    let file = JSON.parse(platform.files.get(FILE)!);
    expect(file.connections[0].apiKey).toBe(storedKey);
    expect(file.externalApiKeys.stability).toBe(storedExt);

    state().updateConnection('openai', { apiKey: 'sk-NEW' });
    await saveProviderSettings();
    file = JSON.parse(platform.files.get(FILE)!);
    expect(file.connections[0].apiKey).toBe('morvik-protected:' + fakeProtect('sk-NEW'));
  });
});

describe('saving', () => {
  it('saves one after another so the newest state is what stays in the file', async () => {
    const base = platform.transport;
    let firstProtect = true;
    setTransport(async (cmd, args) => {
      if (cmd === 'plugin:protect|protect' && firstProtect) {
        firstProtect = false;
        await new Promise((r) => setTimeout(r, 40)); // the first save is slow
      }
      return base(cmd, args);
    });
    state().addConnection(openai);
    const first = saveProviderSettings();
    await new Promise((r) => setTimeout(r, 5));
    state().addConnection({ ...claude, fallbackApiKey: undefined });
    const second = saveProviderSettings();
    state().setWizardCompleted(true);
    const third = saveProviderSettings();
    await Promise.all([first, second, third]);
    const file = JSON.parse(platform.files.get(FILE)!);
    expect(file.connections.map((c: ProviderConnection) => c.providerId)).toEqual(['openai', 'claude']);
    expect(file.wizardCompleted).toBe(true);
  });

  it('a failed save answers false, names the failure in an error notification and never rejects', async () => {
    platform.dirs.add('/home/tester/.morvik');
    platform.writeFailure = { path: FILE, text: 'No space left on device (os error 28)' };
    state().addConnection(openai);
    await expect(saveProviderSettings()).resolves.toBe(false);
    expect(consoleError).toHaveBeenCalledWith(SAVE_ERROR_TEXT, 'No space left on device (os error 28)');
    expect(notifications()).toEqual([{ type: 'error', title: SAVE_ERROR_TITLE, message: 'No space left on device (os error 28)' }]);
    expect(state().connections).toEqual([openai]);

    platform.writeFailure = null;
    await expect(saveProviderSettings()).resolves.toBe(true);
    expect(notifications()).toHaveLength(1);
  });

  it('never writes a key in plain text when protecting fails', async () => {
    const base = platform.transport;
    setTransport((cmd, args) => (cmd === 'plugin:protect|protect' ? Promise.reject('kein Schluesselbund') : base(cmd, args)));
    state().addConnection(openai);
    await saveProviderSettings();
    expect(platform.files.has(FILE)).toBe(false);
    expect(consoleError).toHaveBeenCalledWith(SAVE_ERROR_TEXT, 'kein Schluesselbund');
  });
});

describe('store actions', () => {
  it('addConnection replaces and moves to the end; updateConnection ignores unknown ids; removeConnection drops', () => {
    state().addConnection(openai);
    state().addConnection(claude);
    state().addConnection({ ...openai, selectedModel: 'o1' });
    expect(state().connections.map((c) => c.providerId)).toEqual(['claude', 'openai']);
    const before = state().connections;
    state().updateConnection('gemini', { selectedModel: 'x' });
    expect(state().connections).toBe(before);
    state().updateConnection('claude', { isEnabled: false });
    expect(state().getConnection('claude')?.isEnabled).toBe(false);
    state().removeConnection('claude');
    expect(state().getConnection('claude')).toBeUndefined();
  });
});
