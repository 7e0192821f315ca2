// The debug panel on the real back end (command host) in a temporary project
// folder: a failing build whose compiler lines become entries (a second run's
// first), a type check by the TypeScript compiler of this front end, opening
// entries in the editor, and the console (output, stderr, a deleted folder).
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { existsSync, mkdirSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import DebugPanel from './DebugPanel';
import { useEditorStore } from '../../services/panels/editorStore';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost({
    env: { PATH: '/usr/local/bin:/usr/bin:/bin', npm_config_offline: 'true', npm_config_update_notifier: 'false' },
  });
}, 30000);
afterAll(async () => {
  await host?.stop();
});
afterEach(() => {
  cleanup();
  resetWorkspaceStore();
  useEditorStore.setState({ tabs: [], activeTabId: null, isEditorVisible: false });
});

function makeFolder(): string {
  const dir = join(host.home, `proj ${++n}`);
  mkdirSync(dir);
  return dir;
}

/** A package.json whose build prints `out` and `err` (from files) and fails. */
function buildScript(dir: string, out: string, err: string): void {
  writeFileSync(join(dir, 'out.txt'), `${out}\n`);
  writeFileSync(join(dir, 'err.txt'), err ? `${err}\n` : '');
  const script = 'cat out.txt; cat err.txt >&2; exit 2';
  writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'debug-fixture', private: true, scripts: { build: script } }));
}

