// The dashboard on the real back end (command host) over real folders in a
// temporary HOME: the two git listings and their limits, line counts, markers,
// the short number form, languages, and the debounced refresh on the manual
// clock.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import DashboardPanel from './DashboardPanel';
import { resetDashboardStore, useDashboardStore } from './dashboardStore';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost();
  writeFileSync(`${host.home}/.gitconfig`, '[user]\n\tname = Morvik Test\n\temail = test@morvik.invalid\n');
}, 30000);
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(host.transport);
  resetDashboardStore();
  resetWorkspaceStore();
});

function git(cwd: string, ...args: string[]): void {
  execFileSync('git', args, { cwd, env: { PATH: process.env.PATH ?? '', HOME: host.home }, stdio: 'ignore' });
}

/** A folder with these files; `repo`: "tracked" (one commit), "untracked" (git init only) or "none". */
function makeFolder(files: Record<string, string>, repo: 'tracked' | 'untracked' | 'none'): string {
  const dir = `${host.home}/dash-${++n}`;
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(`${dir}/${name}`), { recursive: true });
    writeFileSync(`${dir}/${name}`, content);
  }
  mkdirSync(dir, { recursive: true });
  if (repo !== 'none') git(dir, 'init', '-q');
  if (repo === 'tracked') {
    git(dir, 'add', '-A');
    git(dir, 'commit', '-q', '-m', 'Anfang');
  }
  return dir;
}

