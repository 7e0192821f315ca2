// The process panel on the real back end (command host) in temporary folders:
// commands that end, fail or outlive a shortened start time-out, stopping by
// port (only the exact port), ports that run no command, restart, and the
// layout of the list; a rejected call through an in-memory double.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetActivityStore } from '../../services/chat/activityStore';
import { setTransport } from '../../platform';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { BACKGROUND_NOTE, setProcessStartTimeout } from './processActions';
import ProcessPanel from './ProcessPanel';
import { resetProcessStore, useProcessStore, type ProcessEntry } from '../../services/panels/processStore';

const LISTENER = join(REPO_ROOT, 'tests', 'fakes', 'port_listener.py');

let host: CommandHost;
let n = 0;
const children: ChildProcess[] = [];

beforeAll(async () => {
  host = await startCommandHost();
}, 30000);
afterAll(async () => {
  for (const c of children) c.kill('SIGKILL');
  await host.stop();
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(host.transport);
  setProcessStartTimeout(null);
  resetProcessStore();
  resetActivityStore();
  resetWorkspaceStore();
});

function makeFolder(): string {
  const dir = `${host.home}/proj ${++n}`;
  mkdirSync(dir);
  return dir;
}

function openOn(folder: string | null): void {
  const ws = {
    name: 'Test',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: folder ? [{ id: 'p1', name: 'p', location: { type: 'local', path: folder }, knowledge_generated: false }] : [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  } as unknown as WorkspaceConfig;
  useWorkspaceStore.setState({ activeWorkspace: ws });
  render(<ProcessPanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const click = (el: HTMLElement | null) => act(() => fireEvent.click(el!));
const buttonIn = (scope: HTMLElement | Document, text: string) =>
  ([...scope.querySelectorAll('button')] as HTMLElement[]).find((b) => b.textContent === text) ?? null;
const entries = () => useProcessStore.getState().processes;

/** Types a command (and a port) into the form and starts it with Enter. */
function startTyped(command: string, port = ''): void {
  if (!q('.process-new')) click(q('button[title="Neuer Prozess"]'));
  act(() => {
    fireEvent.change(q('.process-custom input[type="text"]')!, { target: { value: command } });
    fireEvent.change(q('.process-custom input[type="number"]')!, { target: { value: port } });
  });
  act(() => {
    fireEvent.keyDown(q('.process-custom input[type="text"]')!, { key: 'Enter' });
  });
}

const settled = (count = 1) =>
  waitFor(() => expect(entries().filter((p) => p.status !== 'starting')).toHaveLength(count), { timeout: 15000 });

async function freePort(filter: (p: number) => boolean = () => true): Promise<number> {
  for (;;) {
    const port = await new Promise<number>((resolve, reject) => {
      const s = createServer();
      s.once('error', reject);
      s.listen(0, '127.0.0.1', () => {
        const p = (s.address() as { port: number }).port;
        s.close(() => resolve(p));
      });
    });
    if (filter(port)) return port;
  }
}

/** Whether a port free for binding; lets two ports of the same digits be picked. */
function bindable(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const s = createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

function answers(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const sock = connect(port, '127.0.0.1');
    sock.once('connect', () => {
      sock.destroy();
      resolve(true);
    });
    sock.once('error', () => resolve(false));
  });
}

async function until(check: () => Promise<boolean>, what: string, timeout = 10000): Promise<void> {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('process panel: starting', () => {
  it('a command that ends with 0 is "stopped" with one chunk; exit 3 is "error"; both run in the folder', async () => {
    const folder = makeFolder();
    openOn(folder);
    startTyped('pwd; echo fertig >&2');
    expect(q('.process-new')).toBeNull();
    expect(entries()[0]).toMatchObject({ name: 'pwd; echo fertig', status: 'starting', projectPath: folder, maxOutputLines: 200, autoRestart: false });
    expect(entries()[0].id).toMatch(/^proc-\d+-[0-9a-z]{3}$/);
    expect(entries()[0].port).toBeUndefined();
    await settled();
    expect(entries()[0]).toMatchObject({ status: 'stopped', output: [`${folder}\nfertig`] });

    startTyped('echo kaputt; exit 3');
    await settled(2);
    expect(entries()[1]).toMatchObject({ status: 'error', output: ['kaputt'] });
    expect(all('.process-item').map((r) => r.dataset.status)).toEqual(['stopped', 'error']);
    // not running: restart and remove offered, no stop
    const row = all('.process-item')[1];
    expect([...row.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Neu starten', 'Entfernen']);
  }, 30000);

  it('a rejected call gives "error" with the text as only output', async () => {
    setTransport(async (cmd) => {
      if (cmd === 'execute_command') throw 'Befehl konnte nicht gestartet werden: kaputt';
      return null;
    });
    openOn('/nirgends');
    startTyped('npm run dev', '5173');
    await settled();
    expect(entries()[0]).toMatchObject({ status: 'error', output: ['Befehl konnte nicht gestartet werden: kaputt'], port: 5173 });
  });

  it('a server that outlives the start time-out is "running" with the time-out text and the background note', async () => {
    setProcessStartTimeout(1500);
    const folder = makeFolder();
    const port = await freePort();
    openOn(folder);
    startTyped(`python3 ${LISTENER} ${port} 0 120`, String(port));
    await settled();
    expect(entries()[0]).toMatchObject({ status: 'running', port, output: ['Befehl Timeout ueberschritten', BACKGROUND_NOTE] });
    // the program goes on after the time-out (on a loaded machine its start alone can take seconds)
    await until(() => answers(port), 'the server', 40000);
    expect(q('.process-port')?.textContent).toBe(`:${port}`);
    expect(buttonIn(q('.process-item')!, 'Stoppen')).not.toBeNull();
    // the row opens on click and shows the last chunks
    click(q('.process-item-header'));
    expect(q('.process-output')?.textContent).toBe(`Befehl Timeout ueberschritten\n${BACKGROUND_NOTE}`);
    await click(buttonIn(q('.process-item')!, 'Stoppen'));
    await waitFor(() => expect(entries()[0].status).toBe('stopped'));
    await until(async () => !(await answers(port)), 'the listener to end');
  }, 90000);
});

describe('process panel: stopping', () => {
  it('ends the listener on its port and leaves one on a port that starts with the same digits', async () => {
    setProcessStartTimeout(1500);
    // a port P and P*10+1 (3000 and 30001 in form), both free
    let port = 0;
    do port = 1024 + Math.floor(Math.random() * (6553 - 1024));
    while (!(await bindable(port)) || !(await bindable(port * 10 + 1)));
    const other = port * 10 + 1;
    const bystander = spawn('python3', [LISTENER, String(other), '0', '120'], { stdio: 'ignore' });
    children.push(bystander);
    await until(() => answers(other), 'the bystander');

    const folder = makeFolder();
    openOn(folder);
    startTyped(`python3 ${LISTENER} ${port} 0 120`, String(port));
    await settled();
    expect(entries()[0].status).toBe('running');
    await until(() => answers(port), 'the server');

    await click(buttonIn(q('.process-item')!, 'Stoppen'));
    await waitFor(() => expect(entries()[0].status).toBe('stopped'));
    await until(async () => !(await answers(port)), 'the server to end');
    expect(await answers(other)).toBe(true);
    expect(bystander.exitCode).toBeNull();
  }, 30000);

  it.each<[string, Partial<ProcessEntry>]>([
    ['without a port', {}],
    ['with port 0', { port: 0 }],
    ['with port 65536', { port: 65536 }],
    ['with port 80.5', { port: 80.5 }],
    ['with port -1', { port: -1 }],
  ])('an entry %s runs no command and is only marked "stopped"', async (_name, fields) => {
    const calls: string[] = [];
    setTransport(async (cmd) => {
      calls.push(cmd);
      return null;
    });
    openOn('/p');
    useProcessStore.getState().addProcess({
      id: 'x',
      name: 'srv',
      command: 'srv',
      projectPath: '/p',
      status: 'running',
      output: [],
      startedAt: 0,
      maxOutputLines: 200,
      autoRestart: false,
      ...fields,
    });
    await click(await waitFor(() => buttonIn(q('.process-item')!, 'Stoppen')!));
    await waitFor(() => expect(entries()[0].status).toBe('stopped'));
    expect(calls).not.toContain('execute_command');
  });

  it('a stop line that cannot be run removes the entry', async () => {
    setTransport(async () => {
      throw 'kein Prozess-Runner';
    });
    openOn('/p');
    useProcessStore.getState().addProcess({
      id: 'x', name: 'srv', command: 'srv', projectPath: '/p', status: 'running', output: [], startedAt: 0, maxOutputLines: 200, autoRestart: false, port: 4000,
    });
    await click(await waitFor(() => buttonIn(q('.process-item')!, 'Stoppen')!));
    await waitFor(() => expect(entries()).toEqual([]));
  });

  it('restart leaves the old entry stopped and adds a new one with the same command and port', async () => {
    const folder = makeFolder();
    openOn(folder);
    startTyped('echo eins; exit 1', '4711');
    await settled();
    await click(buttonIn(q('.process-item')!, 'Neu starten'));
    await settled(2);
    const [old, fresh] = entries();
    expect(old).toMatchObject({ status: 'stopped', output: ['eins'] });
    expect(fresh).toMatchObject({ command: 'echo eins; exit 1', port: 4711, status: 'error', output: ['eins'], projectPath: folder });
    expect(fresh.id).not.toBe(old.id);
  }, 30000);
});

describe('process panel: layout', () => {
  it('shows only the entries of the project folder, the empty text, the uptime, and one open row', async () => {
    const clock = new ManualClock();
    setClock(clock);
    const base = { command: 'c', output: ['a', 'b'], maxOutputLines: 200, autoRestart: false, status: 'stopped' as const };
    const add = (id: string, path: string, startedAt: number, port?: number) =>
      useProcessStore.getState().addProcess({ ...base, id, name: id, projectPath: path, startedAt, ...(port ? { port } : {}) });
    openOn('/home/u/app');
    expect(q('.process-empty')?.textContent).toBe('Keine laufenden Prozesse');
    click(q('button[title="Neuer Prozess"]'));
    expect(q('.process-empty')).toBeNull();
    expect(all('.process-quick-btn').map((b) => b.textContent)).toEqual([
      'npm run dev',
      'npm start',
      'python3 manage.py runserver',
      'cargo run',
      'go run .',
    ]);
    expect((q('.process-custom button') as HTMLButtonElement).disabled).toBe(true);
    expect((q('.process-custom input[type="number"]') as HTMLInputElement).style.width).toBe('70px');
    click(q('button[title="Neuer Prozess"]'));
    act(() => {
      add('eins', '/home/u/app', clock.now() - 3_725_000, 3000);
      add('zwei', '/home/u/app2', clock.now());
      add('drei', '/home/u/app', clock.now() - 42_000);
    });
    expect(all('.process-name').map((e) => e.textContent)).toEqual(['eins', 'drei']);
    expect(all('.process-time').map((e) => e.textContent)).toEqual(['1h 2m', '42s']);
    expect(all('.process-port').map((e) => e.textContent)).toEqual([':3000']);
    click(all('.process-item-header')[0]);
    click(all('.process-item-header')[1]);
    expect(all('.process-output').map((e) => e.textContent)).toEqual(['a\nb']);
    expect(q('.process-item.open .process-name')?.textContent).toBe('drei');
    await click(buttonIn(all('.process-item')[1], 'Entfernen'));
    expect(entries().map((p) => p.id)).toEqual(['eins', 'zwei']);
  });

  it('shows the last 30 chunks of an open row', () => {
    openOn('/p');
    act(() =>
      useProcessStore.getState().addProcess({
        id: 'x', name: 'x', command: 'x', projectPath: '/p', status: 'stopped', startedAt: 0, maxOutputLines: 200, autoRestart: false,
        output: Array.from({ length: 40 }, (_, i) => `z${i + 1}`),
      }),
    );
    click(q('.process-item-header'));
    const lines = q('.process-output')!.textContent!.split('\n');
    expect([lines.length, lines[0], lines[29]]).toEqual([30, 'z11', 'z40']);
  });

  it('refuses a port field that is no whole number from 1 to 65535 and starts nothing; no folder starts nothing', async () => {
    const calls: string[] = [];
    setTransport(async (cmd) => {
      calls.push(cmd);
      return { stdout: '', stderr: '', exit_code: 0, timed_out: false };
    });
    openOn('/p');
    for (const bad of ['0', '65536', '1.5', '-3']) {
      startTyped('npm start', bad);
      expect(q('[role="alert"]')?.textContent).toBe(`Ungueltiger Port: ${bad} (erlaubt ist eine ganze Zahl von 1 bis 65535)`);
    }
    expect(entries()).toEqual([]);
    cleanup();
    openOn(null);
    click(q('button[title="Neuer Prozess"]'));
    expect(all('.process-quick-btn').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    startTyped('npm start');
    expect(entries()).toEqual([]);
    expect(calls).toEqual([]);
  });
});
