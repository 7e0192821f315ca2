import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { getAgentToken, loadSession, OWNER_CAPABILITIES, saveSession, useAuthStore, USER_CAPABILITIES } from './auth';

let shell: MemoryShell;
const FILE = '/home/tester/.morvik/auth.json';
const START = useAuthStore.getState();

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  useAuthStore.setState({ ...START, capabilities: { ...USER_CAPABILITIES } }, true);
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

const NO_SESSION = { isLoading: false, userRole: 'user', capabilities: USER_CAPABILITIES, jwt: null, user: null, agentToken: null };

describe('loadSession', () => {
  it.each<[string, string | undefined, Record<string, unknown>]>([
    ['no auth.json', undefined, NO_SESSION],
    ['an agent token only', JSON.stringify({ agentToken: 'agt-1' }), { ...NO_SESSION, agentToken: 'agt-1' }],
    [
      'an owner with a token pair and profile',
      JSON.stringify({ role: 'owner', jwt: { access: 'a', refresh: 'r' }, user: { name: 'Ada' }, agentToken: 'agt-2', extra: 1 }),
      { isLoading: false, userRole: 'owner', capabilities: OWNER_CAPABILITIES, jwt: { access: 'a', refresh: 'r' }, user: { name: 'Ada' }, agentToken: 'agt-2' },
    ],
    ['role owner without any token', JSON.stringify({ role: 'owner' }), NO_SESSION],
    [
      'an unknown role with an agent token',
      JSON.stringify({ role: 'admin', agentToken: 'agt-3' }),
      { ...NO_SESSION, userRole: 'admin', agentToken: 'agt-3' },
    ],
    ['an empty access token and no agent token', JSON.stringify({ role: 'owner', jwt: { access: '', refresh: 'r' } }), NO_SESSION],
    ['bad JSON', '{"agentToken": ', NO_SESSION],
    ['a JSON list', '["agentToken"]', NO_SESSION],
  ])('%s', async (_name, text, expected) => {
    if (text !== undefined) shell.writeFile(FILE, text);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadSession();
    expect(useAuthStore.getState()).toMatchObject(expected);
    expect(getAgentToken()).toBe(expected.agentToken);
    expect(err).not.toHaveBeenCalled();
  });

  it('getAgentToken is null until the session has loaded', async () => {
    shell.writeFile(FILE, JSON.stringify({ agentToken: 'agt-9' }));
    const gate = shell.pause('plugin:fs|read_text_file');
    const loading = loadSession();
    expect(useAuthStore.getState().isLoading).toBe(true);
    expect(getAgentToken()).toBeNull();
    gate.releaseAll();
    await loading;
    expect(getAgentToken()).toBe('agt-9');
  });

  it('a failing file service ends without a session', async () => {
    shell.failAlways('plugin:fs|exists', 'forbidden path: /home/tester/.morvik/auth.json');
    await loadSession();
    expect(useAuthStore.getState()).toMatchObject(NO_SESSION);
  });
});

describe('saveSession', () => {
  it('creates ~/.morvik for the user alone and auth.json with mode 0600', async () => {
    await saveSession({ role: 'owner', agentToken: 'agt-1' });
    expect(shell.dirMode('/home/tester/.morvik')).toBe(0o700);
    expect(shell.fileMode(FILE)).toBe(0o600);
    expect(shell.readFile(FILE)).toBe('{\n  "role": "owner",\n  "agentToken": "agt-1"\n}');
  });

  it('lays new members over a stored session and keeps unknown ones', async () => {
    shell.writeFile(FILE, JSON.stringify({ role: 'user', agentToken: 'old', device: 'pc-1' }));
    await saveSession({ jwt: { access: 'a', refresh: 'r' }, agentToken: 'new' });
    expect(JSON.parse(shell.readFile(FILE)!)).toEqual({ role: 'user', agentToken: 'new', device: 'pc-1', jwt: { access: 'a', refresh: 'r' } });
  });

  it('reports a failed write on the console without failing', async () => {
    shell.failAlways('plugin:fs|write_text_file', 'Permission denied (os error 13)');
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(saveSession({ agentToken: 'x' })).resolves.toBeUndefined();
    expect(err).toHaveBeenCalledWith('Auth konnte nicht gespeichert werden:', 'Permission denied (os error 13)');
  });
});
