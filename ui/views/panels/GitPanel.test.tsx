// The git panel on the real back end (command host) and real repositories in
// a temporary HOME, with a fixed author: status, staging of awkward names,
// staging one file of many drawn by the rows in view, commit messages with shell characters, branches, stashes, push and pull
// against a bare repository, the empty states and the refresh event.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import GitPanel, { GIT_ROW_PX } from './GitPanel';
import { resetGitStore, useGitStore } from './gitStore';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost();
  writeFileSync(
    `${host.home}/.gitconfig`,
    '[user]\n\tname = Morvik Test\n\temail = test@morvik.invalid\n[init]\n\tdefaultBranch = stamm\n',
  );
}, 30000);
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(host.transport);
  resetGitStore();
  resetWorkspaceStore();
});

/** git run by the test itself, with the host's HOME (same author and defaults). */
function git(cwd: string, ...args: string[]): string {
  return execFileSync('git', args, { cwd, encoding: 'utf8', env: { PATH: process.env.PATH ?? '', HOME: host.home } });
}

/** A new folder under the temporary HOME; with `files`, a repository with one commit of them. */
function makeFolder(files?: Record<string, string>): string {
  const dir = `${host.home}/proj-${++n}`;
  mkdirSync(dir);
  if (files) {
    git(dir, 'init', '-q');
    for (const [name, content] of Object.entries(files)) writeFileSync(`${dir}/${name}`, content);
    git(dir, 'add', '-A');
    git(dir, 'commit', '-q', '-m', 'Anfang');
  }
  return dir;
}

