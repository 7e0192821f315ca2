// The terminal panel over a recording transport that plays the back end's
// shells (one local shell, one remote shell per server), with the shells'
// events fed through the bridge and the pauses on the manual clock. What the
// widget is given is read from the real widget's write, clear and reset.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { deliver } from '../../platform/bridge';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import TerminalPanel, { TERMINAL_OUTPUT_EVENT } from './TerminalPanel';
import { useSshStore } from '../../services/panels/sshStore';

const GREY = (t: string) => `\x1b[90m${t}\x1b[0m`;
const RED = (t: string) => `\x1b[31m${t}\x1b[0m`;

let clock: ManualClock;
let calls: Array<[string, any]>;
let widget: string[];
let backend: Backend;

/** The back end's shells as the transport sees them. */
class Backend {
  local = false;
  remote = new Set<string>();
  /** A text to reject the next spawn_shell with. */
  spawnFailure: string | null = null;
  /** Whether kill_shell announces the end at once (else the test does). */
  exitOnKill = true;

  handle(cmd: string, args: any): unknown {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'spawn_shell':
        if (this.spawnFailure) throw new Error(this.spawnFailure);
        if (this.local) throw new Error('Shell laeuft bereits');
        this.local = true;
        return null;
      case 'kill_shell':
        if (!this.local) throw new Error('Keine laufende Shell');
        if (this.exitOnKill) queueMicrotask(() => this.endLocal(null));
        return null;
      case 'write_shell_stdin':
        if (!this.local) throw new Error('Keine aktive Shell');
        return null;
      case 'ssh_spawn_shell':
        if (this.remote.has(args.serverId)) throw new Error('SSH Shell laeuft bereits fuer diesen Server');
        this.remote.add(args.serverId);
        return null;
      case 'ssh_kill_shell':
        this.remote.delete(args.serverId);
        return null;
      case 'ssh_write_shell_stdin':
      case 'ack_shell_output':
        return null;
      default:
        throw new Error(`unexpected call ${cmd}`);
    }
  }

  endLocal(code: number | null): void {
    this.local = false;
    deliver([['shell:exit', code]]);
  }
}

const workspace = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'hybrid',
  local_paths: [],
  servers: [
    { id: 'srv-a', name: 'Alpha', host: '127.0.0.1', user: 'u', paths: [] },
    { id: 'srv-b', name: 'Beta', host: '127.0.0.1', user: 'u', paths: [] },
  ],
  projects: [{ id: 'p', name: 'P', location: { type: 'local', path: `/tmp/${name}` } } as never],
  ki: { primary: 'claude', provider_config: {} } as never,
  telegram: { enabled: false, bot: null, notifications: [] } as never,
  ...extra,
});

const named = (cmd: string) => calls.filter(([c]) => c === cmd);
const shown = () => widget.join('');

async function mount() {
  const view = render(<TerminalPanel />);
  await act(() => settle());
  return view;
}

/** Lets the panel's queued work run, moving the clock by `ms`. */
async function elapse(ms: number) {
  await act(() => clock.advanceAsync(ms));
}

async function choose(title: string) {
  fireEvent.click(screen.getByTitle(title));
  await act(() => settle());
}

function connect(...ids: string[]) {
  for (const id of ids) useSshStore.getState().setConnection(id, { status: 'connected' });
}

function typeKey(init: KeyboardEventInit & { keyCode?: number }) {
  const area = document.querySelector('.xterm-helper-textarea')!;
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(e, 'keyCode', { value: init.keyCode });
  area.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  calls = [];
  widget = [];
  backend = new Backend();
  setTransport(async (cmd, args) => backend.handle(cmd, args));
  vi.spyOn(Terminal.prototype, 'write').mockImplementation(function (data) {
    widget.push(String(data));
  });
  vi.spyOn(Terminal.prototype, 'clear').mockImplementation(() => void widget.push('<clear>'));
  vi.spyOn(Terminal.prototype, 'reset').mockImplementation(() => void widget.push('<reset>'));
  useWorkspaceStore.getState().setActiveWorkspace(workspace('Eins'));
  useSshStore.setState({ connections: {}, activeShellServerId: null });
});

afterEach(async () => {
  cleanup();
  await act(() => clock.advanceAsync(10000));
  vi.restoreAllMocks();
  setTransport(null);
  setClock(null);
  resetWorkspaceStore();
});

