// @vitest-environment node
// Editor bridges against the fake bridge on 127.0.0.1 (real sockets: undici's
// WebSocket stands in for the web view's), with the lock files in the
// in-memory shell.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as UndiciWebSocket } from 'undici';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startEditorBridgeFake, type EditorBridgeFake, type EditorBridgeFakeOptions } from '../../tests/fakes/editor-bridge.mjs';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { BridgeClient, BridgeManager, bridgePathsMatch, discoverBridges, type BridgeInfo } from './editorBridge';
import { editorBridgeAccess } from './editorBridgeAccess';
import { ProviderService } from './providerService';

let shell: MemoryShell;
let realHome: string;
const fakes: EditorBridgeFake[] = [];
const clients: BridgeClient[] = [];
const servers: net.Server[] = [];

beforeAll(() => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
});

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  realHome = mkdtempSync(join(tmpdir(), 'morvik-bridge-'));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(async () => {
  setClock(null);
  setTransport(null);
  for (const c of clients.splice(0)) c.disconnect();
  await Promise.all(fakes.splice(0).map((f) => f.stop()));
  for (const s of servers.splice(0)) s.close();
  rmSync(realHome, { recursive: true, force: true });
  vi.mocked(console.warn).mockRestore();
  vi.mocked(console.info).mockRestore();
});

const BRIDGES = () => `${shell.home}/.morvik/bridges`;

async function fake(options: Partial<EditorBridgeFakeOptions> = {}): Promise<EditorBridgeFake> {
  const f = await startEditorBridgeFake({ home: realHome, idleMs: 20000, ...options });
  fakes.push(f);
  return f;
}

/** A lock file in the in-memory home folder. */
function announce(name: string, info: unknown): string {
  const file = `${BRIDGES()}/${name}`;
  shell.writeFile(file, typeof info === 'string' ? info : JSON.stringify(info));
  return file;
}

/** A loopback port with nothing listening on it. */
async function deadPort(): Promise<number> {
  const s = net.createServer();
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', () => r()));
  const port = (s.address() as net.AddressInfo).port;
  await new Promise<void>((r) => s.close(() => r()));
  return port;
}

/** A loopback server that accepts connections and never says anything. */
async function silentPort(): Promise<number> {
  const s = net.createServer((socket) => socket.on('error', () => {}));
  servers.push(s);
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', () => r()));
  return (s.address() as net.AddressInfo).port;
}

async function connected(port: number, options = {}): Promise<BridgeClient> {
  const c = new BridgeClient(port, options);
  clients.push(c);
  await c.connect();
  return c;
}

function failure(p: Promise<unknown>): Promise<string> {
  return p.then(
    () => 'resolved',
    (e: Error) => e.message,
  );
}

describe('discoverBridges', () => {
  it('keeps the bridges that greet or answer the ping, in listing order; anything else only shortens the list', async () => {
    const live = await fake({ workspacePath: '/work/a' });
    const refusing = await fake();
    refusing.configure({ welcome: false, ping: false });
    const greeter = await fake({ workspacePath: '/work/b' });
    greeter.configure({ ping: null });
    const dead = await deadPort();
    announce('1-live.json', { port: live.port, workspacePath: '/work/a', editor: 'code' });
    announce('2-broken.json', '{"port": ');
    announce('3-dead.json', { port: dead, workspacePath: '/work/dead' });
    announce('4-refusing.json', { port: refusing.port, workspacePath: '/work/r' });
    announce('5-welcome-only.json', { port: greeter.port, workspacePath: '/work/b' });
    announce('6-notes.txt', { port: live.port, workspacePath: '/work/txt' });
    announce('7-noport.json', { workspacePath: '/work/x' });

    const started = Date.now();
    const found = await discoverBridges();
    expect(found).toEqual([
      { port: live.port, workspacePath: '/work/a', editor: 'code' },
      { port: greeter.port, workspacePath: '/work/b' },
    ]);
    expect(Date.now() - started).toBeLessThan(2000);
    // The check sends the ping request of the discovery.
    expect(refusing.received).toEqual([{ id: 'ping-check', type: 'ping', payload: {} }]);
    expect(live.connections).toBe(1);
  });

  it('drops a port that accepts but never answers after 2 s', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const live = await fake();
    announce('a.json', { port: await silentPort(), workspacePath: '/work/silent' });
    announce('b.json', { port: live.port, workspacePath: '/work/live' });
    const result = discoverBridges();
    await vi.waitFor(() => expect(clock.pending).toBe(1));
    await clock.advanceAsync(1999);
    expect(clock.pending).toBe(1);
    await clock.advanceAsync(1);
    expect((await result).map((b) => b.workspacePath)).toEqual(['/work/live']);
  });

  it.each([
    ['no bridges folder', () => {}],
    ['an unreadable bridges folder', () => shell.fail('plugin:fs|read_dir', 'Permission denied (os error 13)')],
    ['no home folder', () => shell.fail('plugin:path|resolve_directory', 'Unbekannter Ordner: home')],
  ])('%s gives an empty list', async (_label, arrange) => {
    if (_label !== 'no bridges folder') announce('a.json', { port: 1, workspacePath: '/w' });
    arrange();
    await expect(discoverBridges()).resolves.toEqual([]);
  });

  it.each([
    ['a folder writable by the group', { dir: 0o775 }],
    ['a folder writable by others', { dir: 0o757 }],
    ['a folder of another user', { dir: 0o700, dirUid: 1001 }],
    ['a lock file writable by the group', { file: 0o660 }],
    ['a lock file writable by others', { file: 0o646 }],
    ['a lock file of another user', { file: 0o600, fileUid: 0 }],
  ])('refuses %s without opening a connection', async (_label, access: { dir?: number; dirUid?: number; file?: number; fileUid?: number }) => {
    const live = await fake();
    const file = announce('a.json', { port: live.port, workspacePath: '/work/a' });
    if (access.dir !== undefined) shell.setAccess(BRIDGES(), access.dir, access.dirUid);
    if (access.file !== undefined) shell.setAccess(file, access.file, access.fileUid);
    await expect(discoverBridges()).resolves.toEqual([]);
    expect(live.connections).toBe(0);
  });

  it('takes a lock file that only its owner may write', async () => {
    const live = await fake();
    const file = announce('a.json', { port: live.port, workspacePath: '/work/a' });
    shell.setAccess(BRIDGES(), 0o700);
    shell.setAccess(file, 0o600);
    expect(await discoverBridges()).toEqual([{ port: live.port, workspacePath: '/work/a' }]);
  });
});

