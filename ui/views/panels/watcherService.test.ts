// The watcher on the real back end (command host) with the manual clock: real
// git repositories and log files in a temporary HOME, real listeners, a
// recording hub store and the maker's fake on loopback as the relay.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { debugLog } from '../../services/logger';
import { REDACTED } from '../../base/redact';
import { ManualClock } from '../../base/testing/manualClock';
import { useHubStore } from '../../services/hub/hubStore';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetProcessStore, useProcessStore, type ProcessEntry } from '../../services/panels/processStore';
import { alertText, WatcherService, type WatcherFinding } from './watcherService';

const LISTENER = join(REPO_ROOT, 'tests', 'fakes', 'port_listener.py');
const SECRET = 'sk-live0123456789abcdefghijXYZ';

let host: CommandHost;
let fake: MakerFake;
let clock: ManualClock;
let watcher: WatcherService;
let logs: string[];
let posted: Array<[string, string]>;
let commands: string[];
let n = 0;
const children: ChildProcess[] = [];

beforeAll(async () => {
  host = await startCommandHost();
  fake = await startMakerFake();
  writeFileSync(`${host.home}/.gitconfig`, '[user]\n\tname = Morvik Test\n\temail = test@morvik.invalid\n');
}, 30000);
afterAll(async () => {
  for (const c of children) c.kill('SIGKILL');
  await fake.stop();
  await host.stop();
});

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  watcher = new WatcherService();
  fake.reset();
  commands = [];
  setTransport((cmd, args) => {
    if (cmd === 'execute_command') commands.push(String((args as { command: string }).command));
    return host.transport(cmd, args);
  });
  logs = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => {
      if (category === 'watcher') logs.push(level === 'info' ? message : `${level.toUpperCase()} ${message}`);
    });
  }
  posted = [];
  useHubStore.setState({
    connected: true,
    channels: [
      { id: '1', name: 'Allgemein' },
      { id: '2', name: 'Backend-DEV' },
      { id: '3', name: 'development' },
    ],
    sendMessage: async (id, text) => void posted.push([id, text]),
  });
  setSettingOverrides({ SERVER_BASE_URL: fake.url, SHARED_API_TOKEN: FAKE_TOKENS.sharedToken, WATCHED_LOG_FILES: '/nirgends/leer.log' });
});
afterEach(() => {
  watcher.stop();
  setClock(null);
  setTransport(host.transport);
  vi.restoreAllMocks();
  resetSettingOverrides();
  resetWorkspaceStore();
  resetProcessStore();
  useHubStore.setState({ connected: false, channels: [] });
});

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, { cwd, encoding: 'utf8', env: { PATH: process.env.PATH ?? '', HOME: host.home } });

function repo(): string {
  const dir = `${host.home}/repo ${++n}`;
  mkdirSync(dir);
  git(dir, 'init', '-q');
  writeFileSync(`${dir}/README.md`, 'x\n');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'Anfang');
  return dir;
}

/** Changes the repository so that `git status` lists exactly `count` files. */
function dirty(dir: string, count: number): void {
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '--allow-empty', '-m', 'sauber');
  for (let i = 0; i < count; i++) writeFileSync(`${dir}/neu-${i}.txt`, `${i}\n`);
}

function workspaces(...list: Array<[string, string[]]>): void {
  useWorkspaceStore.setState({
    workspaces: list.map(([name, paths]) => ({ name, type: 'local', local_paths: paths, servers: [], projects: [] }) as unknown as WorkspaceConfig),
  });
}

const relayed = () => fake.requests.filter((r) => r.path === '/api/telegram/send');