describe('TerminalPanel: the edge cases of the panel', () => {
  it.each<[string, () => Promise<void>]>([
    [
      'without connected servers the header has no selector and the local shell runs',
      async () => {
        useSshStore.getState().setConnection('srv-a', { status: 'error', error: 'x' });
        await mount();
        expect(document.querySelector('.terminal-shell-selector')).toBeNull();
        expect(screen.getByTestId('terminal-title').textContent).toBe('Terminal (Lokal)');
        expect(named('spawn_shell')).toEqual([['spawn_shell', { cwd: '/tmp/Eins' }]]);
      },
    ],
    [
      'a workspace without projects and local paths starts the shell with cwd null',
      async () => {
        useWorkspaceStore.getState().setActiveWorkspace(workspace('Leer', { projects: [], local_paths: [] }));
        await mount();
        expect(named('spawn_shell')).toEqual([['spawn_shell', { cwd: null }]]);
      },
    ],
    [
      'a killed shell (exit null) writes no end line; exit code 1 writes the grey one',
      async () => {
        await mount();
        act(() => deliver([['shell:exit', null]]));
        expect(shown()).toBe('');
        act(() => deliver([['shell:exit', 1]]));
        expect(shown()).toBe(`\r\n${GREY('[Shell beendet mit Code 1]')}\r\n`);
      },
    ],
    [
      "another server's output does not reach a panel attached to a different server",
      async () => {
        connect('srv-a', 'srv-b');
        await mount();
        await choose('SSH: Alpha');
        await elapse(250);
        expect(named('ssh_spawn_shell')).toEqual([['ssh_spawn_shell', { serverId: 'srv-a' }]]);
        widget.length = 0;
        act(() =>
          deliver([
            ['ssh_shell:stdout', { server_id: 'srv-b', data: 'beta-out' }],
            ['ssh_shell:stderr', { server_id: 'srv-b', data: 'beta-err' }],
            ['ssh_shell:exit', { server_id: 'srv-b', code: 0 }],
            ['ssh_shell:stdout', { server_id: 'srv-a', data: 'alpha-out' }],
            ['ssh_shell:stderr', { server_id: 'srv-a', data: 'alpha-err' }],
            ['shell:stdout', 'local-out'],
          ]),
        );
        expect(shown()).toBe('alpha-outalpha-err');
        act(() => deliver([['ssh_shell:exit', { server_id: 'srv-a' }]]));
        expect(shown()).toContain(`\r\n${GREY('[SSH Shell beendet (Code: unbekannt)]')}\r\n`);
      },
    ],
    [
      'switching from a remote shell to local kills it, waits 250 ms, then spawns',
      async () => {
        connect('srv-a');
        await mount();
        await choose('SSH: Alpha');
        await elapse(250);
        calls.length = 0;
        await choose('Lokale Shell');
        expect(calls.map(([c]) => c)).toEqual(['ssh_kill_shell']);
        await elapse(249);
        expect(named('spawn_shell')).toEqual([]);
        await elapse(1);
        expect(calls.map(([c]) => c)).toEqual(['ssh_kill_shell', 'spawn_shell']);
        expect(screen.getByTestId('terminal-title').textContent).toBe('Terminal (Lokal)');
      },
    ],
    [
      'an agent command is echoed while a remote shell is attached, and not sent to it',
      async () => {
        connect('srv-a');
        await mount();
        await choose('SSH: Alpha');
        await elapse(250);
        calls.length = 0;
        widget.length = 0;
        act(() => void window.dispatchEvent(new CustomEvent(TERMINAL_OUTPUT_EVENT, { detail: { command: 'ls -la', output: 'a\nb' } })));
        expect(shown()).toBe(`\r\n${GREY('[Agent] $ ls -la')}\r\na\r\nb\r\n`);
        expect(calls).toEqual([]);
      },
    ],
    [
      'changing the workspace while a remote shell is attached leaves it running',
      async () => {
        connect('srv-a');
        await mount();
        await choose('SSH: Alpha');
        await elapse(250);
        calls.length = 0;
        act(() => useWorkspaceStore.getState().setActiveWorkspace(workspace('Zwei')));
        await elapse(1000);
        expect(calls).toEqual([]);
        expect(backend.remote.has('srv-a')).toBe(true);
      },
    ],
    [
      'resizing the panel never calls resize_shell',
      async () => {
        const observed: ResizeObserverCallback[] = [];
        vi.stubGlobal(
          'ResizeObserver',
          class {
            constructor(cb: ResizeObserverCallback) {
              observed.push(cb);
            }
            observe() {}
            disconnect() {}
          },
        );
        await mount();
        expect(observed).toHaveLength(1);
        act(() => observed[0]([], {} as ResizeObserver));
        await elapse(1000);
        expect(named('resize_shell')).toEqual([]);
        vi.unstubAllGlobals();
      },
    ],
  ])('%s', async (_name, run) => {
    await run();
  });
});

