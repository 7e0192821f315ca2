// The file explorer on the real back end (command host) with project folders
// in a temporary HOME and the manual clock: the project list, the initial
// listing, the 3 s poll and its signature, the refresh event, folders,
// long folders drawn by the rows in view, opening files, a failed SSH
// connection and the run button.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { invoke, setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { useEditorStore } from '../../services/panels/editorStore';
import { explorerProjects } from './explorerProjects';
import { FileExplorer } from './FileExplorer';
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { TREE_ROW_PX } from './ProjectTree';
import { NOT_DETECTED_ERROR } from './runProject';
import { useSshStore } from '../../services/panels/sshStore';

let host: CommandHost;
let n = 0;
const EDITOR = useEditorStore.getState();

beforeAll(async () => {
  host = await startCommandHost();
}, 30000);
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(host.transport);
  resetWorkspaceStore();
  resetChatStore();
  useEditorStore.setState(EDITOR, true);
  useSshStore.setState({ connections: {} });
  vi.restoreAllMocks();
});

function workspace(extra: Partial<WorkspaceConfig>): WorkspaceConfig {
  return {
    name: 'WS',
    type: 'local',
    local_paths: [],
    servers: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
    ...extra,
  };
}

function folder(files: Record<string, string>): string {
  const dir = `${host.home}/tree-${++n}`;
  mkdirSync(dir);
  for (const [name, content] of Object.entries(files)) {
    const path = `${dir}/${name}`;
    mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
    writeFileSync(path, content);
  }
  return dir;
}

/** Shows the explorer; `onCommit` hears every render the page takes over. */
function show(projects: ProjectConfig[], extra: Partial<WorkspaceConfig> = {}, onCommit?: () => void): ManualClock {
  const clock = new ManualClock();
  setClock(clock);
  act(() => useWorkspaceStore.setState({ activeWorkspace: workspace({ projects, ...extra }) }));
  render(
    <Profiler id="explorer" onRender={() => onCommit?.()}>
      <FileExplorer />
    </Profiler>,
  );
  return clock;
}

/** The listing commands answered (or refused) from now on, in order. */
function recordListings(): string[] {
  const done: string[] = [];
  setTransport((cmd, args) => {
    const answer = host.transport(cmd, args);
    if (cmd.startsWith('read_directory')) answer.then(() => done.push(cmd), () => done.push(cmd));
    return answer;
  });
  return done;
}

/** Counts the listings answered (or refused) from now on. */
function countListings(): () => number {
  const done = recordListings();
  return () => done.length;
}

const local = (path: string, name = 'Projekt'): ProjectConfig => ({ id: `p-${n}`, name, location: { type: 'local', path }, knowledge_generated: false });
const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const names = () => [...document.querySelectorAll('.file-tree-item .file-name')].map((e) => e.textContent);
const rowOf = (name: string) =>
  ([...document.querySelectorAll('.file-tree-item')] as HTMLElement[]).find((r) => r.querySelector('.file-name')!.textContent === name)!;

describe('project list', () => {
  it('builds pseudo-projects from local paths and server paths, indexed across both', () => {
    const ws = workspace({
      local_paths: ['/home/a/eins', 'C:\\daten\\zwei'],
      servers: [{ id: 'srv', name: 'Hetzner', host: 'h', user: 'u', paths: ['/var/www/app'] }],
    });
    expect(explorerProjects(ws).map((p) => [p.id, p.name, p.location])).toEqual([
      ['local-0', 'eins', { type: 'local', path: '/home/a/eins' }],
      ['local-1', 'zwei', { type: 'local', path: 'C:\\daten\\zwei' }],
      ['remote-srv-2', 'app (Hetzner)', { type: 'remote', server_id: 'srv', path: '/var/www/app' }],
    ]);
  });

  it('shows "Keine Projekte konfiguriert" for an empty project list even with local paths', () => {
    show([], { local_paths: [host.home] });
    expect(q('.file-explorer-header')!.textContent).toBe('WS');
    expect(q('.file-explorer-empty')!.textContent).toBe('Keine Projekte konfiguriert');
    expect(q('.project-tree')).toBeNull();
  });

  it('shows only "Workspace auswaehlen" without an active workspace', () => {
    render(<FileExplorer />);
    expect(q('.file-explorer')!.textContent).toBe('Workspace auswaehlen');
  });
});