describe('watcher: git', () => {
  it('first check records and reports only folders above 10 changes; 12 once, 13 again; a clean folder keeps its count', async () => {
    const shop = repo();
    const api = repo();
    dirty(shop, 12);
    dirty(api, 3);
    workspaces(['web-shop', [shop, `${host.home}/fehlt`]], ['api', [api]]);

    const first = await watcher.runCheck();
    expect(first).toEqual<WatcherFinding[]>([
      {
        type: 'git',
        severity: 'warning',
        message: `Git: 12 ungespeicherte Dateien in web-shop (repo ${n - 1})`,
        detail: 'git status: 12 Dateien geaendert aber nicht committed',
      },
    ]);
    expect(logs).toEqual(['Alert in Hub-Channel "Backend-DEV" gepostet', 'Check abgeschlossen: 1 Ergebnisse, 1 Probleme']);
    // warnings only: the hub, not the relay
    expect(posted.map(([id]) => id)).toEqual(['2']);
    expect(posted[0][1].split('\n').slice(1)).toEqual([
      ' 1 Warnungen',
      '',
      `🟡 Git: 12 ungespeicherte Dateien in web-shop (repo ${n - 1})`,
      '   git status: 12 Dateien geaendert aber nicht committed',
    ]);
    expect(relayed()).toEqual([]);

    expect(await watcher.runCheck()).toEqual([]);
    writeFileSync(`${shop}/noch-eine.txt`, 'x');
    expect((await watcher.runCheck()).map((f) => f.message)).toEqual([`Git: 13 ungespeicherte Dateien in web-shop (repo ${n - 1})`]);
    // clean, then the same 13 files again: the count recorded before the clean state stands
    git(shop, 'stash', '-u', '-q');
    expect(await watcher.runCheck()).toEqual([]);
    git(shop, 'stash', 'pop', '-q');
    expect(await watcher.runCheck()).toEqual([]);
    expect(posted).toHaveLength(2);
  }, 30000);

  it('a new commit is an info finding that is returned and never reported', async () => {
    const dir = repo();
    workspaces(['web', [dir]]);
    expect(await watcher.runCheck()).toEqual([]);
    writeFileSync(`${dir}/a.txt`, 'a');
    git(dir, 'add', '-A');
    git(dir, 'commit', '-q', '-m', 'Zweiter Stand');
    const hash = git(dir, 'rev-parse', '--short', 'HEAD').trim();
    expect(await watcher.runCheck()).toEqual([{ type: 'git', severity: 'info', message: 'Git: Neue Commits in web', detail: `${hash} Zweiter Stand` }]);
    expect(logs.at(-1)).toBe('Check abgeschlossen: 1 Ergebnisse, 0 Probleme');
    expect(posted).toEqual([]);
    expect(relayed()).toEqual([]);
    // the git lines ran in the folder, quoted
    expect(commands.every((c) => c.startsWith(`cd -- '${dir}' && {`))).toBe(true);
  }, 30000);
});

describe('watcher: log files', () => {
  it('three new lines with one Traceback give one error finding, reported redacted to hub and relay; a rotated file gives none', async () => {
    const dir = `${host.home}/.morvik/logs`;
    mkdirSync(dir, { recursive: true });
    const log = `${dir}/watcher.log`;
    const empty = `${dir}/telegram_checker.log`;
    writeFileSync(log, 'start\nINFO bereit\n\nINFO warte\n');
    writeFileSync(empty, '');
    setSettingOverrides({ WATCHED_LOG_FILES: `${empty}\n${log}\n${dir}/fehlt.log` });

    expect(await watcher.runCheck()).toEqual([]);
    const traceback = `Traceback (most recent call last): token=${SECRET}`;
    appendFileSync(log, `INFO weiter\n${traceback}\nINFO ende\n`);
    const findings = await watcher.runCheck();
    expect(findings).toEqual([
      { type: 'log', severity: 'error', message: 'Fehler in watcher.log: 1 neue Fehler', detail: traceback },
    ]);

    expect(relayed()).toHaveLength(1);
    const request = relayed()[0];
    expect(request.headers['x-api-token']).toBe(FAKE_TOKENS.sharedToken);
    expect(request.headers['content-type']).toBe('application/json');
    const message: string = request.body.message;
    expect(request.body.bot).toBe('claude');
    expect(message.startsWith('Desktop Monitor Alert:\nDesktop Monitor — ')).toBe(true);
    expect(message.split('\n').slice(2)).toEqual([
      '1 Fehler',
      '',
      '🔴 Fehler in watcher.log: 1 neue Fehler',
      `   Traceback (most recent call last): token=${REDACTED}`,
    ]);
    expect(posted).toHaveLength(1);
    expect(posted[0][1]).toBe(message.slice('Desktop Monitor Alert:\n'.length));
    expect(JSON.stringify([fake.requests, posted, logs])).not.toContain(SECRET);

    // rotated: the line seen last is gone
    writeFileSync(log, 'ERROR neu nach Rotation\nCRITICAL auch\n');
    expect(await watcher.runCheck()).toEqual([]);
    appendFileSync(log, 'FAILED danach\nnichts\ncrash hier\n');
    expect(await watcher.runCheck()).toEqual([
      { type: 'log', severity: 'error', message: 'Fehler in watcher.log: 2 neue Fehler', detail: 'FAILED danach\ncrash hier' },
    ]);
  }, 30000);

  it('looks only at the last 50 lines and lists at most three error lines', async () => {
    const log = `${host.home}/lang.log`;
    writeFileSync(log, `${Array.from({ length: 80 }, (_, i) => `zeile ${i}`).join('\n')}\n`);
    setSettingOverrides({ WATCHED_LOG_FILES: log });
    await watcher.runCheck();
    appendFileSync(log, `${['ERROR a', 'ERROR b', 'Exception c', 'ERROR d'].join('\n')}\n`);
    expect(await watcher.runCheck()).toEqual([
      { type: 'log', severity: 'error', message: 'Fehler in lang.log: 4 neue Fehler', detail: 'ERROR a\nERROR b\nException c' },
    ]);
    // the line seen last is older than the last 50: nothing counts as new
    appendFileSync(log, `${Array.from({ length: 50 }, () => 'ERROR alt').join('\n')}\n`);
    expect(await watcher.runCheck()).toEqual([]);
  }, 30000);
});

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = (s.address() as { port: number }).port;
      s.close(() => resolve(p));
    });
  });
}

