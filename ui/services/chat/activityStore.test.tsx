// The activity store's limits, the build-error and error notices, the error
// patterns, and the two panels with the badges that follow the store.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { BottomPanel } from '../../app/layout/BottomPanel';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetWorkspaceStore, useWorkspaceStore } from '../workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { ActivityPanel } from '../../views/chat/ActivityPanel';
import {
  ERROR_PATTERNS,
  matchesErrorPattern,
  postErrorNotice,
  resetActivityStore,
  useActivityStore,
  type Diagnostic,
} from './activityStore';
import { resetChatStore, useChatStore } from './chatStore';
import { DiagnosticsPanel } from '../../views/chat/DiagnosticsPanel';

let clock: ManualClock;
const store = () => useActivityStore.getState();
const chat = (ws = 'web') => useChatStore.getState().messages[ws] ?? [];
const err = (n: number, severity = 'Error'): Diagnostic[] =>
  Array.from({ length: n }, (_, i) => ({ file: `src/f${i}.ts`, line: i + 1, column: 1, severity, message: `m${i}` }));
const activate = (name: string | null) =>
  useWorkspaceStore.getState().setActiveWorkspace(name ? ({ name } as WorkspaceConfig) : null);

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  setTransport(new MemoryShell().transport);
  resetActivityStore();
  resetChatStore();
  resetWorkspaceStore();
  activate('web');
});

afterEach(() => {
  cleanup();
  resetChatStore();
  setClock(null);
  setTransport(null);
});

describe('activity entries and agent errors', () => {
  it('keeps the newest 100 entries; the 101st drops the oldest', () => {
    for (let i = 1; i <= 101; i++) store().addEntry({ type: 'tool_call', title: `t${i}`, status: 'active' });
    expect(store().entries).toHaveLength(100);
    expect(store().entries[0].title).toBe('t101');
    expect(store().entries.at(-1)!.title).toBe('t2');
  });

  it('updates one entry by id', () => {
    store().addEntry({ type: 'tool_call', title: 'a', status: 'active' });
    store().addEntry({ type: 'tool_call', title: 'b', status: 'active' });
    store().updateEntry(store().entries[1].id, { status: 'error', detail: 'kaputt' });
    expect(store().entries.map((e) => [e.title, e.status, e.detail])).toEqual([
      ['b', 'active', undefined],
      ['a', 'error', 'kaputt'],
    ]);
  });

  it('records agent errors, newest first, capped at 50, and clears them with the retry count', () => {
    for (let i = 0; i < 51; i++) store().addAgentError({ message: `e${i}` });
    store().incrementRetry();
    expect(store().agentErrors).toHaveLength(50);
    expect(store().agentErrors[0]).toMatchObject({ message: 'e50', resolved: false, timestamp: clock.now() });
    store().resolveAgentError(store().agentErrors[0].id);
    expect(store().agentErrors[0].resolved).toBe(true);
    expect(store().lastErrorTime).toBe(clock.now());
    store().clearAgentErrors();
    expect([store().agentErrors, store().retryCount, store().lastErrorTime]).toEqual([[], 0, null]);
  });
});

describe('build-error notice', () => {
  it('lists five of seven errors and the rest as a count', async () => {
    store().setDiagnostics(err(7));
    await settle();
    expect(chat()).toHaveLength(1);
    expect(chat()[0]).toMatchObject({ role: 'system' });
    expect(chat()[0].content).toBe(
      'Build-Fehler erkannt (7):\nsrc/f0.ts:1 — m0\nsrc/f1.ts:2 — m1\nsrc/f2.ts:3 — m2\nsrc/f3.ts:4 — m3\nsrc/f4.ts:5 — m4\n... und 2 weitere\n\nSag "fix" um die Fehler automatisch beheben zu lassen.',
    );
  });

  it.each([
    ['the same count again, other errors', err(3), err(3).map((d) => ({ ...d, message: 'anders' })), 1],
    ['warnings only', [], err(4, 'Warning'), 0],
  ])('posts nothing for %s', async (_name, first, second, expected) => {
    store().setDiagnostics(first);
    await settle();
    const before = chat().length;
    store().setDiagnostics(second);
    await settle();
    expect(chat().length - before).toBe(0);
    expect(before).toBe(expected);
  });

  it('posts at most once in 30 s; 2, then 0, then 2 posts again after the quiet time', async () => {
    store().setDiagnostics(err(2));
    await settle();
    store().setDiagnostics(err(0));
    store().setDiagnostics(err(2));
    await settle();
    expect(chat()).toHaveLength(1);
    await clock.advanceAsync(29_999);
    store().setDiagnostics(err(3));
    await settle();
    expect(chat()).toHaveLength(1);
    await clock.advanceAsync(1);
    store().setDiagnostics(err(2));
    await settle();
    expect(chat()).toHaveLength(2);
  });

  it('posts nothing without an active workspace and tries again on the next change', async () => {
    activate(null);
    store().setDiagnostics(err(2));
    await settle();
    activate('web');
    store().setDiagnostics(err(4));
    await settle();
    expect(chat()).toHaveLength(1);
    expect(chat()[0].content).toMatch(/^Build-Fehler erkannt \(4\)/);
  });
});