describe('listing and polling', () => {
  it('replaces the entries and re-lists expanded folders when the root changes; an unchanged root changes nothing', async () => {
    const dir = folder({ 'a.txt': '1', 'sub/x.txt': 'x' });
    const clock = show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['sub', 'a.txt']));
    expect(rowOf('sub').style.paddingLeft).toBe('24px');
    await act(async () => fireEvent.keyDown(rowOf('sub'), { key: 'Enter' }));
    await waitFor(() => expect(names()).toEqual(['sub', 'x.txt', 'a.txt']));
    expect(rowOf('x.txt').style.paddingLeft).toBe('40px');

    // Only the subfolder changes: the root's signature is the same, nothing is listed.
    writeFileSync(`${dir}/sub/y.txt`, 'y');
    const listings = countListings();
    await act(() => clock.advanceAsync(3000));
    await waitFor(() => expect(listings()).toBe(1));
    await act(() => clock.advanceAsync(0));
    await new Promise((r) => setTimeout(r, 100));
    expect(listings()).toBe(1); // the root only: the open folder was not listed again
    expect(names()).toEqual(['sub', 'x.txt', 'a.txt']);

    // A size in the root changes: entries replaced, the open folder listed again.
    writeFileSync(`${dir}/a.txt`, '12345');
    await act(() => clock.advanceAsync(3000));
    await waitFor(() => expect(names()).toEqual(['sub', 'x.txt', 'y.txt', 'a.txt']));

    await act(async () => fireEvent.keyDown(rowOf('sub'), { key: ' ' }));
    expect(names()).toEqual(['sub', 'a.txt']);
  });

  it('a poll or refresh that finds the root unchanged fetches no listing and renders nothing', async () => {
    const dir = folder({ 'a.txt': '1', 'sub/x.txt': 'x' });
    let commits = 0;
    const clock = show([local(dir)], {}, () => commits++);
    await waitFor(() => expect(names()).toEqual(['sub', 'a.txt']));
    await act(async () => fireEvent.click(rowOf('sub')));
    await waitFor(() => expect(names()).toEqual(['sub', 'x.txt', 'a.txt']));
    await act(() => clock.advanceAsync(0));
    const listings = recordListings();
    const before = commits;
    await act(() => clock.advanceAsync(3000));
    await waitFor(() => expect(listings).toEqual(['read_directory_digest']));
    act(() => requestFileRefresh());
    await waitFor(() => expect(listings).toEqual(['read_directory_digest', 'read_directory_digest']));
    await act(() => clock.advanceAsync(0));
    expect(commits).toBe(before);

    // A new entry is found by the next poll: the whole listing, then the open folder.
    writeFileSync(`${dir}/b.txt`, '2');
    await act(() => clock.advanceAsync(3000));
    await waitFor(() => expect(names()).toEqual(['sub', 'x.txt', 'a.txt', 'b.txt']));
    expect(listings.slice(2)).toEqual(['read_directory_digest', 'read_directory_compact', 'read_directory_compact']);
  });

  it('lists at once on the refresh event', async () => {
    const dir = folder({ 'a.txt': '1' });
    show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['a.txt']));
    writeFileSync(`${dir}/b.txt`, '2');
    act(() => requestFileRefresh());
    await waitFor(() => expect(names()).toEqual(['a.txt', 'b.txt']));
  });

  it('shows the text of a failed initial listing, and a failed poll keeps the entries', async () => {
    const missing = `${host.home}/gibt-es-nicht-${++n}`;
    const expected = await invoke('read_directory', { path: missing }).catch((e: unknown) => String(e));
    show([local(missing)]);
    await waitFor(() => expect(q('.project-tree-info.error')?.textContent).toBe(expected));
    expect(names()).toEqual([]);
    cleanup();

    const dir = folder({ 'a.txt': '1' });
    const clock = show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['a.txt']));
    renameSync(dir, `${dir}-weg`);
    const listings = countListings();
    await act(() => clock.advanceAsync(3000));
    await waitFor(() => expect(listings()).toBe(1));
    await act(() => clock.advanceAsync(0));
    expect(names()).toEqual(['a.txt']);
    expect(q('.project-tree-info.error')).toBeNull();
  });

  it('the header toggles the tree; the refresh button lists again', async () => {
    const dir = folder({ 'a.txt': '1' });
    show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['a.txt']));
    expect(q('.file-refresh-btn')).not.toBeNull();
    expect(q('.run-btn.run-play')).not.toBeNull();
    await act(async () => fireEvent.keyDown(q('.project-tree-header')!, { key: 'Enter' }));
    expect(names()).toEqual([]);
    expect(q('.run-btn')).toBeNull();
    await act(async () => fireEvent.click(q('.project-tree-header')!));
    await waitFor(() => expect(names()).toEqual(['a.txt']));
    writeFileSync(`${dir}/c.txt`, '3');
    await act(async () => fireEvent.click(q('.file-refresh-btn')!));
    await waitFor(() => expect(names()).toEqual(['a.txt', 'c.txt']));
  });
});

