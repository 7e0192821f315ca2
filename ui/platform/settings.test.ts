import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from './testing/memoryPlatform';
import { setTransport } from './bridge';
import { clearSecretCache, PROTECTED_PREFIX } from './secrets';
import {
  allowedChatIdsOf,
  getServerBaseUrl,
  getSetting,
  loadSettings,
  relayTokenOf,
  resetSettingOverrides,
  saveMessengerRelay,
  saveSettings,
  setSettingOverrides,
  settingsLoadError,
  settingSource,
  type SettingKey,
  watchedLogFiles,
} from './settings';
import { MemoryShell } from './testing/memoryShell';

const g = globalThis as { __MORVIK_SETTINGS__?: unknown };

afterEach(() => {
  delete g.__MORVIK_SETTINGS__;
  resetSettingOverrides();
  setTransport(null);
});

describe('settings', () => {
  it('takes the test override over the shell value over the built-in default', () => {
    expect(getSetting('OLLAMA_BASE_URL')).toBe('http://localhost:11434');
    g.__MORVIK_SETTINGS__ = { OLLAMA_BASE_URL: 'http://127.0.0.1:4000', SERVER_BASE_URL: 'https://maker.example', OTHER: 'x' };
    expect(getSetting('OLLAMA_BASE_URL')).toBe('http://127.0.0.1:4000');
    expect(getSetting('SERVER_BASE_URL')).toBe('https://maker.example');
    setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:5000' });
    expect(getSetting('OLLAMA_BASE_URL')).toBe('http://127.0.0.1:5000');
    resetSettingOverrides();
    expect(getSetting('OLLAMA_BASE_URL')).toBe('http://127.0.0.1:4000');
  });

  it('ignores shell values that are empty or not text', () => {
    g.__MORVIK_SETTINGS__ = { OLLAMA_BASE_URL: '', SERVER_BASE_URL: 42 };
    expect(getSetting('OLLAMA_BASE_URL')).toBe('http://localhost:11434');
    expect(getSetting('SERVER_BASE_URL')).toBe('');
  });

  it('gives the project folder with "/" separators and no trailing slash; default under the home folder', async () => {
    expect(getSetting('NEW_PROJECTS_DIR')).toBe('~/projects');
    const shell = new MemoryShell({ home: '/home/anna/' });
    setTransport(shell.transport);
    await loadSettings();
    expect(getSetting('NEW_PROJECTS_DIR')).toBe('/home/anna/projects');
    const cases: Array<[string, string]> = [
      ['D:\\Arbeit\\Projekte\\', 'D:/Arbeit/Projekte'],
      ['/srv/projects//', '/srv/projects'],
      ['/', '/'],
    ];
    for (const [value, expected] of cases) {
      setSettingOverrides({ NEW_PROJECTS_DIR: value });
      expect(getSetting('NEW_PROJECTS_DIR'), value).toBe(expected);
    }
  });

  it('puts the error screenshots under .morvik in the home folder unless set', async () => {
    expect(getSetting('TOOL_ERRORS_DIR')).toBe('~/.morvik/tool-errors');
    setTransport(new MemoryShell({ home: '/home/anna' }).transport);
    await loadSettings();
    expect(getSetting('TOOL_ERRORS_DIR')).toBe('/home/anna/.morvik/tool-errors');
    g.__MORVIK_SETTINGS__ = { TOOL_ERRORS_DIR: 'C:\\Fehler\\' };
    expect(getSetting('TOOL_ERRORS_DIR')).toBe('C:/Fehler');
  });

  it('lists the watched log files one per line, in "/" form, blank lines left out', async () => {
    setTransport(new MemoryShell({ home: '/home/anna' }).transport);
    await loadSettings();
    expect(watchedLogFiles()).toEqual(['/home/anna/.morvik/logs/telegram_checker.log', '/home/anna/.morvik/logs/watcher.log']);
    setSettingOverrides({ WATCHED_LOG_FILES: '/var/log/app.log\r\n\n  \nC:\\Logs\\bot.log\n/srv/a b/x.log' });
    expect(watchedLogFiles()).toEqual(['/var/log/app.log', 'C:/Logs/bot.log', '/srv/a b/x.log']);
  });

  it('accepts https and loopback http for the maker server, nothing else', () => {
    const cases: Array<[string, string]> = [
      ['', ''],
      ['https://maker.example/', 'https://maker.example'],
      ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
      ['http://localhost:9/', 'http://localhost:9'],
      ['http://localhost:9/base/', ''],
      ['http://127.0.0.2:4100', 'http://127.0.0.2:4100'],
      ['https://maker.example?x=1', ''],
      ['http://[::1]:9', 'http://[::1]:9'],
      ['http://maker.example', ''],
      ['http://127.0.0.1.evil.example', ''],
      ['ftp://maker.example', ''],
      ['https://user:pw@maker.example', ''],
      ['kein url', ''],
    ];
    for (const [value, expected] of cases) {
      setSettingOverrides({ SERVER_BASE_URL: value });
      expect(getServerBaseUrl(), value).toBe(expected);
    }
  });
});

