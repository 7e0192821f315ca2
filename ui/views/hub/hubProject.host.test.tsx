// The project status hook and the project search overlay on the real back end
// (command host): real git repositories and real grep in temporary folders.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { useEditorStore } from '../../services/panels/editorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { GlobalSearchOverlay } from './GlobalSearchOverlay';
import { useProjectStatus } from './projectStatus';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost({ env: { PATH: '/usr/local/bin:/usr/bin:/bin' } });
}, 30000);
afterAll(async () => {
  await host?.stop();
});
afterEach(() => {
  cleanup();
  resetWorkspaceStore();
  useEditorStore.setState({ tabs: [], activeTabId: null, isEditorVisible: false });
});

function folder(files: Record<string, string | Buffer> = {}): string {
  const dir = join(host.home, `proj ${++n}`);
  mkdirSync(dir);
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, {
    cwd,
    env: { ...process.env, HOME: host.home, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x' },
  }).toString();

describe('useProjectStatus', () => {
  it('reads branch, changed files and the last three commits of a repository with upstream', async () => {
    const origin = folder();
    git(origin, 'init', '-q', '-b', 'main');
    for (const msg of ['eins', 'zwei | mit Strich', 'drei', 'vier']) git(origin, 'commit', '-q', '--allow-empty', '-m', msg);
    const dir = join(host.home, `clone ${++n}`);
    git(host.home, 'clone', '-q', origin, dir);
    writeFileSync(join(dir, 'a.txt'), 'a');
    writeFileSync(join(dir, 'b.txt'), 'b');
    const { result, unmount } = renderHook(() => useProjectStatus(dir));
    await waitFor(() => expect(result.current.status).not.toBeNull(), { timeout: 20000 });
    const status = result.current.status!;
    expect(status.branch).toBe('main');
    expect(status.uncommittedCount).toBe(2);
    expect(status.lastCommits.map((c) => c.message)).toEqual(['vier', 'drei', 'zwei | mit Strich']);
    expect(status.lastCommits[0].hash).toMatch(/^[0-9a-f]{7,}$/);
    expect(status.lastCommits[0].age).toMatch(/ago$/);
    expect(result.current.loading).toBe(false);
    unmount();
  });

  it.each([
    ['no repository', () => folder({ 'a.txt': 'a' })],
    ['a deleted folder', () => {
      const dir = folder();
      rmSync(dir, { recursive: true });
      return dir;
    }],
  ])('%s leaves the parts empty', async (_what, make) => {
    const dir = make();
    const { result } = renderHook(() => useProjectStatus(dir));
    await waitFor(() => expect(result.current.status).not.toBeNull(), { timeout: 20000 });
    expect(result.current.status).toEqual({ branch: null, uncommittedCount: 0, lastCommits: [] });
  });
});

describe('GlobalSearchOverlay', () => {
  function openOn(dir: string): void {
    const ws = {
      name: 'Test',
      type: 'local',
      local_paths: [],
      servers: [],
      projects: [{ id: 'p1', name: 'p', location: { type: 'local', path: dir }, knowledge_generated: false }],
      ki: { primary: 'claude', provider_config: {} },
      telegram: { enabled: false, notifications: [] },
    } as unknown as WorkspaceConfig;
    useWorkspaceStore.setState({ activeWorkspace: ws });
    render(<GlobalSearchOverlay />);
    fireEvent.keyDown(window, { key: 'F', ctrlKey: true, shiftKey: true });
  }

  async function search(term: string, filter = ''): Promise<void> {
    fireEvent.change(screen.getByPlaceholderText('Suchbegriff...'), { target: { value: term } });
    fireEvent.change(screen.getByPlaceholderText('Datei-Filter (z.B. *.tsx)'), { target: { value: filter } });
    fireEvent.click(screen.getByText('Suchen'));
    await waitFor(() => expect(screen.getByText('Suchen')).toBeTruthy(), { timeout: 20000 });
  }

  const files = () => [...document.querySelectorAll('.global-search-file-header > span:first-child')].map((e) => e.textContent);

  it('finds a term with shell characters literally and runs nothing of it', async () => {
    const term = `it's "$(touch marker)"; \`touch marker\``;
    const dir = folder({ 'src/a.ts': `const x = 1;\n// ${term} here\n`, 'b.md': 'nichts' });
    openOn(dir);
    expect(screen.getByText('Projekt durchsuchen')).toBeTruthy();
    await search(term);
    await waitFor(() => expect(files()).toEqual(['src/a.ts']));
    expect(screen.getByText(':2')).toBeTruthy();
    expect(existsSync(join(dir, 'marker'))).toBe(false);
    expect(existsSync(join(host.home, 'marker'))).toBe(false);
  });

  it.each([
    ['the filter keeps its files only', '*.tsx', ['view.tsx']],
    ['the default filter takes files without a dot, skips binaries and left-out folders', '', ['Makefile', 'view.tsx']],
  ])('%s', async (_what, filter, wanted) => {
    const dir = folder({
      'view.tsx': 'Treffer',
      Makefile: 'treffer',
      'bild.bin': Buffer.from([0, 1, 2, 0x54, 0x72, 0x65, 0x66, 0x66, 0x65, 0x72, 0]),
      'node_modules/m/index.js': 'Treffer',
      'dist/a.js': 'Treffer',
    });
    openOn(dir);
    await search('treffer', filter);
    await waitFor(() => expect(files().sort()).toEqual(wanted));
  });

  it('shows "Keine Treffer" when only node_modules holds the term', async () => {
    const dir = folder({ 'node_modules/m/index.js': 'hit\n'.repeat(250), 'src/z.ts': 'nichts' });
    openOn(dir);
    await search('hit');
    await screen.findByText('Keine Treffer', undefined, { timeout: 20000 });
    expect(files()).toEqual([]);
  });

  it('shows every project hit when node_modules and .git hold far more', async () => {
    // Each package folder holds one own hit beside 12 in its node_modules, so
    // whatever order the folder lists its entries in, the left-out lines come
    // between the project's own.
    const tree: Record<string, string> = { '.git/hooks/sample': 'hit\n'.repeat(50) };
    const own: string[] = [];
    for (let i = 0; i < 25; i++) {
      const pkg = `packages/p${String(i).padStart(2, '0')}`;
      tree[`${pkg}/index.ts`] = 'hit\n';
      tree[`${pkg}/node_modules/m/index.js`] = 'hit\n'.repeat(12);
      own.push(`${pkg}/index.ts`);
    }
    openOn(folder(tree));
    await search('hit');
    await waitFor(() => expect(files().sort()).toEqual(own));
  });

  it('opens a chosen result in the editor, and Escape closes the overlay', async () => {
    const dir = folder({ 'src/a.ts': 'eins\nzwei Treffer\n' });
    openOn(dir);
    await search('Treffer');
    fireEvent.click(await screen.findByText('zwei Treffer'));
    await waitFor(() => expect(useEditorStore.getState().tabs.map((t) => t.filePath)).toEqual([join(dir, 'src/a.ts')]));
    expect(useEditorStore.getState().tabs[0].content).toBe('eins\nzwei Treffer\n');
    // a key press starts at the focused control (the overlay holds the focus)
    act(() => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    });
    expect(screen.queryByText('Projekt durchsuchen')).toBeNull();
  });
});