describe('BridgeClient', () => {
  it('fails with the texts of each failure', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const cases: Array<[string, () => Promise<unknown>, string]> = [
      ['a socket that cannot be created', () => new BridgeClient(1, { createSocket: () => { throw new Error('x'); } }).connect(), 'WebSocket Fehler'],
      ['a request without a connection', () => new BridgeClient(1).send('ping'), 'Nicht verbunden mit VS Code Bridge'],
    ];
    for (const [label, run, text] of cases) expect(await failure(run()), label).toBe(text);
    const dead = new BridgeClient(await deadPort());
    expect(await failure(dead.connect())).toBe('WebSocket Fehler');
    expect(dead.connected).toBe(false);

    const hanging = new BridgeClient(await silentPort());
    const pending = failure(hanging.connect());
    await vi.waitFor(() => expect(clock.pending).toBe(1));
    await clock.advanceAsync(5000);
    expect(await pending).toBe('Verbindungstimeout');
    expect(hanging.connected).toBe(false);
  });

  it('a request without a reply times out, the default after 30000 ms; a late reply is ignored', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const f = await fake();
    f.script([{ never: true }, { delayMs: 100, response: 'zu spaet' }, { response: 'puenktlich' }]);
    const c = await connected(f.port);
    const silent = failure(c.send('get_git_status'));
    await clock.advanceAsync(29_999);
    await clock.advanceAsync(1);
    expect(await silent).toBe('Timeout nach 30000ms');

    const late = failure(c.send('claude_chat', { message: 'a' }, 50));
    await clock.advanceAsync(50);
    expect(await late).toBe('Timeout nach 50ms');
    await vi.waitFor(() => expect(f.received).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 200)); // the late reply arrives and finds nobody
    const next = await c.send('claude_chat', { message: 'b' });
    expect(next.data?.response).toBe('puenktlich');
    expect(clock.pending).toBe(0);
  });

  it.each([
    ['getWorkspaceInfo', (c: BridgeClient) => c.getWorkspaceInfo(), 30_000],
    ['claudeChat', (c: BridgeClient) => c.claudeChat('x'), 120_000],
    ['claudeTask', (c: BridgeClient) => c.claudeTask('x'), 300_000],
  ])('%s waits its own time-out', async (_label, call, ms) => {
    const clock = new ManualClock();
    setClock(clock);
    const f = await fake();
    f.script({ never: true });
    const c = await connected(f.port);
    const result = failure(call(c));
    await vi.waitFor(() => expect(f.received).toHaveLength(1));
    await clock.advanceAsync(ms - 1);
    expect(clock.pending).toBe(1);
    await clock.advanceAsync(1);
    expect(await result).toBe(`Timeout nach ${ms}ms`);
  });

  it('ping gives the reply success, false on no reply within 3 s', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const f = await fake();
    const c = await connected(f.port);
    expect(await c.ping()).toBe(true);
    f.configure({ ping: false });
    expect(await c.ping()).toBe(false);
    f.configure({ ping: null });
    const silent = c.ping();
    await vi.waitFor(() => expect(f.received).toHaveLength(3));
    await clock.advanceAsync(3000);
    expect(await silent).toBe(false);
  });

  it('sends each request type with its payload and a fresh id', async () => {
    const f = await fake();
    let n = 0;
    const c = await connected(f.port, { randomId: () => `id-${++n}` });
    await c.getWorkspaceInfo();
    await c.openFile('/w/a.ts', 12);
    await c.editFile('/w/a.ts', 'neu', { createIfMissing: true });
    await c.runTerminal('npm test', 'Tests');
    await c.claudeChat('Hallo', 'claude-sonnet-4-6');
    await c.claudeTask('Baue', 'claude-opus-4-6', ['Read']);
    await c.getDiagnostics('/w/a.ts');
    await c.getDiagnostics();
    await c.getGitStatus();
    expect(f.received).toEqual([
      { id: 'id-1', type: 'get_workspace_info', payload: {} },
      { id: 'id-2', type: 'open_file', payload: { path: '/w/a.ts', line: 12 } },
      { id: 'id-3', type: 'edit_file', payload: { path: '/w/a.ts', content: 'neu', createIfMissing: true } },
      { id: 'id-4', type: 'run_terminal', payload: { command: 'npm test', name: 'Tests' } },
      { id: 'id-5', type: 'claude_chat', payload: { message: 'Hallo', model: 'claude-sonnet-4-6' } },
      { id: 'id-6', type: 'claude_task', payload: { task: 'Baue', model: 'claude-opus-4-6', allowedTools: ['Read'] } },
      { id: 'id-7', type: 'get_diagnostics', payload: { path: '/w/a.ts' } },
      { id: 'id-8', type: 'get_diagnostics', payload: {} },
      { id: 'id-9', type: 'get_git_status', payload: {} },
    ]);
  });

  it('matches overlapping requests by id and skips text that is not JSON', async () => {
    const f = await fake();
    f.script([{ delayMs: 80, response: 'erste' }, { garbage: 'kein JSON {', response: 'zweite' }]);
    const c = await connected(f.port);
    const order: string[] = [];
    const first = c.claudeChat('1').then((r) => (order.push('1'), r));
    const second = c.claudeChat('2').then((r) => (order.push('2'), r));
    const [a, b] = await Promise.all([first, second]);
    expect([a.data?.response, b.data?.response]).toEqual(['erste', 'zweite']);
    expect(order).toEqual(['2', '1']);
    expect(a.id).toBe(f.received[0].id);
    expect(b).toMatchObject({ id: f.received[1].id, success: true, type: 'claude_chat_response' });
  });

  it('streams chunks to the latest callback only; chunks never complete a request', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const f = await fake();
    f.script([
      { chunks: ['Hal', 'lo'], response: '' },
      { chunks: ['a', 'b'], streamType: 'claude_task_stream', chunkId: true, never: true },
    ]);
    const c = await connected(f.port);
    const replaced: string[] = [];
    const current: string[] = [];
    c.onStream((m) => replaced.push(m.chunk!));
    c.onStream((m) => current.push(`${m.type}:${m.chunk}`));
    const reply = await c.claudeChat('x');
    expect(reply.data).toEqual({ response: '' });
    expect(current).toEqual(['claude_stream:Hal', 'claude_stream:lo']);
    expect(replaced).toEqual([]);

    const task = failure(c.claudeTask('y'));
    await vi.waitFor(() => expect(current).toHaveLength(4));
    expect(current.slice(2)).toEqual(['claude_task_stream:a', 'claude_task_stream:b']);
    await clock.advanceAsync(300_000);
    expect(await task).toBe('Timeout nach 300000ms');
  });

  it('a closed socket fails every pending request; disconnect fails them as its own', async () => {
    const f = await fake();
    f.script([{ never: true }, { never: true }, { chunks: ['halb'], close: true }]);
    const c = await connected(f.port);
    const a = failure(c.send('get_git_status'));
    const b = failure(c.claudeChat('x'));
    await vi.waitFor(() => expect(f.received).toHaveLength(2));
    const cut = failure(c.claudeChat('y'));
    expect(await Promise.all([a, b, cut])).toEqual(['Verbindung geschlossen', 'Verbindung geschlossen', 'Verbindung geschlossen']);
    expect(c.connected).toBe(false);
    expect(await failure(c.send('ping'))).toBe('Nicht verbunden mit VS Code Bridge');

    f.script({ never: true });
    await c.connect();
    const manual = failure(c.claudeChat('z'));
    await vi.waitFor(() => expect(f.received).toHaveLength(4));
    c.disconnect();
    expect(await manual).toBe('Manuell getrennt');
    expect(c.connected).toBe(false);
  });
});

