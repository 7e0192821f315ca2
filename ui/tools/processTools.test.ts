// process_manage through executeTool on the real back end (command host), with
// real processes: copies of sleep under unique names, a listener and a client
// on 127.0.0.1. Every test ends what it started.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../platform';
import type { CommandHost } from '../platform/testing/commandHost';
import { resetProcessStore, useProcessStore } from '../services/panels/processStore';
import { REPO_ROOT } from '../platform/testing/commandHost';
import { NO_PROCESSES, noProcessNamed } from './arms/processManage';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

const LISTENER = join(REPO_ROOT, 'tests', 'fakes', 'port_listener.py');
/** Above the largest pid Linux can hand out. */
const NO_SUCH_PID = 4_194_305;

let host: CommandHost;
let binDir: string;
let commands: string[];
const children = new Set<ChildProcess>();

beforeAll(async () => {
  binDir = realpathSync(mkdtempSync(join(tmpdir(), 'mvk-bin-')));
  host = await startToolHost({ PATH: `${binDir}:${SYSTEM_PATH}` });
  record();
}, 60000);
afterAll(async () => {
  await host?.stop();
});
afterEach(async () => {
  record();
  resetProcessStore();
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  await Promise.all([...children].map(ended));
  children.clear();
});

/** Sends every call to the host and notes the command lines. */
function record(): void {
  commands = [];
  setTransport(async (cmd, args) => {
    if (cmd === 'execute_command') commands.push(String((args as { command?: string }).command));
    return host.transport(cmd, args);
  });
}

const letters = () => Array.from({ length: 8 }, () => 'abcdefghijklmnopqrstuvwxy'[Math.floor(Math.random() * 25)]).join('');

/** A copy of sleep under a new name of `length` characters (at most 15), on the host's PATH. */
function sleeper(length = 11): string {
  let name = `mvk${letters()}${letters()}`.slice(0, length);
  while (name.length < length) name += 'a';
  const file = join(binDir, name);
  copyFileSync('/bin/sleep', file);
  chmodSync(file, 0o755);
  return name;
}

function start(program: string, args: string[]): ChildProcess {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  children.add(child);
  return child;
}

const ended = (c: ChildProcess): Promise<void> =>
  c.exitCode !== null || c.signalCode !== null ? Promise.resolve() : new Promise((done) => c.once('exit', () => done()));

const alive = (c: ChildProcess): boolean => c.exitCode === null && c.signalCode === null;

/** Starts a copy of sleep and waits until the process table shows it under its name. */
async function startSleeper(name = sleeper()): Promise<{ name: string; child: ChildProcess }> {
  const child = start(join(binDir, name), ['300']);
  await waitUntil(async () => (await runTool('process_manage', { action: 'list', name })).output.includes(` ${name} `));
  return { name, child };
}