function openOn(folder: string): void {
  const ws: WorkspaceConfig = {
    name: 'Test',
    type: 'local',
    local_paths: [folder],
    servers: [],
    projects: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
  useWorkspaceStore.setState({ activeWorkspace: ws });
  render(<DashboardPanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const metrics = () => useDashboardStore.getState().metrics;
const card = (label: string) => q(`.dash-card[data-card="${label}"] .dash-card-value`)?.textContent;
const scanned = () => waitFor(() => expect(metrics()).not.toBeNull(), { timeout: 20000 });

describe('listing', () => {
  it('lists 500 of 800 tracked files and counts the lines of the first 200', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 800; i++) files[`f${String(i).padStart(3, '0')}.ts`] = 'a\nb\nc';
    const dir = makeFolder(files, 'tracked');
    openOn(dir);
    await scanned();
    expect(metrics()).toMatchObject({ totalFiles: 500, totalLines: 600, filesByLanguage: { TypeScript: 200 }, linesByLanguage: { TypeScript: 600 } });
    expect(card('Dateien')).toBe('500');
    expect(card('Zeilen Code')).toBe('600');
  }, 30000);

  it('takes the untracked listing when nothing is tracked, without ignored files', async () => {
    const dir = makeFolder({ 'a.py': 'x\ny', '.gitignore': '*.log\n', 'debug.log': 'l', 'sub dir/ü.md': 'eins\nzwei\ndrei' }, 'untracked');
    openOn(dir);
    await scanned();
    expect(metrics()).toMatchObject({
      totalFiles: 3,
      totalLines: 7,
      filesByLanguage: { GITIGNORE: 1, Python: 1, Markdown: 1 },
      linesByLanguage: { GITIGNORE: 2, Python: 2, Markdown: 3 },
    });
  });

  it.each([
    ['a folder outside git', () => makeFolder({ 'a.ts': 'x\ny' }, 'none')],
    ['a deleted folder', () => {
      const dir = makeFolder({ 'a.ts': 'x' }, 'tracked');
      rmSync(dir, { recursive: true });
      return dir;
    }],
  ])('%s gives 0 files and 0 lines', async (_name, make) => {
    openOn(make());
    await scanned();
    expect(metrics()).toMatchObject({ totalFiles: 0, totalLines: 0, todoCount: 0 });
    expect(card('Dateien')).toBe('0');
  });
});

describe('counts', () => {
  it('counts markers as whole words, lists them without the comment marker, and shows the short form and languages', async () => {
    const source = [
      'const a = 1; // TODO: FIXME beides',
      '// TODOs zaehlen nicht',
      '  // todo klein geschrieben  ',
      'x(); // HACK: vorlaeufig',
    ].join('\n');
    const dir = makeFolder(
      { 'src/app.ts': source, 'src/app.test.ts': 'it()', 'big.md': `${'x\n'.repeat(12_344)}x`, Makefile: 'all:\n\techo' },
      'tracked',
    );
    openOn(dir);
    await scanned();
    expect(metrics()).toMatchObject({ totalFiles: 4, todoCount: 2, fixmeCount: 1, hackCount: 1, testFileCount: 1, totalLines: 12_345 + 4 + 1 + 2 });
    expect(useDashboardStore.getState().todos).toEqual([
      { file: 'src/app.ts', line: 1, text: 'const a = 1; // TODO: FIXME beides', type: 'TODO' },
      { file: 'src/app.ts', line: 1, text: 'const a = 1; // TODO: FIXME beides', type: 'FIXME' },
      { file: 'src/app.ts', line: 3, text: '// todo klein geschrieben', type: 'TODO' },
      { file: 'src/app.ts', line: 4, text: 'x(); // HACK: vorlaeufig', type: 'HACK' },
    ]);
    expect(card('Zeilen Code')).toBe('12.4K');
    expect(card('TODOs/FIXMEs')).toBe('3');
    expect(card('Test-Dateien')).toBe('1');
    expect(q('.dash-lang-row[data-language="Markdown"] .dash-lang-count')!.textContent).toBe('12.3K');
    expect(q('.dash-lang-row[data-language="MAKEFILE"] .dash-lang-count')!.textContent).toBe('2');
    expect(all('.dash-lang-name').map((e) => e.textContent)).toEqual(['Markdown', 'TypeScript', 'MAKEFILE']);
    expect(q('.dash-footer')!.textContent).toMatch(/^Aktualisiert: \d\d:\d\d:\d\d$/);

    act(() => fireEvent.click(q('.dash-tab[data-tab="todos"]')!));
    expect(q('.dash-tab[data-tab="todos"] .dash-badge')!.textContent).toBe('4');
    expect(all('.todo-item').map((r) => r.textContent)).toEqual([
      'TODOsrc/app.ts:1const a = 1; FIXME beides',
      'FIXMEsrc/app.ts:1const a = 1; FIXME beides',
      'TODOsrc/app.ts:3klein geschrieben',
      'HACKsrc/app.ts:4x(); vorlaeufig',
    ]);

    act(() => fireEvent.click(q('.dash-tab[data-tab="quality"]')!));
    expect(q('.dashboard-empty-section')!.textContent).toBe(
      'Noch keine Quality-Checks durchgefuehrtQuality-Checker Agent generiert automatisch Berichte',
    );
  });
});

describe('refresh', () => {
  it('scans once, 3 s after the second of two refresh events 1 s apart; showing the tab again does not scan', async () => {
    const dir = makeFolder({ 'a.ts': '// TODO x' }, 'tracked');
    let scans = 0;
    setTransport((cmd, args) => {
      if (cmd === 'execute_command' && String((args as { command: string }).command).includes("'git' 'ls-files'\n")) scans++;
      return host.transport(cmd, args);
    });
    const clock = new ManualClock();
    setClock(clock);
    openOn(dir);
    await scanned();
    expect(scans).toBe(1);
    writeFileSync(`${dir}/a.ts`, '// TODO x\n// FIXME y');

    const refresh = () => act(() => void window.dispatchEvent(new CustomEvent('morvik:refresh-dashboard')));
    refresh();
    await act(() => clock.advanceAsync(1000));
    refresh();
    await act(() => clock.advanceAsync(2999));
    expect(scans).toBe(1);
    await act(() => clock.advanceAsync(1));
    await waitFor(() => expect(metrics()!.fixmeCount).toBe(1));
    await act(() => clock.advanceAsync(10_000));
    expect(scans).toBe(2);

    cleanup();
    render(<DashboardPanel />);
    expect(card('Dateien')).toBe('1');
    await act(() => clock.advanceAsync(10_000));
    expect(scans).toBe(2);

    act(() => fireEvent.click(q('button[title="Neu scannen"]')!));
    await waitFor(() => expect(scans).toBe(3));
  });

  it('shows "Kein Projekt ausgewaehlt" without a folder', () => {
    render(<DashboardPanel />);
    expect(q('.dashboard-empty')!.textContent).toBe('Kein Projekt ausgewaehlt');
  });
});
