// The process store: the output cap, the project and port look-ups, the
// uptime form and the chat notice of an error-looking chunk (manual clock).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetActivityStore } from '../chat/activityStore';
import { resetChatStore, useChatStore } from '../chat/chatStore';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetWorkspaceStore, useWorkspaceStore } from '../workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { formatUptime, resetProcessStore, useProcessStore, type ProcessEntry } from './processStore';

let clock: ManualClock;
const store = () => useProcessStore.getState();
const chat = () => (useChatStore.getState().messages.web ?? []).map((m) => m.content);

function entry(id: string, fields: Partial<ProcessEntry> = {}): ProcessEntry {
  return {
    id,
    name: id,
    command: `run ${id}`,
    projectPath: '/p',
    status: 'running',
    output: [],
    startedAt: 0,
    maxOutputLines: 200,
    autoRestart: false,
    ...fields,
  };
}

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  setTransport(new MemoryShell().transport);
  resetProcessStore();
  resetActivityStore();
  resetChatStore();
  resetWorkspaceStore();
  useWorkspaceStore.getState().setActiveWorkspace({ name: 'web' } as WorkspaceConfig);
});
afterEach(() => {
  setClock(null);
  setTransport(null);
});

describe('process store', () => {
  it('keeps the last 200 chunks: the 201st drops the first', () => {
    store().addProcess(entry('a'));
    for (let i = 1; i <= 201; i++) store().appendOutput('a', `zeile ${i}`);
    const out = store().processes[0].output;
    expect(out).toHaveLength(200);
    expect([out[0], out[199]]).toEqual(['zeile 2', 'zeile 201']);
  });

  it('adds in order, merges updates, removes, and ignores output for an unknown id', () => {
    store().addProcess(entry('a'));
    store().addProcess(entry('b'));
    store().updateProcess('a', { status: 'stopped', port: 3000 });
    store().appendOutput('nix', 'Error: weg');
    store().removeProcess('b');
    expect(store().processes).toEqual([entry('a', { status: 'stopped', port: 3000 })]);
  });

  it.each<[string, ProcessEntry[], number, string | undefined]>([
    ['the running one', [entry('s', { port: 3000, status: 'stopped' }), entry('r', { port: 3000 })], 3000, 'r'],
    ['none when only stopped, starting and error ones hold it', [
      entry('s', { port: 3000, status: 'stopped' }),
      entry('t', { port: 3000, status: 'starting' }),
      entry('e', { port: 3000, status: 'error' }),
    ], 3000, undefined],
    ['the first of two running ones', [entry('x', { port: 8000 }), entry('y', { port: 8000 })], 8000, 'x'],
    ['none on another port', [entry('r', { port: 30001 })], 3000, undefined],
  ])('getProcessByPort: %s', (_name, list, port, expected) => {
    for (const p of list) store().addProcess(p);
    expect(store().getProcessByPort(port)?.id).toBe(expected);
  });

  it('filters by the exact project folder', () => {
    for (const [id, path] of [['a', '/home/u/app'], ['b', '/home/u/app2'], ['c', '/home/u/app/'], ['d', '/home/u'], ['e', '/home/u/app']])
      store().addProcess(entry(id, { projectPath: path }));
    expect(store().getProcessesForProject('/home/u/app').map((p) => p.id)).toEqual(['a', 'e']);
  });

  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [60_000, '1m'],
    [3_599_000, '59m'],
    [3_600_000, '1h 0m'],
    [3_725_000, '1h 2m'],
    [90_000_000, '25h 0m'],
  ])('uptime of %i ms reads %s', (ms, text) => expect(formatUptime(ms)).toBe(text));

  it('posts one chat notice per process name within 10 s for error-looking chunks', async () => {
    store().addProcess(entry('a', { name: 'npm run dev' }));
    store().addProcess(entry('b', { name: 'npm run dev' }));
    store().addProcess(entry('c', { name: 'cargo run' }));
    store().appendOutput('a', 'ready in 300 ms');
    store().appendOutput('a', 'Error: listen EADDRINUSE :::5173');
    store().appendOutput('b', 'TypeError: x is undefined');
    store().appendOutput('c', 'error[E0308]: mismatched types\nerror: could not compile');
    await settle();
    expect(chat()).toEqual(['[npm run dev] Error: listen EADDRINUSE :::5173', '[cargo run] error[E0308]: mismatched types\nerror: could not compile']);
    await clock.advanceAsync(9_999);
    store().appendOutput('a', 'Build failed');
    await settle();
    expect(chat()).toHaveLength(2);
    await clock.advanceAsync(1);
    store().appendOutput('a', 'Build failed');
    await settle();
    expect(chat()).toHaveLength(3);
    // every chunk is kept, notice or not
    expect(store().processes[0].output).toEqual(['ready in 300 ms', 'Error: listen EADDRINUSE :::5173', 'Build failed', 'Build failed']);
  });
});
