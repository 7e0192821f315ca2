// The package panel on the real back end (command host): real npm against a
// fake registry on 127.0.0.1, and real pip in a temporary virtual environment
// against a fake Python index. Lists, update marks, the actions and
// package.json after them, names with shell characters, names that npm would
// read as options.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startPackageRegistry, type PackageRegistry } from '../../../tests/fakes/package-registry.mjs';
import { setTransport } from '../../platform';
import type { Transport } from '../../platform/bridge';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import PackagePanel, { REFRESH_PACKAGES_EVENT } from './PackagePanel';
import { packageActions } from './packageCommands';
import { resetPackageStore, usePackageStore } from './packageStore';

let registry: PackageRegistry;
let host: CommandHost;
let env: Record<string, string>;
let venv: string;
let n = 0;
// The fake registry runs in this process: programs that talk to it must not block it.
const run = promisify(execFile);
/** Every command line the panel sent, with its answer. */
let lines: Array<{ command: string; stdout?: string; stderr?: string }> = [];

beforeAll(async () => {
  registry = await startPackageRegistry({
    npm: { 'morvik-alpha': ['1.0.0', '1.1.0'], 'morvik-beta': ['2.0.0', '2.1.0'] },
    pip: { 'morvik-pyalpha': ['1.0.0', '1.2.0'] },
    advisories: {
      'morvik-beta': [
        { id: 1, url: 'https://example.invalid/1', title: 'Prototype pollution in beta', severity: 'critical', vulnerable_versions: '<2.1.0', cwe: [], cvss: { score: 9.8, vectorString: null } },
      ],
    },
  });
  const base = execFileSync('mktemp', ['-d', '-t', 'morvik-pkg-XXXXXX'], { encoding: 'utf8' }).trim();
  venv = `${base}/venv`;
  execFileSync('/usr/bin/python3', ['-m', 'venv', venv]);
  env = {
    PATH: `${venv}/bin:${process.env.PATH ?? ''}`,
    npm_config_registry: `${registry.url}/`,
    npm_config_cache: `${base}/npm-cache`,
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
    PIP_INDEX_URL: `${registry.url}/simple/`,
    PIP_DISABLE_PIP_VERSION_CHECK: '1',
    PIP_NO_CACHE_DIR: '1',
  };
  await run(`${venv}/bin/pip`, ['install', '-q', 'morvik-pyalpha==1.0.0'], { env: { ...process.env, ...env } });
  host = await startCommandHost({ env });
}, 120000);
afterAll(async () => {
  await host.stop();
  await registry.stop();
});
afterEach(() => {
  cleanup();
  setTransport(host.transport);
  resetPackageStore();
  resetWorkspaceStore();
  vi.restoreAllMocks();
});

/** Records every command line and its answer on the way to the host. */
function recordLines(): void {
  lines = [];
  const recording: Transport = async (cmd, args) => {
    const a = (args ?? {}) as { command?: string };
    const answer = await host.transport(cmd, args);
    if (cmd === 'execute_command') lines.push({ command: String(a.command), ...(answer as { stdout: string; stderr: string }) });
    return answer;
  };
  setTransport(recording);
}