function openOn(folder: string): void {
  const ws: WorkspaceConfig = {
    name: 'Test',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [{ id: 'p1', name: 'p', location: { type: 'local', path: folder }, knowledge_generated: false }],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
  useWorkspaceStore.setState({ activeWorkspace: ws });
  render(<GitPanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const rowIn = (scope: string, path: string) => all(`${scope} .git-file-item`).find((r) => r.dataset.path === path) ?? null;
const row = (path: string) => rowIn('.git-changes', path);
const files = () => useGitStore.getState().files;
const click = (el: HTMLElement | null) => act(() => fireEvent.click(el!));
const buttonNamed = (text: string) => all('button').find((b) => b.textContent === text) ?? null;
const titled = (title: string) => q(`button[title="${title}"]`);
const loaded = () => waitFor(() => expect(useGitStore.getState().loading).toBe(false));

describe('changes', () => {
  it('shows real edits, and stages and unstages names with a blank, an umlaut and a leading dash', async () => {
    const dir = makeFolder({ 'a b.txt': '1\n', 'ü.txt': '1\n', '-n': '1\n', 'keep.txt': '1\n' });
    for (const f of ['a b.txt', 'ü.txt', '-n']) writeFileSync(`${dir}/${f}`, '2\n');
    writeFileSync(`${dir}/neu datei.md`, 'x');
    openOn(dir);
    await waitFor(() => expect(files()).toHaveLength(4));
    expect(files()).toEqual([
      { path: '-n', status: 'modified', staged: false },
      { path: 'a b.txt', status: 'modified', staged: false },
      { path: 'ü.txt', status: 'modified', staged: false },
      { path: 'neu datei.md', status: 'untracked', staged: false },
    ]);
    expect(q('.git-branch-info')!.textContent).toBe('stamm');
    expect(q('.git-tab[data-tab="changes"] .git-badge')!.textContent).toBe('4');
    expect(q('[data-section="unstaged"] .git-section-header')!.textContent).toContain('Unstaged (4)');

    for (const f of ['a b.txt', 'ü.txt', '-n']) {
      click(row(f)!.querySelector('button'));
      await waitFor(() => expect(files().find((x) => x.path === f)!.staged).toBe(true));
    }
    expect(git(dir, '-c', 'core.quotepath=off', 'diff', '--cached', '--name-only').split('\n').filter(Boolean).sort()).toEqual(
      ['-n', 'a b.txt', 'ü.txt'].sort(),
    );
    expect(q('[data-section="staged"] .git-section-header')!.textContent).toContain('Staged (3)');

    for (const f of ['a b.txt', 'ü.txt', '-n']) {
      click(rowIn('[data-section="staged"]', f)!.querySelector('button'));
      await waitFor(() => expect(files().find((x) => x.path === f)!.staged).toBe(false));
    }
    expect(git(dir, 'diff', '--cached', '--name-only')).toBe('');
  });

  it('stages everything with "Alle stagen" and stages a rename by its new path', async () => {
    const dir = makeFolder({ 'alt name.txt': 'x\n', 'b.txt': 'b\n' });
    git(dir, 'mv', 'alt name.txt', 'neu name.txt');
    git(dir, 'reset', '-q');
    git(dir, 'add', '--', 'alt name.txt', 'neu name.txt');
    openOn(dir);
    await waitFor(() => expect(files()).toEqual([{ path: 'neu name.txt', oldPath: 'alt name.txt', status: 'renamed', staged: true }]));
    expect(row('neu name.txt')!.textContent).toContain('alt name.txt -> neu name.txt');
    click(row('neu name.txt')!.querySelector('button'));
    await waitFor(() => expect(files()[0].staged).toBe(false));
    expect(git(dir, 'diff', '--cached', '--name-only')).toBe('alt name.txt\n');

    writeFileSync(`${dir}/b.txt`, 'geaendert\n');
    click(titled('Aktualisieren'));
    // The reload has to be done first: a status run still going holds git's index lock.
    await waitFor(() => expect(row('b.txt')).not.toBeNull());
    click(buttonNamed('Alle stagen'));
    await waitFor(() => expect(files().every((f) => f.staged)).toBe(true));
    expect(git(dir, 'status', '--porcelain=v1').split('\n').filter(Boolean).every((l) => l[0] !== ' ' && l[0] !== '?')).toBe(true);
  });
});

describe('many changes', () => {
  it('stages one file of 400: few rows drawn, each section shows its files, the other entries stay the same records', async () => {
    const dir = makeFolder({ 'keep.txt': '1\n' });
    const name = (i: number) => `f${String(i).padStart(4, '0')}.txt`;
    for (let i = 0; i < 400; i++) writeFileSync(`${dir}/${name(i)}`, 'x');
    openOn(dir);
    await waitFor(() => expect(files()).toHaveLength(400));
    await loaded();
    const drawn = (section: string) => all(`[data-section="${section}"] .git-file-item`).map((r) => r.dataset.path);
    expect(drawn('unstaged').length).toBeLessThan(100);
    expect(drawn('unstaged')[0]).toBe(name(0));
    const scroller = q('.git-changes')!;
    act(() => {
      scroller.scrollTop = 200 * GIT_ROW_PX;
      fireEvent.scroll(scroller);
    });
    expect(drawn('unstaged')).toContain(name(200));
    expect(drawn('unstaged').length).toBeLessThan(100);

    const before = files();
    click(row(name(200))!.querySelector('button'));
    await waitFor(() => expect(drawn('staged')).toEqual([name(200)]));
    expect(q('[data-section="staged"] .git-section-header')!.textContent).toContain('Staged (1)');
    expect(q('[data-section="unstaged"] .git-section-header')!.textContent).toContain('Unstaged (399)');
    const shown = drawn('unstaged');
    expect(shown.length).toBeLessThan(100);
    expect(shown).toEqual(expect.arrayContaining([name(199), name(201)]));
    expect(shown).not.toContain(name(200));
    const after = files();
    expect(after.filter((f, i) => f !== before[i]).map((f) => [f.path, f.staged])).toEqual([[name(200), true]]);
    expect(git(dir, 'diff', '--cached', '--name-only')).toBe(`${name(200)}\n`);
  });
});

describe('commit', () => {
  it('sends a message with quotes, shell characters and a line break whole, with Ctrl+Enter', async () => {
    const dir = makeFolder({ 'x.txt': '1\n' });
    writeFileSync(`${dir}/x.txt`, '2\n');
    git(dir, 'add', 'x.txt');
    openOn(dir);
    await waitFor(() => expect(q('.git-commit-input')).not.toBeNull());
    const message = 'Fix "quotes" & \'single\' 100% $HOME `id` | more\nzweite Zeile';
    const box = q('.git-commit-input') as HTMLTextAreaElement;
    expect(box.placeholder).toBe('Commit-Nachricht...');
    expect((q('.git-commit-btn') as HTMLButtonElement).disabled).toBe(true);
    act(() => fireEvent.change(box, { target: { value: '   ' } }));
    act(() => fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true }));
    expect(git(dir, 'log', '--format=%s')).toBe('Anfang\n');

    act(() => fireEvent.change(box, { target: { value: message } }));
    act(() => fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true }));
    await waitFor(() => expect(git(dir, 'log', '-1', '--format=%B').replace(/\n+$/, '')).toBe(message));
    await waitFor(() => expect(files()).toEqual([]));
    await loaded();

    click(q('.git-tab[data-tab="log"]'));
    const items = all('.git-commit-item');
    expect(items).toHaveLength(2);
    // The subject: git joins the first paragraph's lines with a blank.
    expect(items[0].querySelector('.git-commit-msg')!.textContent).toBe('Fix "quotes" & \'single\' 100% $HOME `id` | more zweite Zeile');
    expect(items[0].querySelector('.git-commit-meta')!.textContent).toBe('Morvik Test · gerade eben');
    expect(items[0].querySelector('.git-commit-hash')!.textContent).toBe(git(dir, 'log', '-1', '--format=%h').trim());
  });
});