function openOn(folder: string): void {
  const ws = {
    name: 'Test',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [{ id: 'p1', name: 'p', location: { type: 'local', path: folder }, knowledge_generated: false }],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  } as unknown as WorkspaceConfig;
  useWorkspaceStore.setState({ activeWorkspace: ws });
  render(<DebugPanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const click = (el: HTMLElement | null) => act(() => fireEvent.click(el!));
const messages = () => all('.debug-error-msg').map((m) => m.textContent);
const lines = () => all('.console-line').map((l) => l.textContent);

function typeCommand(command: string): void {
  const input = q('.debug-console-input')!;
  act(() => fireEvent.change(input, { target: { value: command } }));
  act(() => fireEvent.keyDown(input, { key: 'Enter' }));
}

describe('checks', () => {
  it('a failing build: its compiler lines, the newer run first; filters, badges, opening files', async () => {
    const dir = makeFolder();
    mkdirSync(join(dir, 'src'));
    writeFileSync(join(dir, 'src', 'a.ts'), 'export const a: string = 1;\n');
    writeFileSync(join(dir, 'abs.c'), 'int x;\n');
    buildScript(dir, `src/a.ts(1,14): error TS2322: Type 'number' is not assignable.`, `${dir}/abs.c:3:1: warning unused x`);
    openOn(dir);
    click(q('button[title="Build Check"]'));
    await waitFor(() => expect(messages()).toEqual(["TS2322: Type 'number' is not assignable.", 'unused x']), { timeout: 20000 });
    expect(q('.debug-badge.error')!.textContent).toBe('1');
    expect(q('.debug-badge.warning')!.textContent).toBe('1');
    expect(all('.debug-error-item')[0].dataset.id).toMatch(/^build-\d+-[0-9a-z]{3}$/);

    buildScript(dir, 'src/a.ts:2:2: error second run', '');
    click(q('button[title="Build Check"]'));
    await waitFor(() => expect(messages()).toHaveLength(3), { timeout: 20000 });
    expect(messages()).toEqual(['second run', "TS2322: Type 'number' is not assignable.", 'unused x']);

    click(q('.debug-filter button[data-filter="warning"]'));
    expect(messages()).toEqual(['unused x']);
    click(q('.debug-filter button[data-filter="error"]'));
    expect(messages()).toHaveLength(2);
    click(q('.debug-filter button[data-filter="all"]'));

    // A relative file opens under the project folder, an absolute one as given.
    click(all('.debug-error-header')[1]);
    expect(q('.debug-error-file')!.textContent).toBe('src/a.ts:1');
    click(q('.debug-error-file'));
    await waitFor(() => expect(useEditorStore.getState().tabs.map((t) => t.filePath)).toEqual([`${dir}/src/a.ts`]));
    expect(useEditorStore.getState().tabs[0].content).toBe('export const a: string = 1;\n');
    click(all('.debug-error-header')[2]);
    expect(all('.debug-error-detail')).toHaveLength(1);
    expect(q('.debug-error-file')!.textContent).toBe(`${dir}/abs.c:3`);
    click(q('.debug-error-file'));
    await waitFor(() => expect(useEditorStore.getState().tabs.map((t) => t.filePath)).toEqual([`${dir}/src/a.ts`, `${dir}/abs.c`]));

    // A file that cannot be read opens nothing.
    rmSync(join(dir, 'abs.c'));
    useEditorStore.setState({ tabs: [], activeTabId: null, isEditorVisible: false });
    click(q('.debug-error-file'));
    await new Promise((r) => setTimeout(r, 300));
    expect(useEditorStore.getState().tabs).toEqual([]);
  }, 60000);

  it('checks that could not run report it instead of "Keine Fehler gefunden"', async () => {
    const dir = makeFolder();
    writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'ohne-module', private: true, scripts: { build: 'vite build' } }));
    openOn(dir);
    click(q('button[title="Build Check"]'));
    await waitFor(() => expect(messages()).toHaveLength(1), { timeout: 20000 });
    expect(messages()[0]).toMatch(/^npm run build konnte nicht ausgefuehrt werden \(Exit-Code 127\):\n[\s\S]*vite: not found$/);
    click(q('button[title="TypeScript Check"]'));
    await waitFor(() => expect(messages()).toHaveLength(2), { timeout: 60000 });
    expect(messages()[0]).toMatch(/^npx tsc --noEmit (konnte nicht ausgefuehrt werden|fehlgeschlagen) \(Exit-Code \d+\)/);
    expect(q('.debug-empty')).toBeNull();
    expect(q('.debug-badge.error')!.textContent).toBe('2');
  }, 90000);

  it('npx tsc --noEmit finds two type errors', async () => {
    const dir = makeFolder();
    mkdirSync(join(dir, 'node_modules', '.bin'), { recursive: true });
    symlinkSync(join(REPO_ROOT, 'ui', 'node_modules', '@typescript', 'native'), join(dir, 'node_modules', 'typescript'));
    symlinkSync('../typescript/bin/tsc', join(dir, 'node_modules', '.bin', 'tsc'));
    writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({ compilerOptions: { strict: true, noEmit: true }, include: ['src'] }));
    mkdirSync(join(dir, 'src'));
    writeFileSync(join(dir, 'src', 'a.ts'), 'export const a: string = 1;\nexport const b: number = "x";\n');
    openOn(dir);
    click(q('button[title="TypeScript Check"]'));
    await waitFor(() => expect(messages()).toHaveLength(2), { timeout: 60000 });
    expect(messages()[0]).toMatch(/^TS2322: Type 'number' is not assignable to type 'string'\.$/);
    expect(messages()[1]).toMatch(/^TS2322: Type 'string' is not assignable to type 'number'\.$/);
    expect(all('.debug-error-item')[0].dataset.id).toMatch(/^tsc-\d+-[0-9a-z]{3}$/);
    click(all('.debug-error-header')[1]);
    expect(q('.debug-error-file')!.textContent).toBe('src/a.ts:2');
  }, 90000);
});

describe('console', () => {
  it('runs in the project folder and shows output and stderr', async () => {
    const dir = makeFolder();
    openOn(dir);
    click(q('.debug-tab[data-tab="console"]'));
    typeCommand('echo hi; pwd');
    await waitFor(() => expect(lines()).toEqual(['$ echo hi; pwd', `hi\n${dir}`]), { timeout: 20000 });
    typeCommand('ls "does not exist"; exit 3');
    await waitFor(() => expect(lines()).toHaveLength(4), { timeout: 20000 });
    expect(lines()[2]).toBe('$ ls "does not exist"; exit 3');
    expect(lines()[3]).toMatch(/does not exist.*No such file or directory/);
  }, 60000);

  it('a project folder that was deleted runs nothing elsewhere', async () => {
    const dir = makeFolder();
    openOn(dir);
    rmSync(dir, { recursive: true });
    const before = readdirSync(host.home);
    click(q('.debug-tab[data-tab="console"]'));
    typeCommand('touch ran-here');
    await waitFor(() => expect(lines()).toHaveLength(2), { timeout: 20000 });
    expect(lines()[1]).toMatch(/can't cd|No such file|nonexistent directory/i);
    expect(readdirSync(host.home)).toEqual(before);
    expect(existsSync(join(host.home, 'ran-here'))).toBe(false);
  }, 60000);
});