describe('TerminalPanel: starting, failures and stopping', () => {
  it('attaches to a shell that already runs, without a line, and sends input to it', async () => {
    backend.local = true;
    await mount();
    expect(shown()).toBe('');
    typeKey({ key: 'Enter', code: 'Enter', keyCode: 13 });
    await act(() => settle());
    expect(named('write_shell_stdin')).toEqual([['write_shell_stdin', { data: '\r' }]]);
  });

  it.each<[string, () => void, () => void, string]>([
    [
      'a rejected start',
      () => void (backend.spawnFailure = 'invalid args `cwd` for command `spawn_shell`'),
      () => {},
      'Shell-Fehler: invalid args `cwd` for command `spawn_shell`',
    ],
    [
      'shell:error after the answer',
      () => {},
      () => deliver([['shell:error', 'Shell-Start fehlgeschlagen: No such file or directory']]),
      'Shell-Fehler: Shell-Start fehlgeschlagen: No such file or directory',
    ],
  ])('%s writes the red line and no input is sent', async (_name, before, after, text) => {
    before();
    await mount();
    act(after);
    expect(shown()).toBe(`${RED(text)}\r\n`);
    typeKey({ key: 'a', code: 'KeyA', keyCode: 65 });
    await act(() => settle());
    expect(named('write_shell_stdin')).toEqual([]);
  });

  it('shell:error heard before the answer still leaves the panel without a shell', async () => {
    setTransport(async (cmd, args) => {
      const answer = backend.handle(cmd, args);
      if (cmd === 'spawn_shell') deliver([['shell:error', 'Shell-Start fehlgeschlagen: kaputt']]);
      return answer;
    });
    await mount();
    typeKey({ key: 'a', code: 'KeyA', keyCode: 65 });
    await act(() => settle());
    expect(named('write_shell_stdin')).toEqual([]);
  });

  it.each<[string, boolean, Array<[string, any]>]>([
    ['sent once the answer is in', false, [['write_shell_stdin', { data: 'p' }], ['write_shell_stdin', { data: '\r' }]]],
    ['dropped when the start fails', true, []],
  ])('keys typed at a prompt shown before the spawn answered are %s', async (_name, fails, sent) => {
    let answer!: () => void;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    setTransport(async (cmd, args) => {
      if (cmd !== 'spawn_shell') return backend.handle(cmd, args);
      deliver([['shell:stdout', 'bash-5.2$ ']]);
      await answered;
      if (fails) backend.spawnFailure = 'Shell-Start fehlgeschlagen: kaputt';
      return backend.handle(cmd, args);
    });
    await mount();
    expect(shown()).toBe('bash-5.2$ ');
    typeKey({ key: 'p', code: 'KeyP', keyCode: 80 });
    typeKey({ key: 'Enter', code: 'Enter', keyCode: 13 });
    await act(() => settle());
    expect(named('write_shell_stdin')).toEqual([]);
    answer();
    await act(() => settle());
    expect(named('write_shell_stdin')).toEqual(sent);
  });

  it('a remote start failure writes "SSH Shell-Fehler" in red', async () => {
    connect('srv-a');
    backend.remote.add('srv-a');
    await mount();
    await choose('SSH: Alpha');
    await elapse(250);
    expect(shown()).toContain(`${RED('SSH Shell-Fehler: SSH Shell laeuft bereits fuer diesen Server')}\r\n`);
  });

  it('a local restart waits for shell:exit before the pause and the spawn', async () => {
    backend.exitOnKill = false;
    await mount();
    act(() => useWorkspaceStore.getState().setActiveWorkspace(workspace('Zwei')));
    await act(() => settle());
    expect(widget).toContain('<reset>');
    expect(named('kill_shell')).toHaveLength(1);
    await elapse(1000);
    expect(named('spawn_shell')).toHaveLength(1);
    act(() => backend.endLocal(null));
    await elapse(249);
    expect(named('spawn_shell')).toHaveLength(1);
    await elapse(1);
    expect(named('spawn_shell')).toEqual([
      ['spawn_shell', { cwd: '/tmp/Eins' }],
      ['spawn_shell', { cwd: '/tmp/Zwei' }],
    ]);
    expect(shown()).not.toContain('Shell-Fehler');
  });

  it('a panel mounted while the last one still stops its shell waits for that stop', async () => {
    backend.exitOnKill = false;
    const first = await mount();
    first.unmount();
    await act(() => settle());
    expect(named('kill_shell')).toHaveLength(1);
    await mount();
    await elapse(500);
    expect(named('spawn_shell')).toHaveLength(1);
    act(() => backend.endLocal(null));
    await elapse(250);
    expect(named('spawn_shell')).toHaveLength(2);
    expect(backend.local).toBe(true);
  });

  it('gives up waiting for the end after a bound', async () => {
    backend.exitOnKill = false;
    const first = await mount();
    first.unmount();
    await elapse(3999);
    await mount();
    await elapse(1 + 250);
    // The back end never announced the end; the new panel tries and attaches.
    expect(named('spawn_shell')).toHaveLength(2);
  });

  it('input goes on unchanged (Enter as CR, Ctrl+C as byte 3), locally and remotely; nothing while no shell runs', async () => {
    connect('srv-a');
    await mount();
    const keys = () => {
      typeKey({ key: 'x', code: 'KeyX', keyCode: 88 });
      typeKey({ key: 'Enter', code: 'Enter', keyCode: 13 });
      typeKey({ key: 'c', code: 'KeyC', keyCode: 67, ctrlKey: true });
    };
    keys();
    await act(() => settle());
    expect(named('write_shell_stdin').map(([, a]) => a.data)).toEqual(['x', '\r', '\x03']);
    await choose('SSH: Alpha');
    await elapse(250);
    keys();
    await act(() => settle());
    expect(named('ssh_write_shell_stdin').map(([, a]) => a)).toEqual(
      ['x', '\r', '\x03'].map((data) => ({ serverId: 'srv-a', data })),
    );
    await choose('Lokale Shell');
    await elapse(250);
    act(() => backend.endLocal(0));
    typeKey({ key: 'y', code: 'KeyY', keyCode: 89 });
    await act(() => settle());
    expect(named('write_shell_stdin')).toHaveLength(3);
  });

  it('sends keystrokes one call at a time, so a slow answer cannot let the next overtake it', async () => {
    await mount();
    const answers: Array<() => void> = [];
    setTransport((cmd, args) => {
      backend.handle(cmd, args);
      return new Promise((resolve) => answers.push(() => resolve(null)));
    });
    typeKey({ key: 'p', code: 'KeyP', keyCode: 80 });
    typeKey({ key: 'w', code: 'KeyW', keyCode: 87 });
    typeKey({ key: 'Enter', code: 'Enter', keyCode: 13 });
    await act(() => settle());
    expect(named('write_shell_stdin').map(([, a]) => a.data)).toEqual(['p']);
    for (let i = 0; i < 2; i++) {
      answers.shift()!();
      await act(() => settle());
    }
    expect(named('write_shell_stdin').map(([, a]) => a.data)).toEqual(['p', 'w', '\r']);
    setTransport(async (cmd, args) => backend.handle(cmd, args));
    answers.shift()!();
  });

  it('Ctrl+1, Ctrl+2 and Ctrl+9 pass to the window; Ctrl+3 to Ctrl+8 go to the shell only', async () => {
    await mount();
    const heard: string[] = [];
    const onKey = (e: KeyboardEvent) => heard.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      for (let d = 1; d <= 9; d++) typeKey({ key: String(d), code: `Digit${d}`, keyCode: 48 + d, ctrlKey: true });
      await act(() => settle());
    } finally {
      window.removeEventListener('keydown', onKey);
    }
    expect(heard).toEqual(['1', '2', '9']);
    expect(named('write_shell_stdin').map(([, a]) => a.data)).toEqual(['\x1b', '\x1c', '\x1d', '\x1e', '\x1f', '\x7f']);
  });

  it('header: the chosen server by name, "SSH" for one outside the workspace, the active button', async () => {
    connect('srv-a', 'srv-b');
    await mount();
    const buttons = () => [...document.querySelectorAll('.shell-btn')].map((b) => `${b.getAttribute('title')}${b.classList.contains('active') ? '*' : ''}`);
    expect(buttons()).toEqual(['Lokale Shell*', 'SSH: Alpha', 'SSH: Beta']);
    await choose('SSH: Beta');
    expect(screen.getByTestId('terminal-title').textContent).toBe('Terminal (Beta)');
    expect(buttons()).toEqual(['Lokale Shell', 'SSH: Alpha', 'SSH: Beta*']);
    act(() => useWorkspaceStore.getState().setActiveWorkspace(workspace('Ohne', { servers: [{ id: 'srv-a', name: 'Alpha', host: 'h', user: 'u', paths: [] }] })));
    expect(screen.getByTestId('terminal-title').textContent).toBe('Terminal (SSH)');
  });

  it('a workspace change seen in remote mode does not restart the local shell later', async () => {
    connect('srv-a');
    await mount();
    await choose('SSH: Alpha');
    await elapse(250);
    act(() => useWorkspaceStore.getState().setActiveWorkspace(workspace('Zwei')));
    await choose('Lokale Shell');
    await elapse(250);
    expect(named('spawn_shell').map(([, a]) => a.cwd)).toEqual(['/tmp/Eins', '/tmp/Zwei']);
    act(() => useWorkspaceStore.getState().setWorkspaces([workspace('Zwei')]));
    await elapse(1000);
    expect(named('kill_shell')).toHaveLength(1);
    expect(named('spawn_shell')).toHaveLength(2);
  });

  it('unmounting stops the local shell and writes nothing more', async () => {
    const view = await mount();
    view.unmount();
    await elapse(250);
    expect(named('kill_shell')).toHaveLength(1);
    expect(backend.local).toBe(false);
    const before = widget.length;
    act(() => void window.dispatchEvent(new CustomEvent(TERMINAL_OUTPUT_EVENT, { detail: { command: 'x', output: 'y' } })));
    act(() => deliver([['shell:stdout', 'late']]));
    expect(widget.length).toBe(before);
  });
});