async function waitUntil(check: () => boolean | Promise<boolean>, timeoutMs = 30000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

/** Starts a program and waits for its first line of output. */
async function startAndWait(program: string, args: string[], line: string): Promise<ChildProcess> {
  const child = start(program, args);
  await new Promise<void>((resolve, reject) => {
    let seen = '';
    child.stdout!.on('data', (d) => {
      seen += String(d);
      if (seen.includes(line)) resolve();
    });
    child.once('exit', () => reject(new Error(`${program} ended before "${line}"`)));
  });
  return child;
}

/** A listener on 127.0.0.1 that keeps its connections, and a client connected to it from an ephemeral port. */
async function listenerWithClient(): Promise<{ port: number; listener: ChildProcess; client: ChildProcess }> {
  const port = await freePort();
  const listener = await startAndWait('python3', [LISTENER, String(port), '0', '120', 'keep'], 'listening');
  const client = await startAndWait(
    'python3',
    ['-c', `import socket,time\ns=socket.create_connection(("127.0.0.1",${port}))\nprint("connected",flush=True)\ntime.sleep(120)`],
    'connected',
  );
  return { port, listener, client };
}

describe('process_manage list', () => {
  it('finds a process by a prefix of its name in any case, not by another prefix', async () => {
    const { name, child } = await startSleeper();
    const found = await runTool('process_manage', { action: 'list', name: name.slice(0, 7).toUpperCase() });
    expect(found.isError).toBe(false);
    const lines = found.output.split('\n');
    expect(lines[0]).toMatch(/PID S NAME\s+COMMAND/);
    expect(lines.some((l) => l.trim().startsWith(`${child.pid} S ${name} `) && l.endsWith(`${name} 300`))).toBe(true);

    const other = await runTool('process_manage', { action: 'list', name: `${name.slice(0, 6)}z` });
    expect(other.output).not.toContain(name);
    const all = await runTool('process_manage', { action: 'list' });
    expect(all.output).toContain(` ${name} `);
  });

  it('answers that nothing was found when no name begins so', async () => {
    expect(await runTool('process_manage', { action: 'list', name: 'mvkzzzzzzzz' })).toMatchObject({ output: NO_PROCESSES, isError: false });
  });
});

describe('process_manage kill', () => {
  it('ends a process by its pid', async () => {
    const { child } = await startSleeper();
    expect(await runTool('process_manage', { action: 'kill', pid: child.pid })).toMatchObject({ output: `Prozess beendet: ${child.pid}`, isError: false });
    await ended(child);
  });

  it('ends every process bearing the name; a longer name is compared by its first 15 characters', async () => {
    const name = sleeper(15);
    const a = await startSleeper(name);
    const b = await startSleeper(name);
    const given = `${name}-und-mehr`;
    expect(await runTool('process_manage', { action: 'kill', name: given })).toMatchObject({ output: `Prozess beendet: ${given}`, isError: false });
    await Promise.all([ended(a.child), ended(b.child)]);
  });

  it('with both a pid and a name ends the pid and answers with the name', async () => {
    const target = await startSleeper();
    const bystander = await startSleeper();
    const result = await runTool('process_manage', { action: 'kill', pid: String(target.child.pid), name: bystander.name });
    expect(result).toMatchObject({ output: `Prozess beendet: ${bystander.name}`, isError: false });
    await ended(target.child);
    expect(alive(bystander.child)).toBe(true);
  });

  it.each([
    ['a pid nothing has', { pid: NO_SUCH_PID }, /^Fehler: .*No such process/],
    ['a name nothing bears', { name: 'mvkzzzzzzzz' }, new RegExp(`^${noProcessNamed('mvkzzzzzzzz')}$`)],
  ])('%s gives a "Fehler: " output, not a failure', async (_, input, expected) => {
    const result = await runTool('process_manage', { action: 'kill', ...input });
    expect(result.isError).toBe(false);
    expect(result.output).toMatch(expected);
  });
});

describe('refused before anything runs', () => {
  it.each([
    ['kill', { pid: 0 }, 'name oder pid erforderlich'],
    ['kill', { pid: -1 }, 'name oder pid erforderlich'],
    ['kill', { pid: '1; id' }, 'name oder pid erforderlich'],
    ['kill', { pid: 1.5, name: 'sleep' }, 'name oder pid erforderlich'],
    ['kill', {}, 'name oder pid erforderlich'],
    ['port_check', { port: 0 }, 'port erforderlich'],
    ['port_check', { port: 70000 }, 'port erforderlich'],
    ['port_kill', { port: '80; id' }, 'port erforderlich'],
    ['port_kill', {}, 'port erforderlich'],
    ['stop_server', { port: 70000, name: 'sleep' }, 'port erforderlich'],
    ['stop_server', { port: '80; id' }, 'port erforderlich'],
    ['stop_server', {}, 'name oder port erforderlich'],
    ['start_server', { path: '/tmp' }, 'command erforderlich'],
    ['reboot', {}, 'Unbekannte process_manage Aktion: reboot'],
  ])('%s %j', async (action, input, message) => {
    expect(await runTool('process_manage', { action, ...input })).toMatchObject({ output: `Fehler: ${message}`, isError: true });
    // the failure's error screenshots aside
    expect(commands.filter((c) => !c.includes('tool-errors'))).toEqual([]);
  });
});

describe('process_manage ports', () => {
  it('port_check tells a used port with its sockets and a free one', async () => {
    const { port, listener } = await listenerWithClient();
    const used = await runTool('process_manage', { action: 'port_check', port });
    expect(used.output.startsWith(`Port ${port} belegt:\n`)).toBe(true);
    expect(used.output).toContain(`127.0.0.1:${port}`);
    expect(used.output).toContain(`pid=${listener.pid}`);
    const free = await freePort();
    expect(await runTool('process_manage', { action: 'port_check', port: String(free) })).toMatchObject({ output: `Port ${free} frei`, isError: false });
  });

  it.each([
    ['port_kill', `Port {port} freigegeben`],
    ['stop_server', 'Server gestoppt'],
  ])('%s ends the listener, not the client connected to it', async (action, answer) => {
    const { port, listener, client } = await listenerWithClient();
    expect(await runTool('process_manage', { action, port })).toMatchObject({ output: answer.replace('{port}', String(port)), isError: false });
    await ended(listener);
    expect(alive(client)).toBe(true);
    expect((await runTool('process_manage', { action: 'port_check', port })).output).not.toContain(`pid=${client.pid}`);
  });

  it('stop_server by name ends the program; a name nothing bears gives a "Fehler: " output', async () => {
    const { name, child } = await startSleeper();
    expect(await runTool('process_manage', { action: 'stop_server', name })).toMatchObject({ output: 'Server gestoppt', isError: false });
    await ended(child);
    expect(await runTool('process_manage', { action: 'stop_server', name })).toMatchObject({ output: noProcessNamed(name), isError: false });
  });
});

describe('process_manage start_server', () => {
  it('returns at once and runs the command in the folder', async () => {
    const name = sleeper();
    const dir = mkdtempSync(join(host.home, 'server dir-'));
    const command = `pwd > where.txt; exec ${name} 300`;
    expect(await runTool('process_manage', { action: 'start_server', command, path: dir })).toMatchObject({
      output: `Server gestartet: ${command}\n`,
      isError: false,
    });
    await waitUntil(() => existsSync(join(dir, 'where.txt')) && readFileSync(join(dir, 'where.txt'), 'utf8') === `${dir}\n`).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(commands)} ${existsSync(join(dir, 'where.txt')) ? readFileSync(join(dir, 'where.txt'), 'utf8') : 'none'}`);
    });
    await waitUntil(async () => (await runTool('process_manage', { action: 'list', name })).output.includes(` ${name} `));
    expect((await runTool('process_manage', { action: 'kill', name })).output).toBe(`Prozess beendet: ${name}`);
    await waitUntil(async () => (await runTool('process_manage', { action: 'list', name })).output === NO_PROCESSES);
  });

  it('fails when the folder cannot be entered, and starts nothing', async () => {
    const name = sleeper();
    const result = await runTool('process_manage', { action: 'start_server', command: `${name} 300`, path: join(host.home, 'fehlt') });
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: Start fehlgeschlagen: .*fehlt/);
    expect((await runTool('process_manage', { action: 'list', name })).output).toBe(NO_PROCESSES);
    expect(useProcessStore.getState().processes).toEqual([]);
  });

  it('adds the process record, and stop_server by its name ends it and marks the record stopped', async () => {
    const name = sleeper();
    const command = `${name} 300`;
    await runTool('process_manage', { action: 'start_server', command });
    const [entry] = useProcessStore.getState().processes;
    expect(entry).toMatchObject({ name: command, command, projectPath: '', status: 'running' });
    expect(entry.id).toMatch(/^agent-proc-\d+$/);
    await waitUntil(async () => (await runTool('process_manage', { action: 'list', name })).output.includes(` ${name} `));

    expect((await runTool('process_manage', { action: 'stop_server', name })).output).toBe('Server gestoppt');
    expect(useProcessStore.getState().processes[0].status).toBe('stopped');
    await waitUntil(async () => (await runTool('process_manage', { action: 'list', name })).output === NO_PROCESSES);
  });
});