describe('BridgeManager.getClient', () => {
  it.each([
    ['C:\\Work\\App', 'c:/work/app/frontend', true],
    ['C:\\Work\\App', 'c:/work', true],
    ['C:\\Work\\App\\', 'c:/work/app', true],
    ['/home/ada/projekt', '/home/ada/projekt', true],
    ['c:/workshop/app', 'c:/work', false],
    ['/home/ada/projekt-neu', '/home/ada/projekt', false],
    ['/srv/a', '/srv/b', false],
  ])('%s and %s match: %s', (a, b, expected) => {
    expect(bridgePathsMatch(a, b)).toBe(expected);
    expect(bridgePathsMatch(b, a)).toBe(expected);
  });

  it('connects to the first matching bridge, reuses a connected client and replaces a closed one', async () => {
    const f = await fake();
    const other = await fake();
    const manager = new BridgeManager();
    manager.bridges = [
      { port: other.port, workspacePath: 'c:/work/other' },
      { port: f.port, workspacePath: 'c:/work' },
    ] as BridgeInfo[];
    expect(await manager.getClient('c:/workshop/app')).toBeNull();
    const c = await manager.getClient('C:\\Work\\App');
    expect(c?.port).toBe(f.port);
    expect(c?.connected).toBe(true);
    clients.push(c!);
    expect(await manager.getClient('C:\\Work\\App')).toBe(c);
    expect(f.connections).toBe(1);

    f.dropConnections();
    await vi.waitFor(() => expect(c!.connected).toBe(false));
    const fresh = await manager.getClient('C:\\Work\\App');
    clients.push(fresh!);
    expect(fresh).not.toBe(c);
    expect(fresh?.connected).toBe(true);
    expect(f.connections).toBe(2);
    expect(other.connections).toBe(0);
  });

  it('callers asking for one folder at once share one connection', async () => {
    const f = await fake();
    const manager = new BridgeManager();
    manager.bridges = [{ port: f.port, workspacePath: '/work/a' }];
    const [x, y] = await Promise.all([manager.getClient('/work/a'), manager.getClient('/work/a')]);
    clients.push(x!);
    expect(x).not.toBeNull();
    expect(y).toBe(x);
    expect(f.connections).toBe(1);
  });

  it('gives none for an empty list without discovering, and when the connect fails', async () => {
    announce('a.json', { port: 1, workspacePath: '/w' });
    const manager = new BridgeManager();
    expect(await manager.getClient('/w')).toBeNull();
    expect(shell.calls).toEqual([]);
    manager.bridges = [{ port: await deadPort(), workspacePath: '/w' }];
    expect(await manager.getClient('/w')).toBeNull();
  });
});