async function listening(port: number): Promise<void> {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise<boolean>((resolve) => {
      const sock = connect(port, '127.0.0.1');
      sock.once('connect', () => (sock.destroy(), resolve(true)));
      sock.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`port ${port} never answered`);
}

describe('watcher: processes', () => {
  it('a running entry whose listener stopped is an error; entries without a port or not running are not checked', async () => {
    const alive = await freePort();
    const dead = await freePort();
    const child = spawn('python3', [LISTENER, String(alive), '0', '120'], { stdio: 'ignore' });
    children.push(child);
    await listening(alive);
    const base = { command: 'c', projectPath: '/p', output: [], startedAt: 0, maxOutputLines: 200, autoRestart: false };
    const add = (e: Partial<ProcessEntry> & { id: string; name: string; status: ProcessEntry['status'] }) =>
      useProcessStore.getState().addProcess({ ...base, ...e });
    add({ id: 'a', name: 'npm run dev', status: 'running', port: alive });
    add({ id: 'b', name: 'api', status: 'running', port: dead });
    add({ id: 'c', name: 'ohne port', status: 'running' });
    add({ id: 'd', name: 'alt', status: 'stopped', port: dead });
    add({ id: 'e', name: 'kaputt', status: 'running', port: 70000 });

    const findings = await watcher.runCheck();
    expect(findings).toEqual([
      {
        type: 'process',
        severity: 'error',
        message: `Prozess gestoppt: api (Port ${dead})`,
        detail: `"api" laeuft laut Prozess-Store auf Port ${dead}, ist aber nicht mehr erreichbar.`,
      },
    ]);
    expect(commands).toEqual([`ss -Hltn 'sport = :${alive}'`, `ss -Hltn 'sport = :${dead}'`]);
    expect(relayed()).toHaveLength(1);

    child.kill('SIGKILL');
    await new Promise((r) => child.once('exit', r));
    expect((await watcher.runCheck()).map((f) => f.message)).toEqual([
      `Prozess gestoppt: npm run dev (Port ${alive})`,
      `Prozess gestoppt: api (Port ${dead})`,
    ]);
  }, 30000);

  it('skips the relay while SERVER_BASE_URL is empty and the hub while it is disconnected or has no such channel', async () => {
    const dead = await freePort();
    useProcessStore.getState().addProcess({
      id: 'b', name: 'api', command: 'c', projectPath: '/p', status: 'running', port: dead, output: [], startedAt: 0, maxOutputLines: 200, autoRestart: false,
    });
    setSettingOverrides({ SERVER_BASE_URL: '' });
    useHubStore.setState({ connected: false });
    expect(await watcher.runCheck()).toHaveLength(1);
    useHubStore.setState({ connected: true, channels: [{ id: '1', name: 'Allgemein' }] });
    expect(await watcher.runCheck()).toHaveLength(1);
    expect([posted, relayed()]).toEqual([[], []]);
    useHubStore.setState({
      channels: [{ id: '5', name: 'Morvik' }],
      sendMessage: async () => {
        throw new Error('abgelehnt');
      },
    });
    setSettingOverrides({ SERVER_BASE_URL: fake.url });
    fake.script({ status: 500 }, 'POST /api/telegram/send');
    expect(await watcher.runCheck()).toHaveLength(1);
    expect(relayed()).toHaveLength(1);
    expect(logs.slice(-2)).toEqual(['ERROR Hub-Post fehlgeschlagen: abgelehnt', 'Check abgeschlossen: 1 Ergebnisse, 1 Probleme']);
  }, 30000);
});

describe('watcher: timers and switches', () => {
  it('checks 30 s after start and then every 5 minutes; start twice does not double; stop ends it; disabled checks only log', async () => {
    watcher.setEnabled(false);
    watcher.start();
    watcher.start();
    const skipped = () => logs.filter((l) => l === 'Check uebersprungen (Monitor deaktiviert)').length;
    await clock.advanceAsync(29_999);
    expect(skipped()).toBe(0);
    await clock.advanceAsync(1);
    expect(skipped()).toBe(1);
    await clock.advanceAsync(270_000);
    expect(skipped()).toBe(2);
    await clock.advanceAsync(300_000);
    expect(skipped()).toBe(3);
    watcher.stop();
    await clock.advanceAsync(900_000);
    expect(skipped()).toBe(3);
    expect(commands).toEqual([]);
    expect(logs.slice(0, 2)).toEqual(['Monitor deaktiviert', 'WatcherService gestartet (Intervall: 5min)']);
    expect(clock.pending).toBe(0);
  });

  it('disableFor(30) then disableFor(10) re-enables after 10 minutes, once', async () => {
    watcher.disableFor(30);
    watcher.disableFor(10);
    expect(watcher.isEnabled()).toBe(false);
    await clock.advanceAsync(599_999);
    expect(watcher.isEnabled()).toBe(false);
    await clock.advanceAsync(1);
    expect(watcher.isEnabled()).toBe(true);
    await clock.advanceAsync(30 * 60_000);
    expect(logs).toEqual([
      'Monitor fuer 30 Minuten deaktiviert',
      'Monitor fuer 10 Minuten deaktiviert',
      'Monitor automatisch reaktiviert nach 10 Minuten',
    ]);
  });

  it.each([35_792, 43_200])('disableFor(%i), longer than one platform timer, re-enables only after that time', async (minutes) => {
    watcher.disableFor(minutes);
    clock.advance(minutes * 60_000 - 1);
    expect(watcher.isEnabled()).toBe(false);
    clock.advance(1);
    expect(watcher.isEnabled()).toBe(true);
    expect(logs.at(-1)).toBe(`Monitor automatisch reaktiviert nach ${minutes} Minuten`);
    expect(clock.pending).toBe(0);
  });

  it('disableFor a long time, then a short one: the short one wins', async () => {
    watcher.disableFor(43_200);
    clock.advance(30 * 24 * 3_600_000 - 60_000);
    watcher.disableFor(10);
    clock.advance(10 * 60_000 - 1);
    expect(watcher.isEnabled()).toBe(false);
    clock.advance(1);
    expect(watcher.isEnabled()).toBe(true);
    expect(clock.pending).toBe(0);
  });

  it('disableUntilMorning re-enables at 08:00 local time of the next day, also after stop', async () => {
    const tz = process.env.TZ;
    process.env.TZ = 'Europe/Vienna';
    try {
      clock.set('2026-12-01T22:30:00.000Z'); // 23:30 in Vienna
      watcher.start();
      watcher.disableUntilMorning();
      watcher.stop();
      expect(logs.at(-1)).toBe('Monitor deaktiviert bis 08:00:00');
      await clock.advanceAsync(Date.parse('2026-12-02T07:00:00.000Z') - clock.now() - 1);
      expect(watcher.isEnabled()).toBe(false);
      await clock.advanceAsync(1);
      expect(watcher.isEnabled()).toBe(true);
      expect(logs.at(-1)).toBe('Monitor automatisch reaktiviert (morgen 08:00)');
    } finally {
      if (tz === undefined) delete process.env.TZ;
      else process.env.TZ = tz;
    }
  });

  it('words the alert: counts, marks, details cut at 120 characters, "de-AT" time', () => {
    const tz = process.env.TZ;
    process.env.TZ = 'Europe/Vienna';
    try {
      const text = alertText(
        [
          { type: 'log', severity: 'error', message: 'Fehler in a.log: 1 neue Fehler', detail: 'x'.repeat(130) },
          { type: 'git', severity: 'warning', message: 'Git: 11 ungespeicherte Dateien in w (r)' },
          { type: 'process', severity: 'error', message: 'Prozess gestoppt: p (Port 1)', detail: 'd' },
        ],
        Date.parse('2026-12-01T10:00:00.000Z'),
      );
      expect(text.split('\n')).toEqual([
        'Desktop Monitor — 11:00:00',
        '2 Fehler 1 Warnungen',
        '',
        '🔴 Fehler in a.log: 1 neue Fehler',
        `   ${'x'.repeat(120)}`,
        '🟡 Git: 11 ungespeicherte Dateien in w (r)',
        '🔴 Prozess gestoppt: p (Port 1)',
        '   d',
      ]);
    } finally {
      if (tz === undefined) delete process.env.TZ;
      else process.env.TZ = tz;
    }
  });
});
