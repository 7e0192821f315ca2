// docker_manage through executeTool on the real back end (command host)
// against a private Docker engine with an imported busybox image, and on a
// real OpenSSH server for a remote project (a recording docker stub there).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDockerd, TEST_IMAGE, type TestDockerd } from '../../tests/support/dockerd.mjs';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import type { ProjectConfig } from '../base/workspaceTypes';
import type { CommandHost } from '../platform/testing/commandHost';
import { sshManager } from '../services/panels/sshManager';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

let engine: TestDockerd;
let sshd: TestSshd;
let host: CommandHost;
let stubs: string;

/** Ends at once on SIGTERM, so stopping it never waits out docker's grace period. */
const SERVICE_COMMAND = `sh -c 'trap "exit 0" TERM; echo gestartet; while true; do sleep 1; done'`;
const RUNNING = 'morvik-lauf';

function composeFile(service: string): string {
  return `services:\n  ${service}:\n    image: ${TEST_IMAGE}\n    network_mode: none\n    command: ${JSON.stringify(SERVICE_COMMAND)}\n`;
}

const names = (): string[] => engine.docker(['ps', '--format', '{{.Names}}']).split('\n').filter(Boolean);

beforeAll(async () => {
  stubs = mkdtempSync(join(tmpdir(), 'morvik-docker-stub-'));
  writeFileSync(join(stubs, 'docker'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${join(stubs, 'record.log')}'\necho "NAMES vom Server"\n`);
  chmodSync(join(stubs, 'docker'), 0o755);
  [engine, sshd] = await Promise.all([startDockerd(), startSshd({ serverPath: `${stubs}:${SYSTEM_PATH}` })]);
  host = await startToolHost({ PATH: `${engine.binDir}:${sshd.binDir}:${SYSTEM_PATH}`, DOCKER_HOST: engine.host });
  engine.docker(['run', '-d', '--name', RUNNING, '--network', 'none', TEST_IMAGE, 'sh', '-c', SERVICE_COMMAND.slice(7, -1)]);
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 300_000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await Promise.all([engine?.stop(), sshd?.stop()]);
  rmSync(stubs, { recursive: true, force: true });
}, 120_000);

const docker = (input: Record<string, unknown>, project: ProjectConfig | null = null) => runTool('docker_manage', input, project);

describe('docker_manage against the engine', () => {
  it('lists containers, images and stats as tables', async () => {
    const ps = await docker({ action: 'ps' });
    expect(ps.isError).toBe(false);
    expect(ps.output).toMatch(/^NAMES\s+STATUS\s+PORTS\s+IMAGE/);
    expect(ps.output).toContain(RUNNING);
    expect((await docker({ action: 'images' })).output).toMatch(/^REPOSITORY\s+TAG\s+SIZE\s+CREATED[\s\S]*morvik-busybox/);
    const stats = await docker({ action: 'stats' });
    expect(stats.output).toMatch(/^NAME\s+CPU %\s+MEM USAGE/);
    expect(stats.output).toContain(RUNNING);
  });

  it('shows the logs of a running container and runs a command in it as given', async () => {
    expect((await docker({ action: 'logs', container: RUNNING })).output).toBe('gestartet\n');
    const exec = await docker({ action: 'exec', container: RUNNING, command: `sh -c 'echo "drinnen: $0"' eins` });
    expect(exec).toMatchObject({ output: 'drinnen: eins\n', isError: false });
  });

  it('runs the exec command inside the container, never a part of it on the host', async () => {
    const marker = join(mkdtempSync(join(host.home, 'exec-')), 'f');
    const cases = [
      [`x; touch ${marker}`, ''],
      [`echo eins && echo zwei | cat; touch ${marker} || echo ohne-touch`, 'eins\nzwei\n'],
      [`echo $(touch ${marker}; echo drinnen)`, 'drinnen\n'],
    ] as const;
    for (const [command, stdout] of cases) {
      const result = await docker({ action: 'exec', container: RUNNING, command });
      if (stdout) expect(result.output, command).toContain(stdout);
      expect(existsSync(marker), command).toBe(false);
    }
  });

  it('builds an image with the given name in the path', async () => {
    const dir = mkdtempSync(join(host.home, 'bau-'));
    writeFileSync(join(dir, 'Dockerfile'), `FROM ${TEST_IMAGE}\nCOPY gruss.txt /gruss.txt\n`);
    writeFileSync(join(dir, 'gruss.txt'), 'Grüße\n');
    const result = await docker({ action: 'build', path: dir, command: 'morvik-gebaut:1' });
    expect(result.isError).toBe(false);
    expect(engine.docker(['run', '--rm', '--network', 'none', 'morvik-gebaut:1', 'cat', '/gruss.txt'])).toBe('Grüße\n');
  });

  it.each([
    ['the path\'s compose file', 'docker-compose.yml', undefined],
    ['a named compose file', 'andere.yml', 'andere.yml'],
  ])('starts and stops a compose project with %s', async (_name, file, composeFileInput) => {
    const dir = mkdtempSync(join(host.home, 'compose-'));
    const service = `dienst${file.length}`;
    writeFileSync(join(dir, file), composeFile(service));
    const input = { path: dir, ...(composeFileInput ? { compose_file: composeFileInput } : {}) };
    const up = await docker({ action: 'up', ...input });
    expect(up.isError).toBe(false);
    expect(names().some((n) => n.includes(service))).toBe(true);
    const down = await docker({ action: 'down', ...input });
    expect(down.isError).toBe(false);
    expect(names().some((n) => n.includes(service))).toBe(false);
  });

  it('answers the client\'s error as output when a pull fails', async () => {
    const result = await docker({ action: 'pull', command: '127.0.0.1:1/nichts:latest' });
    expect(result.isError).toBe(false);
    expect(result.output).toContain('127.0.0.1:1');
  });
});

describe('docker_manage inputs', () => {
  it.each([
    [{ action: 'logs' }, 'Fehler: container is required for logs'],
    [{ action: 'exec', container: RUNNING }, 'Fehler: container and command are required for exec'],
    [{ action: 'exec', command: 'ls' }, 'Fehler: container and command are required for exec'],
    [{}, 'Fehler: Unbekannte Docker-Action: '],
    [{ action: 'restart' }, 'Fehler: Unbekannte Docker-Action: restart'],
    [{ action: 'logs', container: '--help' }, 'Fehler: Container-Name darf nicht mit "-" beginnen: --help'],
    [{ action: 'pull', command: '-q' }, 'Fehler: Image-Name darf nicht mit "-" beginnen: -q'],
  ])('%j answers %s', async (input, output) => {
    expect(await docker(input)).toMatchObject({ output, isError: true });
  });

  it.each(['local', 'remote'] as const)('a %s path beginning with "~/" is taken in the login\'s home', async (where) => {
    const home = where === 'local' ? host.home : sshd.home;
    mkdirSync(join(home, 'dock heim'), { recursive: true });
    const project: ProjectConfig | null =
      where === 'local'
        ? null
        : { id: 'p', name: 'p', location: { type: 'remote', server_id: 'srv', path: sshd.home }, tech_stack: [], knowledge_generated: false, last_scan: null };
    const result = await docker({ action: 'ps', path: '~/dock heim' }, project);
    expect(result.isError).toBe(false);
    expect(result.output).toMatch(where === 'local' ? /^NAMES/ : /^NAMES vom Server/);
    expect(result.output).not.toMatch(/can't cd|No such file/);
    rmSync(join(stubs, 'record.log'), { force: true }); // the server's record starts empty for the next case
  });

  it('runs on the server of a remote project', async () => {
    const project: ProjectConfig = {
      id: 'p',
      name: 'p',
      location: { type: 'remote', server_id: 'srv', path: sshd.home },
      tech_stack: [],
      knowledge_generated: false,
      last_scan: null,
    };
    expect(await docker({ action: 'ps' }, project)).toMatchObject({ output: 'NAMES vom Server\n', isError: false });
    expect(readFileSync(join(stubs, 'record.log'), 'utf8')).toBe('ps --format table {{.Names}}\t{{.Status}}\t{{.Ports}}\t{{.Image}}\n');
    const marker = join(mkdtempSync(join(sshd.home, 'exec-')), 'f');
    expect(await docker({ action: 'exec', container: 'c', command: `x; touch ${marker}` }, project)).toMatchObject({ isError: false });
    expect(readFileSync(join(stubs, 'record.log'), 'utf8').split('\n')[1]).toBe(`exec c sh -c x; touch ${marker}`);
    expect(existsSync(marker)).toBe(false);
  });
});