describe('TerminalPanel: flow control of the local shell\'s output', () => {
  /** The widget's write callbacks not yet run, oldest first. */
  let unwritten: Array<() => void>;

  beforeEach(() => {
    unwritten = [];
    vi.spyOn(Terminal.prototype, 'write').mockImplementation(function (data, written) {
      widget.push(String(data));
      if (written) unwritten.push(written);
    });
  });

  async function widgetWrites(count: number) {
    for (const written of unwritten.splice(0, count)) written();
    await act(() => settle());
  }

  const text = (length: number) => 'x'.repeat(length);

  it.each<[string, number[], number, Array<{ length?: number }>]>([
    ['output the widget has not written yet is not reported', [40000, 40000], 0, []],
    ['written output below a step waits for more', [40000, 20000], 2, []],
    ['a step written is reported with its length', [40000, 40000], 2, [{ length: 80000 }]],
    ['only what the widget has written counts', [40000, 40000, 40000], 1, []],
    ['each step is reported once, the rest waits', [30000, 30000, 30000, 30000, 30000], 5, [{ length: 90000 }]],
    ['steps are reported as the widget catches up', [70000, 70000, 10000], 3, [{ length: 70000 }, { length: 70000 }]],
  ])('%s', async (_name, chunks, written, reports) => {
    await mount();
    for (const length of chunks) act(() => deliver([['shell:stdout', text(length)]]));
    expect(shown()).toBe(chunks.map(text).join(''));
    await widgetWrites(written);
    expect(named('ack_shell_output').map(([, args]) => args)).toEqual(reports);
  });

  it('attaching to a shell that already runs waits for nothing it sent before', async () => {
    backend.local = true;
    await mount();
    expect(named('ack_shell_output')).toEqual([['ack_shell_output', {}]]);
  });

  it('a remote shell\'s output and the agent\'s echo are not reported', async () => {
    connect('srv-a');
    await mount();
    await choose('SSH: Alpha');
    act(() => deliver([['ssh_shell:stdout', { server_id: 'srv-a', data: text(100000) }]]));
    act(() => void window.dispatchEvent(new CustomEvent(TERMINAL_OUTPUT_EVENT, { detail: { command: 'ls', output: text(100000) } })));
    await widgetWrites(unwritten.length);
    expect(named('ack_shell_output')).toEqual([]);
  });
});