describe('log', () => {
  it('shows each commit\'s date relative to the clock', async () => {
    const now = Date.parse('2026-12-11T12:00:00Z');
    setClock(new ManualClock(now));
    const dir = makeFolder();
    git(dir, 'init', '-q');
    const commitAt = (iso: string, subject: string) =>
      execFileSync('git', ['commit', '-q', '--allow-empty', '-m', subject], {
        cwd: dir,
        env: { PATH: process.env.PATH ?? '', HOME: host.home, GIT_COMMITTER_DATE: iso, GIT_AUTHOR_DATE: iso },
      });
    commitAt('2026-12-01T12:00:00Z', 'zehn Tage');
    commitAt('2026-12-08T11:00:00Z', 'drei Tage');
    commitAt('2026-12-11T10:00:00Z', 'zwei Stunden');
    commitAt('2026-12-11T11:59:00Z', 'eben');
    openOn(dir);
    await waitFor(() => expect(useGitStore.getState().commits).toHaveLength(4));
    click(q('.git-tab[data-tab="log"]'));
    expect(all('.git-commit-meta').map((e) => e.textContent)).toEqual([
      'Morvik Test · gerade eben',
      'Morvik Test · vor 2h',
      'Morvik Test · vor 3d',
      `Morvik Test · ${new Date(Date.parse('2026-12-01T12:00:00Z')).toLocaleDateString('de-DE')}`,
    ]);
  });
});

describe('branches, stashes, remotes', () => {
  it('switches to another branch by clicking it', async () => {
    const dir = makeFolder({ 'x.txt': '1\n' });
    git(dir, 'branch', 'feature/neu');
    openOn(dir);
    await waitFor(() => expect(useGitStore.getState().branches).toHaveLength(2));
    click(q('.git-tab[data-tab="branches"]'));
    expect(q('.git-branch-item.current')!.textContent).toBe('stamm');
    click(q('.git-branch-item[data-branch="feature/neu"]'));
    await waitFor(() => expect(useGitStore.getState().currentBranch).toBe('feature/neu'));
    expect(git(dir, 'branch', '--show-current')).toBe('feature/neu\n');
    await waitFor(() => expect(q('.git-branch-item.current')!.textContent).toBe('feature/neu'));
  });

  it('stashes the changes with a timed message and pops them again', async () => {
    const dir = makeFolder({ 'x.txt': '1\n' });
    writeFileSync(`${dir}/x.txt`, '2\n');
    openOn(dir);
    await waitFor(() => expect(buttonNamed('Aenderungen stashen')).not.toBeNull());
    click(buttonNamed('Aenderungen stashen'));
    await waitFor(() => expect(all('.stash-entry')).toHaveLength(1));
    expect(all('.stash-entry')[0].textContent).toMatch(/^On stamm: Morvik Stash \d\d:\d\d:\d\dStash anwenden \(pop\)$/);
    expect(q('[data-section="stash"] .git-section-header')!.textContent).toContain('Stash (1)');
    expect(files()).toEqual([]);
    expect(buttonNamed('Aenderungen stashen')).toBeNull();

    click(buttonNamed('Stash anwenden (pop)'));
    await waitFor(() => expect(files()).toEqual([{ path: 'x.txt', status: 'modified', staged: false }]));
    await waitFor(() => expect(all('.stash-entry')).toHaveLength(0));
    expect(git(dir, 'stash', 'list')).toBe('');
  });

  it('pushes to and pulls from a bare repository', async () => {
    const bare = `${host.home}/remote-${++n}.git`;
    git(host.home, 'init', '-q', '--bare', bare);
    const dir = makeFolder({ 'x.txt': '1\n' });
    git(dir, 'remote', 'add', 'origin', bare);
    git(dir, 'push', '-q', '-u', 'origin', 'stamm');
    writeFileSync(`${dir}/x.txt`, '2\n');
    git(dir, 'commit', '-q', '-am', 'Lokal');
    openOn(dir);
    await waitFor(() => expect(useGitStore.getState().commits).toHaveLength(2));
    expect(useGitStore.getState().branches).toContainEqual({ name: 'origin/stamm', isCurrent: false, isRemote: true });

    click(titled('Push'));
    await waitFor(() => expect(git(bare, 'log', '-1', '--format=%s', 'stamm')).toBe('Lokal\n'));

    const other = `${host.home}/clone-${++n}`;
    git(host.home, 'clone', '-q', bare, other);
    writeFileSync(`${other}/y.txt`, 'y\n');
    git(other, 'add', 'y.txt');
    git(other, 'commit', '-q', '-m', 'Von drueben');
    git(other, 'push', '-q');
    await loaded();
    click(titled('Pull'));
    await waitFor(() => expect(useGitStore.getState().commits[0]?.message).toBe('Von drueben'));
    expect(existsSync(`${dir}/y.txt`)).toBe(true);
  });
});

