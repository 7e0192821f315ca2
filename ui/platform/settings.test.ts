import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from './bridge';
import { getServerBaseUrl, getSetting, loadSettings, resetSettingOverrides, setSettingOverrides } from './settings';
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

  it('accepts https and loopback http for the maker server, nothing else', () => {
    const cases: Array<[string, string]> = [
      ['', ''],
      ['https://maker.example/', 'https://maker.example'],
      ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
      ['http://localhost:9/base/', 'http://localhost:9/base'],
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