describe('a folder of many entries', () => {
  const pad = (i: number) => String(i).padStart(4, '0');
  const number = (name: string | null) => Number(/(\d+)\.txt$/.exec(name ?? '')?.[1] ?? NaN);

  it('draws only the rows in view wherever it is scrolled, down to the last entry, also with a large folder open', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 3000; i++) files[`f${pad(i)}.txt`] = '';
    for (let i = 0; i < 1500; i++) files[`gross/g${pad(i)}.txt`] = '';
    const dir = folder(files);
    show([local(dir)]);
    await waitFor(() => expect(names()[1]).toBe('f0000.txt'));
    const scroller = q('.file-explorer')!;
    const rows = q('.project-tree-rows')!;
    const scrollTo = (top: number) =>
      act(() => {
        scroller.scrollTop = top;
        fireEvent.scroll(scroller);
      });
    expect(rows.style.height).toBe(`${3001 * TREE_ROW_PX}px`);
    for (const top of [0, 1500 * TREE_ROW_PX, 3001 * TREE_ROW_PX - window.innerHeight]) {
      scrollTo(top);
      const shown = names().filter((n) => n !== 'gross').map(number);
      expect(shown.length).toBeGreaterThan(window.innerHeight / TREE_ROW_PX - 2);
      expect(shown.length).toBeLessThan(100);
      expect(shown).toEqual(shown.map((_, i) => shown[0] + i));
    }
    expect(names().at(-1)).toBe('f2999.txt');

    scrollTo(0);
    await act(async () => fireEvent.click(rowOf('gross')));
    await waitFor(() => expect(names()[1]).toBe('g0000.txt'));
    expect(rows.style.height).toBe(`${4501 * TREE_ROW_PX}px`);
    expect(names().length).toBeLessThan(100);
    expect(rowOf('g0000.txt').style.paddingLeft).toBe('40px');
    scrollTo(4501 * TREE_ROW_PX - window.innerHeight);
    expect(names().at(-1)).toBe('f2999.txt');
    expect(names().length).toBeLessThan(100);
  });
});

describe('files', () => {
  it('opens a file in the editor; a file that cannot be read is reported on the console', async () => {
    const dir = folder({ 'notiz.md': '# Hallo\n' });
    show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['notiz.md']));
    await act(async () => fireEvent.click(rowOf('notiz.md')));
    await waitFor(() => expect(useEditorStore.getState().tabs).toHaveLength(1));
    const tab = useEditorStore.getState().tabs[0];
    expect([tab.filePath, tab.content, tab.isRemote]).toEqual([`${dir}/notiz.md`, '# Hallo\n', false]);
    expect(useEditorStore.getState().isEditorVisible).toBe(true);

    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    rmSync(`${dir}/notiz.md`);
    useEditorStore.setState(EDITOR, true);
    await act(async () => fireEvent.keyDown(rowOf('notiz.md'), { key: 'Enter' }));
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Datei konnte nicht geoeffnet werden:', expect.anything()));
    expect(useEditorStore.getState().tabs).toEqual([]);
  });
});

describe('remote projects', () => {
  it('shows the connect button while not connected and the error of a failed connection under it', async () => {
    const port = await new Promise<number>((resolve) => {
      const srv = createServer();
      srv.listen(0, '127.0.0.1', () => {
        const p = (srv.address() as { port: number }).port;
        srv.close(() => resolve(p));
      });
    });
    const server = { id: 'srv', name: 'Testserver', host: '127.0.0.1', port, user: 'nobody', paths: ['/srv/app'] };
    show([{ id: 'r', name: 'app (Testserver)', location: { type: 'remote', server_id: 'srv', path: '/srv/app' }, knowledge_generated: false }], {
      servers: [server],
    });
    expect(q('.connect-btn')!.textContent).toBe('SSH verbinden');
    expect(q('.run-btn')).toBeNull();
    expect(q('.file-refresh-btn')).toBeNull();
    act(() => useSshStore.getState().setConnection('srv', { status: 'connecting' }));
    expect(q('.connect-btn')!.textContent).toBe('Verbinde...');
    act(() => useSshStore.getState().setConnection('srv', { status: 'disconnected' }));

    const states: string[] = [];
    const stop = useSshStore.subscribe((st) => states.push(st.connections.srv?.status ?? ''));
    await act(async () => fireEvent.click(q('.connect-btn')!));
    await waitFor(() => expect(useSshStore.getState().connections.srv?.status).toBe('error'), { timeout: 20000 });
    expect(q('.connect-error')!.textContent).toMatch(/^SSH-Verbindung zu nobody@127\.0\.0\.1:\d+ fehlgeschlagen: /);
    stop();
    expect(states).toEqual(['connecting', 'error']);
    expect(useSshStore.getState().connections.srv.serverName).toBe('Testserver');
    expect(q('.connect-btn')!.textContent).toBe('SSH verbinden');
  }, 30000);
});

describe('run button', () => {
  it('without a run command posts the failure to the conversation and stays on play', async () => {
    const dir = folder({ 'README.md': '# x\n' });
    show([local(dir)]);
    await waitFor(() => expect(names()).toEqual(['README.md']));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => fireEvent.click(q('.run-btn')!));
    await waitFor(() => expect(useChatStore.getState().messages.WS).toHaveLength(1));
    expect(useChatStore.getState().messages.WS[0].content).toContain(`**Fehler:** ${NOT_DETECTED_ERROR}`);
    expect(q('.run-btn')!.className).toContain('run-play');
  });
});