describe('rejected calls', () => {
  it('shows the rejection text under the tabs and keeps the state', async () => {
    const dir = makeFolder({ 'x.txt': '1\n' });
    setTransport((cmd, args) => {
      const line = String((args as { command?: string }).command ?? '');
      if (cmd === 'execute_command' && line.includes("'git' 'push'\n")) return Promise.reject('Start fehlgeschlagen: kein Speicher');
      return host.transport(cmd, args);
    });
    openOn(dir);
    await loaded();
    expect(q('.git-error')).toBeNull();
    click(titled('Push'));
    await waitFor(() => expect(q('.git-error')?.textContent).toBe('Start fehlgeschlagen: kein Speicher'));
    expect(useGitStore.getState().isGitRepo).toBe(true);
    click(titled('Aktualisieren'));
    await waitFor(() => expect(q('.git-error')).toBeNull());
  });
});

describe('empty states and refresh', () => {
  it('shows "Kein Projekt ausgewaehlt" without a folder', () => {
    useWorkspaceStore.setState({ activeWorkspace: null });
    render(<GitPanel />);
    expect(q('.git-panel-empty')!.textContent).toBe('Kein Projekt ausgewaehlt');
  });

  it('turns a folder outside git into a repository with "git init", showing git\'s branch', async () => {
    const dir = makeFolder();
    openOn(dir);
    await loaded();
    await waitFor(() => expect(q('.git-panel-empty')!.textContent).toBe('Kein Git-Repository' + 'git init'));
    click(buttonNamed('git init'));
    await waitFor(() => expect(q('.git-branch-info')?.textContent).toBe('stamm'));
    expect(existsSync(`${dir}/.git`)).toBe(true);
    expect(q('.git-tab.active')!.textContent).toBe('Aenderungen');
  });

  it('loads again on morvik:refresh-git without user action', async () => {
    const dir = makeFolder({ 'x.txt': '1\n' });
    openOn(dir);
    await loaded();
    expect(files()).toEqual([]);
    writeFileSync(`${dir}/x.txt`, '2\n');
    act(() => {
      window.dispatchEvent(new CustomEvent('morvik:refresh-git'));
    });
    await waitFor(() => expect(files()).toEqual([{ path: 'x.txt', status: 'modified', staged: false }]));
  });

  it('a deleted project folder shows "Kein Git-Repository" and runs nothing in the program\'s own folder', async () => {
    // The command host runs in its HOME; a panel falling back to it would act there.
    const dir = makeFolder({ 'x.txt': '1\n' });
    rmSync(dir, { recursive: true });
    openOn(dir);
    await waitFor(() => expect(q('.git-panel-empty')?.textContent).toBe('Kein Git-Repository' + 'git init'));
    click(buttonNamed('git init'));
    await loaded();
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(existsSync(`${host.home}/.git`)).toBe(false);
    expect(existsSync(dir)).toBe(false);

    // Now the program's folder is a repository with a change: still nothing of it is shown.
    git(host.home, 'init', '-q');
    writeFileSync(`${host.home}/fremd.txt`, 'x');
    try {
      act(() => {
        window.dispatchEvent(new CustomEvent('morvik:refresh-git'));
      });
      await loaded();
      await act(() => new Promise((r) => setTimeout(r, 300)));
      expect(useGitStore.getState().isGitRepo).toBe(false);
      expect(files()).toEqual([]);
      expect(q('.git-panel-empty')!.textContent).toContain('Kein Git-Repository');
    } finally {
      rmSync(`${host.home}/.git`, { recursive: true, force: true });
      rmSync(`${host.home}/fremd.txt`, { force: true });
    }
  });
});
