// deploy through executeTool on the real back end (command host) against a
// real OpenSSH server on 127.0.0.1 as the deployment server: git and rsync on
// both ends, and recording stubs for sudo, systemctl, npm, pip and pm2 first
// on the server's PATH.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import type { ProjectConfig, ServerConfig, WorkspaceConfig } from '../base/workspaceTypes';
import type { CommandHost } from '../platform/testing/commandHost';
import { sshManager } from '../services/panels/sshManager';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { git, runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

let sshd: TestSshd;
let host: CommandHost;
let stubs: string;
let record: string;

/** Each stub writes its name and arguments to the record; sudo then runs the rest. */
function writeStubs(dir: string, file: string): void {
  for (const name of ['systemctl', 'npm', 'pip', 'pm2']) {
    writeFileSync(join(dir, name), `#!/bin/sh\necho "${name} $*" >> '${file}'\n`);
    chmodSync(join(dir, name), 0o755);
  }
  writeFileSync(join(dir, 'sudo'), `#!/bin/sh\necho "sudo $*" >> '${file}'\nexec "$@"\n`);
  chmodSync(join(dir, 'sudo'), 0o755);
}

const recorded = (): string[] => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);

let server: ServerConfig;

beforeAll(async () => {
  stubs = mkdtempSync(join(tmpdir(), 'morvik-deploy-stubs-'));
  record = join(stubs, 'record.log');
  writeStubs(stubs, record);
  sshd = await startSshd({ serverPath: `${stubs}:${SYSTEM_PATH}` });
  host = await startToolHost({ PATH: `${sshd.binDir}:${SYSTEM_PATH}` });
  writeFileSync(join(sshd.home, '.gitconfig'), readFileSync(join(host.home, '.gitconfig')));
  server = { id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] };
  await sshManager.connect(server);
}, 120_000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await sshd?.stop();
  rmSync(stubs, { recursive: true, force: true });
});
beforeEach(() => writeFileSync(record, ''));

/** A bare repository with one commit of `files`, and its clone on the server. */
function repoOnServer(files: Record<string, string>): { bare: string; work: string; clone: string } {
  const base = mkdtempSync(join(host.home, 'repo-'));
  const bare = join(base, 'origin.git');
  const work = join(base, 'work');
  git(host, base, 'init', '-q', '--bare', bare);
  git(host, base, 'clone', '-q', bare, work);
  for (const [name, content] of Object.entries({ 'README.md': 'eins\n', ...files })) writeFileSync(join(work, name), content);
  git(host, work, 'add', '.');
  git(host, work, 'commit', '-q', '-m', 'eins');
  git(host, work, 'push', '-q', 'origin', 'HEAD:main');
  const clone = mkdtempSync(join(sshd.home, 'app-'));
  git(host, clone, 'clone', '-q', bare, '.');
  return { bare, work, clone };
}

/** A new commit in the origin, which the server's clone does not have yet. */
function newCommit(work: string): void {
  writeFileSync(join(work, 'neu.txt'), 'neu\n');
  git(host, work, 'add', '.');
  git(host, work, 'commit', '-q', '-m', 'zwei');
  git(host, work, 'push', '-q', 'origin', 'HEAD:main');
}

describe('deploy git_pull', () => {
  it('pulls into the server path, then installs with npm and pip where their files are', async () => {
    const { work, clone } = repoOnServer({ 'package.json': '{}\n', 'requirements.txt': 'flask\n' });
    newCommit(work);
    const result = await runTool('deploy', { server_id: 'srv', path: clone, strategy: 'git_pull' });
    expect(result.isError).toBe(false);
    const lines = result.output.split('\n');
    expect(lines[0]).toBe(`Deploy auf ${clone}:`);
    expect(result.output).toMatch(/\ngit pull: Updating .*neu\.txt/s);
    expect(lines.slice(-2)).toEqual(['npm install: OK', 'pip install: OK']);
    expect(existsSync(join(clone, 'neu.txt'))).toBe(true);
    expect(recorded()).toEqual(['npm install --production', 'pip install -r requirements.txt']);
  });

  it('reports only the pull in a path with neither package.json nor requirements.txt', async () => {
    const { clone } = repoOnServer({});
    const result = await runTool('deploy', { server_id: 'srv', path: clone, strategy: 'git_pull' });
    expect(result).toMatchObject({ output: `Deploy auf ${clone}:\ngit pull: Already up to date.`, isError: false });
    expect(recorded()).toEqual([]);
  });

  it('fails the tool when the pull fails', async () => {
    const plain = mkdtempSync(join(sshd.home, 'kein-repo-'));
    const result = await runTool('deploy', { server_id: 'srv', path: plain, strategy: 'git_pull', restart_service: 'nginx' });
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: git pull fehlgeschlagen: fatal: not a git repository/);
    expect(recorded()).toEqual([]);
  });
});