async function makeProject(files: Record<string, string>, install = false): Promise<string> {
  const dir = `${host.home}/pkg-${++n}`;
  mkdirSync(dir);
  for (const [name, content] of Object.entries(files)) writeFileSync(`${dir}/${name}`, content);
  if (install) await run('npm', ['install', '--no-audit'], { cwd: dir, env: { ...process.env, ...env, HOME: host.home } });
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
  render(<PackagePanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const row = (name: string) => all('.package-item').find((r) => r.dataset.package === name) ?? null;
const buttonIn = (el: HTMLElement | null, text: string) =>
  [...(el?.querySelectorAll('button') ?? [])].find((b) => b.textContent?.trim() === text) as HTMLElement | undefined;
const click = (el: HTMLElement | null | undefined) => act(() => fireEvent.click(el!));
const tab = (text: string) => all('.pkg-tab').find((b) => b.textContent!.includes(text))!;
const settled = () =>
  waitFor(() => expect(usePackageStore.getState().loading || usePackageStore.getState().installing).toBe(false), { timeout: 60000 });
const deps = (dir: string) => JSON.parse(readFileSync(`${dir}/package.json`, 'utf8')) as Record<string, Record<string, string>>;

describe('npm against a fake registry', () => {
  it('lists, marks the outdated one and the vulnerable one, installs, updates and removes', async () => {
    const dir = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0', dependencies: { 'morvik-alpha': '1.0.0' } }) }, true);
    openOn(dir);
    await waitFor(() => expect(row('morvik-alpha')?.textContent).toContain('→ 1.1.0'), { timeout: 60000 });
    expect(usePackageStore.getState().packageManager).toBe('npm');
    expect(q('.package-header')!.textContent).toContain('Packages (npm)');
    expect(q('.package-update-banner')!.textContent).toBe('1 Updates verfuegbar');
    expect(tab('Dependencies').textContent).toBe('Dependencies (1)');

    click(tab('Installieren'));
    const input = q('input[placeholder="Package-Name (z.B. axios, lodash)..."]') as HTMLInputElement;
    act(() => fireEvent.change(input, { target: { value: ' morvik-beta@2.0.0 ' } }));
    act(() => fireEvent.keyDown(input, { key: 'Enter' }));
    await waitFor(() => expect(deps(dir).dependencies['morvik-beta']).toBe('^2.0.0'), { timeout: 60000 });
    await settled();
    expect((q('input[placeholder="Package-Name (z.B. axios, lodash)..."]') as HTMLInputElement).value).toBe('');
    // the audit finds the critical advisory of beta 2.0.0
    await waitFor(() => expect(q('.pkg-badge')?.textContent).toBe('1'));
    click(tab('Sicherheit'));
    expect(q('.vuln-item')!.textContent).toContain('Prototype pollution in beta');
    expect(q('.vuln-fix-btn')!.textContent).toBe('npm audit fix');

    click(tab('Dependencies'));
    expect(row('morvik-beta')!.classList.contains('vulnerable')).toBe(true);
    click(buttonIn(row('morvik-alpha'), 'Aktualisieren'));
    await waitFor(() => expect(deps(dir).dependencies['morvik-alpha']).toBe('^1.1.0'), { timeout: 60000 });
    await settled();
    await waitFor(() => expect(row('morvik-alpha')?.textContent).not.toContain('→'));

    click(buttonIn(row('morvik-beta'), 'Entfernen'));
    await waitFor(() => expect(deps(dir).dependencies['morvik-beta']).toBeUndefined(), { timeout: 60000 });
    await settled();
    await waitFor(() => expect(row('morvik-beta')).toBeNull());
    expect(existsSync(`${dir}/node_modules/morvik-beta`)).toBe(false);
  }, 180000);

  it('hands a typed name with a blank and shell characters to npm as one argument', async () => {
    const dir = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0' }) });
    const before = readFileSync(`${dir}/package.json`, 'utf8');
    openOn(dir);
    await settled();
    recordLines();
    const name = 'bad name; touch MARKER $(touch MARKER2)';
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await act(() => packageActions.install(dir, name, false))).toBe(false);
    const install = lines.find((l) => l.command.includes('npm install'))!;
    expect(install.stderr).toMatch(/Invalid package name|invalid/i);
    expect(install.stderr).toContain('bad name; touch MARKER $(touch MARKER2)');
    expect(existsSync(`${dir}/MARKER`)).toBe(false);
    expect(existsSync(`${dir}/MARKER2`)).toBe(false);
    expect(readFileSync(`${dir}/package.json`, 'utf8')).toBe(before);
  }, 60000);

  it('an install that npm refuses keeps the typed name and logs npm\'s error', async () => {
    const dir = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0' }) });
    const before = readFileSync(`${dir}/package.json`, 'utf8');
    openOn(dir);
    await settled();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    click(tab('Installieren'));
    const input = q('input[placeholder="Package-Name (z.B. axios, lodash)..."]') as HTMLInputElement;
    act(() => fireEvent.change(input, { target: { value: 'morvik-gibtsnicht' } }));
    click(buttonIn(q('.package-add-form'), 'Installieren'));
    await waitFor(() => expect(errors.mock.calls.map((c) => c[0])).toContain('Install error:'), { timeout: 60000 });
    await settled();
    const [, text] = errors.mock.calls.find((c) => c[0] === 'Install error:')!;
    expect(String(text)).toMatch(/morvik-gibtsnicht/);
    expect(String(text)).toMatch(/\(Exit-Code [1-9]\d*\)$/);
    expect((q('input[placeholder="Package-Name (z.B. axios, lodash)..."]') as HTMLInputElement).value).toBe('morvik-gibtsnicht');
    expect(readFileSync(`${dir}/package.json`, 'utf8')).toBe(before);
  }, 60000);

  it('refuses a dependency named like an option for update and removal, running nothing', async () => {
    const evil = `--prefix=${host.home}/elsewhere`;
    const dir = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0', dependencies: { [evil]: '1.0.0' } }) });
    openOn(dir);
    await waitFor(() => expect(row(evil)).not.toBeNull(), { timeout: 60000 });
    await settled();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    recordLines();
    click(buttonIn(row(evil), 'Entfernen'));
    await settled();
    expect(await packageActions.update(dir, evil)).toBe(false);
    expect(lines).toEqual([]);
    expect(errors.mock.calls.map((c) => c[0])).toEqual(['Remove error:', 'Update error:']);
    expect(String(errors.mock.calls[0][1])).toBe(`Paketname darf nicht mit "-" beginnen: ${evil}`);
    expect(existsSync(`${host.home}/elsewhere`)).toBe(false);
  }, 60000);

  it('loads again on the refresh event; the same folder again loads nothing', async () => {
    const dir = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0', dependencies: { 'morvik-alpha': '1.0.0' } }) });
    openOn(dir);
    await waitFor(() => expect(row('morvik-alpha')).not.toBeNull(), { timeout: 60000 });
    await settled();
    writeFileSync(`${dir}/package.json`, JSON.stringify({ name: 'p', version: '1.0.0', devDependencies: { 'morvik-beta': '2.0.0' } }));
    cleanup();
    recordLines();
    render(<PackagePanel />);
    expect(lines).toEqual([]);
    expect(row('morvik-alpha')).not.toBeNull();
    act(() => {
      window.dispatchEvent(new Event(REFRESH_PACKAGES_EVENT));
    });
    await waitFor(() => expect(row('morvik-beta')?.textContent).toContain('dev'), { timeout: 60000 });
    expect(lines.some((l) => l.command.includes('ls -1A'))).toBe(false);
  }, 60000);
});

describe('pip in a virtual environment against a fake index', () => {
  it('shows installed versions over the requirements and marks the newer one', async () => {
    const dir = await makeProject({ 'requirements.txt': '# Abhaengigkeiten\nmorvik-pyalpha>=1.0\nflask>=3.0\n' });
    openOn(dir);
    await waitFor(() => expect(usePackageStore.getState().packages).toHaveLength(2), { timeout: 60000 });
    await settled();
    expect(usePackageStore.getState().packageManager).toBe('pip');
    expect(usePackageStore.getState().packages).toEqual([
      { name: 'morvik-pyalpha', currentVersion: '1.0.0', latestVersion: '1.2.0', wantedVersion: '1.2.0', type: 'dependency', hasUpdate: true, vulnerable: false },
      { name: 'flask', currentVersion: '3.0', type: 'dependency', hasUpdate: false, vulnerable: false },
    ]);
    expect(row('morvik-pyalpha')!.textContent).toContain('→ 1.2.0');
  }, 90000);
});

describe('switching projects', () => {
  it('drops the earlier project\'s late answers, shows that it loads, and acts on the project shown', async () => {
    const slow = await makeProject({ 'requirements.txt': 'morvik-pyalpha>=1.0\n' });
    const shown = await makeProject({ 'package.json': JSON.stringify({ name: 'p', version: '1.0.0', dependencies: { 'morvik-alpha': '1.0.0' } }) }, true);
    // The first project's "pip list --outdated" is held until the test lets it answer (an offline pip can take minutes).
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let held: Promise<unknown> | null = null;
    const holding: Transport = async (cmd, args) => {
      const command = String((args as { command?: string } | undefined)?.command ?? '');
      if (cmd === 'execute_command' && command.includes('pip list --outdated') && command.includes(slow)) {
        held = gate.then(() => host.transport(cmd, args));
        return held;
      }
      return host.transport(cmd, args);
    };
    setTransport(holding);

    openOn(slow);
    await waitFor(() => expect(held).not.toBeNull(), { timeout: 60000 });
    expect(q('.package-loading')?.textContent).toBe('Lade Pakete...');

    act(() => {
      const ws = useWorkspaceStore.getState().activeWorkspace!;
      useWorkspaceStore.setState({ activeWorkspace: { ...ws, projects: [{ ...ws.projects![0], location: { type: 'local', path: shown } }] } });
    });
    await waitFor(() => expect(row('morvik-alpha')?.textContent).toContain('→ 1.1.0'), { timeout: 60000 });
    await settled();

    release();
    await held;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(usePackageStore.getState()).toMatchObject({ projectPath: shown, packageManager: 'npm', loading: false });
    expect(all('.package-item').map((r) => r.dataset.package)).toEqual(['morvik-alpha']);
    expect(q('.package-loading')).toBeNull();

    // An action for a project that is no longer shown runs nothing.
    recordLines();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await act(() => packageActions.remove(slow, 'morvik-pyalpha'))).toBe(false);
    expect(lines).toEqual([]);

    click(buttonIn(row('morvik-alpha'), 'Entfernen'));
    await waitFor(() => expect(deps(shown).dependencies?.['morvik-alpha']).toBeUndefined(), { timeout: 60000 });
    await settled();
    expect(lines.filter((l) => l.command.includes('uninstall')).map((l) => l.command.includes(shown))).toEqual([true]);
  }, 180000);
});
