// Tab selection by click, keys and window event; badges from the stores;
// panels fetched on first display.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useActivityStore, type Diagnostic } from '../../services/chat/activityStore';
import { useGitStore } from '../../views/panels/gitStore';
import { useProcessStore, type ProcessEntry } from '../../services/panels/processStore';
import { BottomPanel } from './BottomPanel';
import { BOTTOM_TABS } from './bottomTabs';

const ACTIVITY = useActivityStore.getState();

beforeEach(() => {
  useActivityStore.setState(ACTIVITY, true);
  useGitStore.setState({ files: [] });
  useProcessStore.setState({ processes: [] });
});

afterEach(cleanup);

const selected = () => screen.getByRole('tab', { selected: true }).getAttribute('data-tab');
const badgeOf = (id: string) => document.querySelector(`[data-tab="${id}"] .tab-badge`);
const key = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => void window.dispatchEvent(e));
  return e;
};
const activate = (detail?: unknown) =>
  act(() => void window.dispatchEvent(detail === undefined ? new CustomEvent('morvik:activate-tab') : new CustomEvent('morvik:activate-tab', { detail })));

describe('BottomPanel tabs', () => {
  it('shows the twelve tabs in order with terminal selected', () => {
    render(<BottomPanel />);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
      'Terminal',
      'Git',
      'Debug',
      'Prozesse',
      'Packages',
      'Dashboard',
      'Snapshots',
      'Templates',
      'Memory',
      'Aktivitaet',
      'Diagnostik',
      'Aufgaben',
    ]);
    expect(selected()).toBe('terminal');
  });

  it('selects tab 1 to 9 with Ctrl+digit and suppresses the default action', () => {
    render(<BottomPanel />);
    for (let i = 1; i <= 9; i++) {
      const e = key({ key: String(i), ctrlKey: true });
      expect(selected()).toBe(BOTTOM_TABS[i - 1].id);
      expect(e.defaultPrevented).toBe(true);
    }
  });

  it('reads the digit from the key position when the layout gives another character', () => {
    render(<BottomPanel />);
    key({ key: '&', code: 'Digit1', ctrlKey: true });
    key({ key: '"', code: 'Digit3', ctrlKey: true });
    expect(selected()).toBe('debug');
  });

  it.each([
    ['Ctrl+0', { key: '0', code: 'Digit0', ctrlKey: true }],
    ['Ctrl+A', { key: 'a', code: 'KeyA', ctrlKey: true }],
    ['Ctrl+Shift+1', { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }],
    ['Ctrl+Alt+1', { key: '1', code: 'Digit1', ctrlKey: true, altKey: true }],
    ['a plain 2', { key: '2' }],
  ])('%s changes nothing', (_name, init) => {
    render(<BottomPanel />);
    fireEvent.click(screen.getByRole('tab', { name: /Memory/ }));
    const e = key(init);
    expect(selected()).toBe('memory');
    expect(e.defaultPrevented).toBe(false);
  });

  it('follows morvik:activate-tab with a known id only', () => {
    render(<BottomPanel />);
    activate({ tab: 'tasks' });
    expect(selected()).toBe('tasks');
    for (const detail of [{ tab: 'Tasks' }, { tab: 'foo' }, {}, undefined, 'git']) {
      activate(detail);
      expect(selected()).toBe('tasks');
    }
    activate({ tab: 'diagnostics' });
    expect(selected()).toBe('diagnostics');
  });

  it('stops listening once unmounted', () => {
    const { unmount } = render(<BottomPanel />);
    unmount();
    const e = key({ key: '2', ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
  });

  it('shows "Wird geladen..." while a tool panel is fetched, then only the selected panel', async () => {
    render(<BottomPanel />);
    expect(screen.getByTestId('bottom-tabs-content').textContent).toBe('Wird geladen...');
    // The terminal chunk brings its terminal widget: a loaded machine needs more than a second.
    await screen.findByTestId('panel-terminal', {}, { timeout: 15_000 });
    fireEvent.click(screen.getByRole('tab', { name: /Aktivitaet/ }));
    expect(screen.getByTestId('activity-panel')).toBeTruthy();
    expect(screen.queryByTestId('panel-terminal')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: /Aufgaben/ }));
    await screen.findByTestId('tasks-panel', {}, { timeout: 15_000 });
    fireEvent.click(screen.getByRole('tab', { name: /Terminal/ }));
    expect(screen.getByTestId('panel-terminal')).toBeTruthy();
  });
});

describe('BottomPanel badges', () => {
  const diag = (severity: Diagnostic['severity']): Diagnostic => ({ file: 'a.ts', severity, message: 'm' });
  const proc = (status: ProcessEntry['status'], i: number): ProcessEntry => ({
    id: `p${i}`,
    name: `p${i}`,
    command: `p${i}`,
    projectPath: '',
    status,
    output: [],
    startedAt: 0,
    maxOutputLines: 200,
    autoRestart: false,
  });

  it.each<[string, Diagnostic[], string | null, string | null]>([
    ['three errors and two warnings', [...Array(3)].map(() => diag('Error')).concat([diag('Warning'), diag('Warning')]), '5', 'error'],
    ['two warnings and hints', [diag('Warning'), diag('Warning'), diag('Hint'), diag('Information')], '2', 'info'],
    ['none', [], null, null],
  ])('diagnostics with %s', (_name, diagnostics, text, kind) => {
    useActivityStore.setState({ diagnostics });
    render(<BottomPanel />);
    const badge = badgeOf('diagnostics');
    expect(badge?.textContent ?? null).toBe(text);
    if (kind) expect(badge!.classList.contains(kind)).toBe(true);
  });

  it('counts git files, running processes and active activity entries, and hides zeros', () => {
    render(<BottomPanel />);
    expect(badgeOf('git')).toBeNull();
    expect(badgeOf('processes')).toBeNull();
    act(() => {
      useGitStore.setState({ files: [{ path: 'a', status: 'modified', staged: false }, { path: 'b', status: 'added', staged: true }] });
      useProcessStore.setState({
        processes: [...[...Array(120)].map((_, i) => proc('running', i)), proc('stopped', 200), proc('starting', 201)],
      });
      useActivityStore.setState({
        entries: [
          { id: '1', type: 'tool', title: 'a', status: 'active', timestamp: 1 },
          { id: '2', type: 'tool', title: 'b', status: 'completed', timestamp: 1 },
        ],
      });
    });
    expect(badgeOf('git')!.textContent).toBe('2');
    expect(badgeOf('processes')!.textContent).toBe('120');
    expect(badgeOf('processes')!.classList.contains('info')).toBe(true);
    expect(badgeOf('activity')!.textContent).toBe('1');
    for (const id of ['terminal', 'debug', 'packages', 'dashboard', 'snapshots', 'templates', 'memory', 'tasks']) expect(badgeOf(id)).toBeNull();
  });
});