describe('deploy rsync', () => {
  const workspace = (servers: ServerConfig[], localPaths: string[]): WorkspaceConfig =>
    ({ name: 'ws', type: 'hybrid', group: '', local_paths: localPaths, servers, projects: [], ki: {}, telegram: {} }) as unknown as WorkspaceConfig;
  const localProject = (path: string): ProjectConfig => ({
    id: 'p',
    name: 'p',
    location: { type: 'local', path },
    tech_stack: [],
    knowledge_generated: false,
    last_scan: null,
  });

  function localCopy(): string {
    const dir = mkdtempSync(join(host.home, 'copy '));
    for (const sub of ['src', 'node_modules/x', '.git', '__pycache__']) mkdirSync(join(dir, sub), { recursive: true });
    writeFileSync(join(dir, 'src', "it's.txt"), 'inhalt\n');
    for (const sub of ['node_modules/x', '.git', '__pycache__']) writeFileSync(join(dir, sub, 'f'), 'weg\n');
    return dir;
  }

  it('copies the project into the server path over the server port, leaving out what is not deployed, on first contact', async () => {
    writeFileSync(join(sshd.dir, 'known_hosts'), '');
    const source = localCopy();
    const target = join(sshd.home, 'ziel mit blank');
    useWorkspaceStore.setState({ activeWorkspace: workspace([server], []) });
    const result = await runTool('deploy', { server_id: 'srv', path: target, strategy: 'rsync' }, localProject(source));
    expect(result).toMatchObject({ output: `Deploy auf ${target}:\nrsync: OK`, isError: false });
    expect(readFileSync(join(target, 'src', "it's.txt"), 'utf8')).toBe('inhalt\n');
    for (const sub of ['node_modules', '.git', '__pycache__']) expect(existsSync(join(target, sub)), sub).toBe(false);
  });

  it('takes the default key from the home folder and the workspace folder as the local copy', async () => {
    mkdirSync(join(host.home, '.ssh'), { recursive: true });
    writeFileSync(join(host.home, '.ssh', 'id_ed25519'), readFileSync(sshd.userKey), { mode: 0o600 });
    const source = localCopy();
    const target = join(sshd.home, 'ziel-2');
    useWorkspaceStore.setState({ activeWorkspace: workspace([{ ...server, key: null }], [source]) });
    const result = await runTool('deploy', { server_id: 'srv', path: target, strategy: 'rsync' });
    expect(result).toMatchObject({ output: `Deploy auf ${target}:\nrsync: OK`, isError: false });
    expect(existsSync(join(target, 'src', "it's.txt"))).toBe(true);
  });

  it.each([
    ['no local copy', () => workspace([server], []), 'Fehler: Kein lokaler Pfad fuer rsync gefunden'],
    ['no such server', () => workspace([], ['/tmp']), 'Fehler: Server srv nicht gefunden'],
  ])('%s', async (_name, ws, output) => {
    useWorkspaceStore.setState({ activeWorkspace: ws() });
    expect(await runTool('deploy', { server_id: 'srv', path: '/x', strategy: 'rsync' })).toMatchObject({ output, isError: true });
  });
});

describe('deploy script and restart', () => {
  it('runs the lines in the path and stops after the first that fails', async () => {
    const dir = mkdtempSync(join(sshd.home, 'script-'));
    const commands = 'pwd > ort.txt\nls /nicht-da\n\necho drei > drei.txt';
    const result = await runTool('deploy', { server_id: 'srv', path: dir, strategy: 'script', commands });
    expect(result.isError).toBe(false);
    const lines = result.output.split('\n');
    expect(lines[0]).toBe(`Deploy auf ${dir}:`);
    expect(lines[1]).toBe('$ pwd > ort.txt: OK');
    expect(lines[2]).toMatch(/^\$ ls \/nicht-da: ls: .*nicht-da/);
    expect(lines.slice(3)).toEqual(['ABBRUCH: Befehl fehlgeschlagen']);
    expect(readFileSync(join(dir, 'ort.txt'), 'utf8').trim()).toBe(dir);
    expect(existsSync(join(dir, 'drei.txt'))).toBe(false);
  });

  it.each(['script-heim', "mit Leerzeichen und 'Quote'"])('a path beginning with "~/" is taken in the login\'s home: %s', async (name) => {
    const dir = join(sshd.home, name);
    mkdirSync(dir);
    const result = await runTool('deploy', { server_id: 'srv', path: `~/${name}`, strategy: 'script', commands: 'pwd > ort.txt' });
    expect(result).toMatchObject({ output: `Deploy auf ~/${name}:\n$ pwd > ort.txt: OK`, isError: false });
    expect(readFileSync(join(dir, 'ort.txt'), 'utf8').trim()).toBe(dir);
  });

  it('needs commands for the script strategy', async () => {
    expect((await runTool('deploy', { server_id: 'srv', path: '/x', strategy: 'script' })).output).toBe(
      'Fehler: commands are required for script strategy',
    );
  });

  it.each([
    ['nginx', ['sudo systemctl restart nginx', 'systemctl restart nginx']],
    ['pm2 restart all', ['pm2 restart all']],
  ])('restarts %s after any strategy', async (service, expected) => {
    const result = await runTool('deploy', { server_id: 'srv', path: sshd.home, strategy: 'keine', restart_service: service });
    expect(result).toMatchObject({ output: `Deploy auf ${sshd.home}:\nRestart ${service}: OK`, isError: false });
    expect(recorded()).toEqual(expected);
  });
});