describe('the settings file ~/.morvik/settings.json', () => {
  const HOME = '/tmp/morvik-home';
  const FILE = `${HOME}/.morvik/settings.json`;
  let platform: MemoryPlatform;

  beforeEach(() => {
    platform = createMemoryPlatform(HOME);
    setTransport(platform.transport);
  });
  afterEach(() => clearSecretCache());

  async function reload(): Promise<void> {
    resetSettingOverrides();
    await loadSettings();
  }

  it('gives the folders under the home folder and the vendors addresses by default; no server, token or salt', async () => {
    await loadSettings();
    const cases: Array<[SettingKey, string]> = [
      ['TOOL_ERRORS_DIR', `${HOME}/.morvik/tool-errors`],
      ['SCREENSHOTS_DIR', `${HOME}/.morvik/screenshots`],
      ['TTS_DIR', `${HOME}/.morvik/tts`],
      ['VAULT_DIR', `${HOME}/.morvik/vault`],
      ['CAPABILITIES_DIR', `${HOME}/.morvik/capabilities`],
      ['RUNTIME_CACHE_FILE', `${HOME}/.morvik/runtime-cache.json`],
      ['TEST_SCREENSHOTS_DIR', `${HOME}/.morvik/screenshots/tests`],
      ['CHAT_IMAGE_FOLDER', `${HOME}/.morvik/chat-images`],
      ['DEFAULT_BRIDGE_FOLDER', `${HOME}/.morvik/bridge-workspace`],
      ['SELF_BRIDGE_DIR', `${HOME}/.morvik/self-bridge`],
      ['BRIDGE_WATCHER_PATH', `${HOME}/.morvik/bridge-watcher.js`],
      ['CLAUDE_SETTINGS_FILE', `${HOME}/.claude/settings.json`],
      ['DEFAULT_BOT_FOLDER', `${HOME}/morvik-bot`],
      ['NEW_PROJECTS_DIR', `${HOME}/projects`],
      ['GENERATED_IMAGE_PATH', `${HOME}/projects/generated.png`],
      ['GITHUB_API_URL', 'https://api.github.com'],
      ['ANTHROPIC_STATUS_URL', 'https://status.anthropic.com'],
      ['OPENAI_STATUS_URL', 'https://status.openai.com'],
      ['OPENAI_API_URL', 'https://api.openai.com'],
      ['STABILITY_API_URL', 'https://api.stability.ai'],
      ['SERVER_BASE_URL', ''],
      ['SHARED_API_TOKEN', ''],
      ['COMMUNICATION_AGENT_TOKEN', ''],
      ['HUB_ENCRYPT_SALT', ''],
      ['HUB_SIGN_SALT', ''],
      ['HUB_TRUSTED_DEVICES', ''],
      ['userDisplayName', ''],
      ['GENERAL_MESSENGER_CHANNEL_ID', ''],
      ['FALLBACK_HOME_DIR', ''],
      ['PLAYWRIGHT_VERSION', '1.66.0'],
      ['PLAYWRIGHT_BROWSER', '/usr/bin/chromium'],
      ['PLAYWRIGHT_BROWSER_ARGS', ''],
      ['WATCHED_LOG_FILES', `${HOME}/.morvik/logs/telegram_checker.log\n${HOME}/.morvik/logs/watcher.log`],
    ];
    for (const [key, expected] of cases) expect(getSetting(key), key).toBe(expected);
    expect(platform.files.has(FILE)).toBe(false);
  });

  it('uses FALLBACK_HOME_DIR for the defaults when the platform cannot tell the home folder', async () => {
    const failing = platform.transport;
    setTransport(async (cmd, args) => {
      if (cmd === 'plugin:path|resolve_directory') throw new Error('kein Home');
      return failing(cmd, args);
    });
    setSettingOverrides({ FALLBACK_HOME_DIR: 'C:\\Users\\anna\\' });
    await loadSettings();
    expect(getSetting('VAULT_DIR')).toBe('C:/Users/anna/.morvik/vault');
  });

  it('keeps what was saved across a restart, as two-space JSON, with folders in "/" form', async () => {
    await loadSettings();
    const result = await saveSettings({
      SERVER_BASE_URL: 'https://maker.example/',
      userDisplayName: ' Anna ',
      HUB_ENCRYPT_SALT: 'salz-1',
      DEFAULT_BOT_FOLDER: 'D:\\Bots\\',
      GENERAL_MESSENGER_CHANNEL_ID: '42',
    });
    expect(result).toEqual({ ok: true });
    const text = platform.files.get(FILE)!;
    expect(text).toBe(
      `${JSON.stringify(
        { SERVER_BASE_URL: 'https://maker.example', userDisplayName: 'Anna', HUB_ENCRYPT_SALT: 'salz-1', DEFAULT_BOT_FOLDER: 'D:/Bots', GENERAL_MESSENGER_CHANNEL_ID: '42' },
        null,
        2,
      )}\n`,
    );
    await reload();
    expect(getServerBaseUrl()).toBe('https://maker.example');
    expect(getSetting('userDisplayName')).toBe('Anna');
    expect(getSetting('DEFAULT_BOT_FOLDER')).toBe('D:/Bots');
    expect(settingSource('userDisplayName')).toBe('file');
    // the empty value returns a key to its default and leaves the file
    expect(await saveSettings({ DEFAULT_BOT_FOLDER: '' })).toEqual({ ok: true });
    expect(getSetting('DEFAULT_BOT_FOLDER')).toBe(`${HOME}/morvik-bot`);
    expect(JSON.parse(platform.files.get(FILE)!)).not.toHaveProperty('DEFAULT_BOT_FOLDER');
  });

  it('puts the file value below the shell value and the test override', async () => {
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, JSON.stringify({ OPENAI_STATUS_URL: 'https://status.file.example' }));
    await loadSettings();
    expect(getSetting('OPENAI_STATUS_URL')).toBe('https://status.file.example');
    g.__MORVIK_SETTINGS__ = { OPENAI_STATUS_URL: 'https://status.shell.example' };
    expect(getSetting('OPENAI_STATUS_URL')).toBe('https://status.shell.example');
    expect(settingSource('OPENAI_STATUS_URL')).toBe('shell');
    setSettingOverrides({ OPENAI_STATUS_URL: 'https://status.test.example' });
    expect(getSetting('OPENAI_STATUS_URL')).toBe('https://status.test.example');
  });

  it('stores the tokens only protected; a hand-written plain token is protected at the next save', async () => {
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, JSON.stringify({ SHARED_API_TOKEN: 'hand-written-token', FUTURE_KEY: { kept: true } }, null, 2));
    await loadSettings();
    expect(getSetting('SHARED_API_TOKEN')).toBe('hand-written-token');
    expect(await saveSettings({ COMMUNICATION_AGENT_TOKEN: 'c0ffee' })).toEqual({ ok: true });
    const text = platform.files.get(FILE)!;
    expect(text).not.toContain('hand-written-token');
    expect(text).not.toContain('c0ffee');
    const stored = JSON.parse(text);
    expect(stored.SHARED_API_TOKEN).toBe(`${PROTECTED_PREFIX}${fakeProtect('hand-written-token')}`);
    expect(stored.COMMUNICATION_AGENT_TOKEN).toBe(`${PROTECTED_PREFIX}${fakeProtect('c0ffee')}`);
    expect(stored.FUTURE_KEY).toEqual({ kept: true });
    await reload();
    expect(getSetting('SHARED_API_TOKEN')).toBe('hand-written-token');
    expect(getSetting('COMMUNICATION_AGENT_TOKEN')).toBe('c0ffee');
  });

  it('keeps a protected token that cannot be opened as it is', async () => {
    const sealed = `${PROTECTED_PREFIX}${fakeProtect('old-token')}`;
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, JSON.stringify({ SHARED_API_TOKEN: sealed }));
    platform.unprotectFailure = 'Schluesselbund gesperrt';
    await loadSettings();
    expect(getSetting('SHARED_API_TOKEN')).toBe('');
    expect(await saveSettings({ userDisplayName: 'Anna' })).toEqual({ ok: true });
    expect(JSON.parse(platform.files.get(FILE)!).SHARED_API_TOKEN).toBe(sealed);
    // a new value replaces it
    expect(await saveSettings({ SHARED_API_TOKEN: 'new-token' })).toEqual({ ok: true });
    expect(JSON.parse(platform.files.get(FILE)!).SHARED_API_TOKEN).toBe(`${PROTECTED_PREFIX}${fakeProtect('new-token')}`);
  });

  it('keeps a relay token that cannot be opened when only the allowed chats change', async () => {
    const sealed = `${PROTECTED_PREFIX}${fakeProtect('relay-alt')}`;
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, JSON.stringify({ messengerRelay: { Allgemein: { token: sealed, allowedChatIds: [] } } }));
    platform.unprotectFailure = 'Schluesselbund gesperrt';
    await loadSettings();
    expect(relayTokenOf('Allgemein')).toBe('');
    expect(await saveMessengerRelay('Allgemein', { allowedChatIds: ['12', ' 12 ', 7 as never] })).toEqual({ ok: true });
    expect(JSON.parse(platform.files.get(FILE)!).messengerRelay.Allgemein).toEqual({ token: sealed, allowedChatIds: ['12', '7'] });
    expect(allowedChatIdsOf('Allgemein')).toEqual(['12', '7']);
    expect(await saveMessengerRelay('Allgemein', { token: '', allowedChatIds: [] })).toEqual({ ok: true });
    expect(JSON.parse(platform.files.get(FILE)!).messengerRelay).toEqual({});
  });

  it('never overwrites a file it cannot parse and refuses saves meanwhile', async () => {
    const broken = '{ "SERVER_BASE_URL": "https://maker.example", ';
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, broken);
    await loadSettings();
    expect(settingsLoadError()).toMatch(/^settings\.json ist kein gueltiges JSON: /);
    const result = await saveSettings({ userDisplayName: 'Anna' });
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toMatch(/die Datei wird nicht ueberschrieben$/);
    expect(platform.files.get(FILE)).toBe(broken);
    expect(getSetting('userDisplayName')).toBe('');
  });

  it('checks the server address before storing it', async () => {
    await loadSettings();
    const cases: Array<[string, string | RegExp]> = [
      ['https://maker.example', 'https://maker.example'],
      ['https://maker.example/', 'https://maker.example'],
      ['https://maker.example:8443', 'https://maker.example:8443'],
      ['https://maker.example/api', /keinen Pfad/],
      ['http://127.0.0.1:4100', 'http://127.0.0.1:4100'],
      ['http://127.0.0.2:4100/', 'http://127.0.0.2:4100'],
      ['http://localhost:8000', 'http://localhost:8000'],
      ['http://maker.example', /nur fuer lokale Adressen/],
      ['ftp://maker.example', /https:\/\//],
      ['maker.example', /Ungueltige Server-Adresse/],
      ['', ''],
    ];
    for (const [input, expected] of cases) {
      await saveSettings({ SERVER_BASE_URL: 'https://before.example' });
      const result = await saveSettings({ SERVER_BASE_URL: input });
      const stored = JSON.parse(platform.files.get(FILE)!).SERVER_BASE_URL;
      if (typeof expected === 'string') {
        expect(result, input).toEqual({ ok: true });
        expect(stored, input).toBe(expected === '' ? undefined : expected);
        expect(getServerBaseUrl(), input).toBe(expected);
      } else {
        expect(result.ok, input).toBe(false);
        expect(!result.ok && result.error, input).toMatch(expected);
        expect(stored, input).toBe('https://before.example');
      }
    }
  });

  it('tells the window the outside origins after loading and after each change', async () => {
    await loadSettings();
    expect(platform.corsOrigins).toEqual([
      'https://api.github.com',
      'https://status.anthropic.com',
      'https://status.openai.com',
      'https://api.openai.com',
      'https://api.stability.ai',
    ]);
    await saveSettings({ SERVER_BASE_URL: 'http://127.0.0.2:4100' });
    expect(platform.corsOrigins?.[0]).toBe('http://127.0.0.2:4100');
  });
});