describe('error notice', () => {
  it('posts once per key in 10 s and each key on its own', async () => {
    for (let i = 0; i < 3; i++) postErrorNotice('server', '  Build failed  \n');
    postErrorNotice('client', 'Build failed');
    await settle();
    expect(chat().map((m) => m.content)).toEqual(['[server] Build failed', '[client] Build failed']);
    await clock.advanceAsync(10_000);
    postErrorNotice('server', 'Build failed');
    await settle();
    expect(chat()).toHaveLength(3);
  });

  it('with no workspace posts nothing but still starts the quiet time', async () => {
    activate(null);
    postErrorNotice('server', 'EADDRINUSE');
    await settle();
    activate('web');
    postErrorNotice('server', 'EADDRINUSE');
    await settle();
    expect(chat()).toHaveLength(0);
  });

  it.each([
    ['error TS2304: Cannot find name', true],
    ['Error : boom', true],
    ['terror: x', true],
    ['errors: 0', false],
    ['SyntaxError: x', true],
    ['referenceerror: x', true],
    ['TypeError: y', true],
    ['2 tests failed', true],
    ["thread 'main' panicked at panic!", true],
    ['Traceback (most recent call last):', true],
    ['Build failed in 3s', true],
    ['listen EADDRINUSE :::3000', true],
    ["Cannot find module 'x'", true],
    ['ModuleNotFoundError: No module', true],
    ['alles gut', false],
  ])('%s -> %s', (text, expected) => {
    expect(matchesErrorPattern(text)).toBe(expected);
  });

  it('holds the eleven patterns', () => {
    expect(ERROR_PATTERNS).toHaveLength(11);
  });
});

describe('panels and badges', () => {
  it('activity panel: empty text, current activity row, rows with time and status', () => {
    render(<ActivityPanel />);
    expect(screen.getByText('Aktions-Log')).toBeTruthy();
    expect(screen.getByText('Noch keine Aktivitaeten. Tool-Aufrufe aus dem Chat erscheinen hier.')).toBeTruthy();
    expect(screen.queryByTitle('Log leeren')).toBeNull();
    act(() => {
      useChatStore.getState().setCurrentActivity('read_file: main.ts');
      store().addEntry({ type: 'tool_call', title: 'run_command: npm test', status: 'active' });
      store().addEntry({ type: 'tool_call', title: 'Command: status', status: 'error', detail: 'kaputt' });
    });
    const rows = [...document.querySelectorAll('.activity-entry')];
    expect(rows.map((r) => r.querySelector('.activity-title')!.textContent)).toEqual([
      'read_file: main.ts',
      'Command: status',
      'run_command: npm test',
    ]);
    expect(rows[1].querySelector('.activity-detail')!.textContent).toBe('kaputt');
    expect(rows[1].querySelector('.activity-time')!.textContent).toMatch(/^\d\d:\d\d:\d\d$/);
    act(() => screen.getByTitle('Log leeren').click());
    expect(store().entries).toEqual([]);
  });

  it('diagnostics panel: summary, sort order, location and the empty text', () => {
    render(<DiagnosticsPanel />);
    expect(screen.getByText('Keine Fehler erkannt. Fehler aus Tool-Ausfuehrungen erscheinen hier automatisch.')).toBeTruthy();
    act(() =>
      useActivityStore.setState({
        diagnostics: [
          { file: 'a/h.ts', line: 1, column: 2, severity: 'Hint', message: 'hint' },
          { file: 'C:\\x\\w.ts', line: 3, column: 4, severity: 'Warning', message: 'warn' },
          { file: 'i.ts', line: 0, column: 0, severity: 'Information', message: 'info1' },
          { file: 'e.ts', line: 5, column: 6, severity: 'Error', message: 'err' },
          { file: 'o.ts', line: 0, column: 0, severity: 'Fatal', message: 'other' },
          { file: 'i2.ts', line: 0, column: 0, severity: 'Information', message: 'info2' },
        ],
      }),
    );
    const messages = [...document.querySelectorAll('.diagnostic-message')].map((e) => e.textContent);
    expect(messages).toEqual(['err', 'warn', 'info1', 'info2', 'hint', 'other']);
    expect(document.querySelectorAll('.diagnostic-location')[1].textContent).toBe('w.ts:3:4');
    expect(document.querySelector('.diagnostics-summary')!.textContent).toBe(' 1 1');
  });

  it('diagnostics panel says "Keine Probleme" for information entries only and still lists them', () => {
    useActivityStore.setState({ diagnostics: [{ file: 'i.ts', line: 1, column: 1, severity: 'Information', message: 'nur info' }] });
    render(<DiagnosticsPanel />);
    expect(document.querySelector('.diagnostics-summary')!.textContent).toBe('Keine Probleme');
    expect(screen.getByText('nur info')).toBeTruthy();
  });

  it('the badges follow the store', () => {
    render(<BottomPanel />);
    const badge = (id: string) => document.querySelector(`[data-tab="${id}"] .tab-badge`);
    expect(badge('activity')).toBeNull();
    act(() => store().addEntry({ type: 'tool_call', title: 'x', status: 'active' }));
    expect(badge('activity')!.textContent).toBe('1');
    act(() => store().updateEntry(store().entries[0].id, { status: 'completed' }));
    expect(badge('activity')).toBeNull();
    act(() => store().setDiagnostics([...err(1), ...err(2, 'Warning')]));
    expect(badge('diagnostics')!.textContent).toBe('3');
    expect(badge('diagnostics')!.className).toContain('error');
  });
});
