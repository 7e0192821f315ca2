// The maker's-server section: fields saved to settings.json on leaving them,
// refused addresses kept in the field with the reason, masked tokens, values
// fixed at program start read-only, and a file that failed to load left alone.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { setTransport } from '../../platform';
import { clearSecretCache, PROTECTED_PREFIX } from '../../platform/secrets';
import { allowedChatIdsOf, getServerBaseUrl, getSetting, loadSettings, relayTokenOf, resetSettingOverrides } from '../../platform/settings';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { allowedChatsLabel, relayTokenLabel } from './MessengerRelayGroup';
import { MAKER_SERVER_GROUPS, MakerServerSection } from './MakerServerSection';

const HOME = '/home/anna';
const FILE = `${HOME}/.morvik/settings.json`;
let platform: MemoryPlatform;
const g = globalThis as { __MORVIK_SETTINGS__?: unknown };

beforeEach(() => {
  platform = createMemoryPlatform(HOME);
  setTransport(platform.transport);
});
afterEach(() => {
  cleanup();
  delete g.__MORVIK_SETTINGS__;
  resetSettingOverrides();
  clearSecretCache();
  setTransport(null);
});

async function show() {
  await loadSettings();
  render(<MakerServerSection />);
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

async function enter(label: string, value: string) {
  fireEvent.change(input(label), { target: { value } });
  await act(async () => {
    fireEvent.blur(input(label));
  });
}

const stored = () => JSON.parse(platform.files.get(FILE) ?? '{}');

describe('MakerServerSection', () => {
  it('offers every setting of the section, the defaults as placeholders, the tokens masked', async () => {
    await show();
    const labels = MAKER_SERVER_GROUPS.flatMap((group) => group.fields.map((f) => f.label));
    for (const label of labels) expect(input(label), label).toBeTruthy();
    expect(input('Server-Adresse').placeholder).toBe('https://server.example');
    expect(input('Tresor').placeholder).toBe(`${HOME}/.morvik/vault`);
    expect(input('Platzhalter-Bild').placeholder).toBe(`${HOME}/projects/generated.png`);
    expect(input('Claude Code Einstellungen').placeholder).toBe(`${HOME}/.claude/settings.json`);
    expect(input('Gemeinsames API-Token').type).toBe('password');
    expect(input('Agent-Token fuer @-Nachrichten').type).toBe('password');
    expect(input('Anzeigename').type).toBe('text');
  });

  it('saves a field on leaving it; a refused address stays in the field with its reason', async () => {
    await show();
    await enter('Server-Adresse', 'https://maker.example/api');
    expect((await screen.findByRole('alert')).textContent).toMatch(/keinen Pfad/);
    expect(input('Server-Adresse').value).toBe('https://maker.example/api');
    expect(platform.files.has(FILE)).toBe(false);

    await enter('Server-Adresse', 'https://maker.example/');
    await waitFor(() => expect(input('Server-Adresse').value).toBe('https://maker.example'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(getServerBaseUrl()).toBe('https://maker.example');

    await enter('Gemeinsames API-Token', 'token-123');
    await enter('Bot-Ordner', 'D:\\Bots\\');
    await waitFor(() => expect(input('Bot-Ordner').value).toBe('D:/Bots'));
    expect(stored()).toMatchObject({ SERVER_BASE_URL: 'https://maker.example', DEFAULT_BOT_FOLDER: 'D:/Bots' });
    expect(platform.files.get(FILE)).not.toContain('token-123');
    expect(platform.corsOrigins).toContain('https://maker.example');
  });

  it('keeps the Claude Code memory folder, which has no default, as a folder without a trailing separator', async () => {
    await show();
    expect(input('Claude-Code-Memory-Ordner').placeholder).toBe('nicht gesetzt');
    await enter('Claude-Code-Memory-Ordner', `${HOME}/.claude/projects/-home-anna-web/memory/`);
    await waitFor(() => expect(input('Claude-Code-Memory-Ordner').value).toBe(`${HOME}/.claude/projects/-home-anna-web/memory`));
    expect(getSetting('CLAUDE_MEMORY_DIR')).toBe(`${HOME}/.claude/projects/-home-anna-web/memory`);
    expect(stored()).toMatchObject({ CLAUDE_MEMORY_DIR: `${HOME}/.claude/projects/-home-anna-web/memory` });
  });

  it('shows a value fixed at program start read-only, a token among them without its value', async () => {
    g.__MORVIK_SETTINGS__ = { SERVER_BASE_URL: 'http://127.0.0.2:4100', SHARED_API_TOKEN: 'aus-der-umgebung' };
    await show();
    expect(input('Server-Adresse').disabled).toBe(true);
    expect(input('Server-Adresse').value).toBe('http://127.0.0.2:4100');
    expect(input('Gemeinsames API-Token').disabled).toBe(true);
    expect(input('Gemeinsames API-Token').value).toBe('');
    expect(screen.getByText('Beim Programmstart festgelegt (MORVIK_SERVER_BASE_URL)')).toBeTruthy();
  });

  it('names a settings file that failed to load and offers no field to change', async () => {
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, 'kein json');
    await show();
    expect(screen.getByRole('alert').textContent).toMatch(/^settings\.json ist kein gueltiges JSON: .* - Aenderungen werden nicht gespeichert\.$/);
    expect(input('Anzeigename').disabled).toBe(true);
    expect(platform.files.get(FILE)).toBe('kein json');
  });
});

describe('the Messenger group', () => {
  const ws = (name: string) => ({ name, type: 'local', local_paths: [], servers: [], ki: { primary: 'claude', provider_config: {} }, telegram: { enabled: true, notifications: [] } });
  afterEach(() => resetWorkspaceStore());

  it('keeps a relay token (protected) and allowed chats per workspace, read back after a fresh load', async () => {
    useWorkspaceStore.setState({ workspaces: [ws('Allgemein'), ws('Web')] });
    platform.dirs.add(`${HOME}/.morvik`);
    platform.files.set(FILE, JSON.stringify({ messengerRelay: { Web: { token: `${PROTECTED_PREFIX}${fakeProtect('web-token')}`, allowedChatIds: ['1'] } } }));
    await show();
    expect(input(relayTokenLabel('Allgemein')).type).toBe('password');
    expect(input(relayTokenLabel('Allgemein')).value).toBe('');
    expect(input(allowedChatsLabel('Allgemein')).value).toBe('');
    await enter(relayTokenLabel('Allgemein'), ' geheim-123 ');
    await waitFor(() => expect(input(relayTokenLabel('Allgemein')).value).toBe('geheim-123'));
    await enter(allowedChatsLabel('Allgemein'), '4711, -100200,,4711 ');
    await waitFor(() => expect(input(allowedChatsLabel('Allgemein')).value).toBe('4711, -100200'));
    const text = platform.files.get(FILE)!;
    expect(text).not.toContain('geheim-123');
    expect(stored().messengerRelay).toEqual({
      Web: { token: `${PROTECTED_PREFIX}${fakeProtect('web-token')}`, allowedChatIds: ['1'] },
      Allgemein: { token: `${PROTECTED_PREFIX}${fakeProtect('geheim-123')}`, allowedChatIds: ['4711', '-100200'] },
    });
    cleanup();
    resetSettingOverrides();
    await show();
    expect(relayTokenOf('Allgemein')).toBe('geheim-123');
    expect(allowedChatIdsOf('Allgemein')).toEqual(['4711', '-100200']);
    expect(input(allowedChatsLabel('Allgemein')).value).toBe('4711, -100200');
    expect(relayTokenOf('Web')).toBe('web-token');
    // emptied, the entry leaves the file
    await enter(relayTokenLabel('Allgemein'), '');
    await waitFor(() => expect(relayTokenOf('Allgemein')).toBe(''));
    await enter(allowedChatsLabel('Allgemein'), '');
    await waitFor(() => expect(Object.keys(stored().messengerRelay)).toEqual(['Web']));
  });
});