describe('the provider service through the bridges', () => {
  it('streams the bridge chunks; the stream callback is removed only while it is still the current one', async () => {
    const f = await fake({ workspacePath: '/work/projekt' });
    announce('a.json', { port: f.port, workspacePath: '/work/projekt' });
    f.script({ chunks: ['Aus ', 'dem ', 'Editor'], response: '' });
    const manager = new BridgeManager();
    const service = new ProviderService({ sleep: async () => {} });
    service.setEditorBridgeAccess(editorBridgeAccess(manager));
    service.loadConnections([{ providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6' } as never]);
    const tokens: string[] = [];
    const done = await new Promise((resolve, reject) =>
      service.stream('claude', [{ role: 'user', content: 'Hallo' }], { onToken: (t) => tokens.push(t), onDone: resolve, onError: reject }),
    );
    expect(tokens).toEqual(['Aus ', 'dem ', 'Editor']);
    expect(done).toEqual({ content: 'Aus dem Editor', model: 'claude-sonnet-4-6', provider: 'claude' });
    expect(f.received.at(-1)).toMatchObject({ type: 'claude_chat', payload: { message: 'Hallo', model: 'claude-sonnet-4-6' } });

    const access = editorBridgeAccess(manager);
    const client = (await access.getClient('/work/projekt'))!;
    clients.push((await manager.getClient('/work/projekt'))!);
    const first: string[] = [];
    const second: string[] = [];
    const stopFirst = client.onStream((m) => first.push(m.chunk!));
    client.onStream((m) => second.push(m.chunk!));
    stopFirst();
    f.script({ chunks: ['noch da'] });
    await client.claudeChat('x', undefined);
    expect(second).toEqual(['noch da']);
    expect(first).toEqual([]);
    await settle();
  });
});
