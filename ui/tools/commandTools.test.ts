// run_command and auto_fix through executeTool on the real back end (command
// host), locally and on a real OpenSSH server on 127.0.0.1.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import { setClock, systemClock } from '../base/clock';
import { sshManager } from '../services/panels/sshManager';
import { setTransport } from '../platform';
import type { CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { AUTO_FIX_EVENT, type AutoFixRequest } from './arms/autoFix';
import { LOCAL_TIMEOUT_TEXT, REMOTE_TIMEOUT_TEXT } from './arms/runCommand';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

let sshd: TestSshd;
let host: CommandHost;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;

const TIMED_OUT = { stdout: '', stderr: 'Befehl Timeout ueberschritten', exit_code: null, timed_out: true };

/** Sends every call to the host; `answer` may stand in for one command's answer. */
function route(answer?: { cmd: string; value: unknown }): void {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    if (answer && cmd === answer.cmd) return answer.value;
    return host.transport(cmd, args);
  });
}

const remoteProject = (): ProjectConfig => ({
  id: 'p1',
  name: 'remote',
  location: { type: 'remote', server_id: 'srv', path: sshd.home },
  tech_stack: [],
  knowledge_generated: false,
  last_scan: null,
});

beforeAll(async () => {
  sshd = await startSshd();
  host = await startToolHost({ PATH: `${sshd.binDir}:${SYSTEM_PATH}` });
  route();
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 30000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await sshd?.stop();
});
afterEach(() => {
  route();
  setClock(null);
});

describe('run_command', () => {
  it('reports a non-zero exit code as text, not as a failure', async () => {
    expect(await runTool('run_command', { command: 'exit 3' })).toMatchObject({ output: '[exit code: 3]', isError: false });
  });

  it('reports standard output, the stderr line and the exit code, in the given folder', async () => {
    const dir = mkdtempSync(join(host.home, 'cwd-'));
    const result = await runTool('run_command', { command: 'pwd; echo fehler >&2', cwd: dir });
    expect(result.output).toBe(`${dir}\n\n[stderr] fehler\n\n[exit code: 0]`);
    expect(calls.find((c) => c.cmd === 'execute_command')!.args).toEqual({ command: 'pwd; echo fehler >&2', cwd: dir });
  });

  it('caps 50,001 characters with the note', async () => {
    const result = await runTool('run_command', { command: "head -c 50001 /dev/zero | tr '\\0' x" });
    expect(result.output).toBe(`${'x'.repeat(50_000)}\n... (Output gekuerzt)`);
  });

  it('answers the time-out text when the back end reports a time-out', async () => {
    route({ cmd: 'execute_command', value: TIMED_OUT });
    expect(await runTool('run_command', { command: 'sleep 1000' })).toMatchObject({ output: LOCAL_TIMEOUT_TEXT, isError: false });
    expect(LOCAL_TIMEOUT_TEXT).toBe(
      'Befehl: Timeout ueberschritten (10 Min). Bei sehr langen Builds bitte das Tool mehrmals aufrufen oder den Prozess im Hintergrund starten.',
    );
  });

  it('needs a command', async () => {
    expect((await runTool('run_command', { cwd: '/tmp' })).output).toBe('Fehler: command is required');
  });

  it('runs on the server of a remote project with the same report, under the SSH default time-out', async () => {
    mkdirSync(join(sshd.home, 'app'), { recursive: true });
    const result = await runTool('run_command', { command: 'pwd; echo weg >&2; exit 3', cwd: join(sshd.home, 'app') }, remoteProject());
    expect(result).toMatchObject({ output: `${join(sshd.home, 'app')}\n\n[stderr] weg\n\n[exit code: 3]`, isError: false });
    const call = calls.find((c) => c.cmd === 'ssh_execute_command')!;
    expect(call.args).toMatchObject({ serverId: 'srv', timeoutMs: null });
    expect(calls.some((c) => c.cmd === 'execute_command')).toBe(false);
  });

  it('names the 30 s that applied when a remote run times out', async () => {
    route({ cmd: 'ssh_execute_command', value: TIMED_OUT });
    expect((await runTool('run_command', { command: 'sleep 1000' }, remoteProject())).output).toBe(REMOTE_TIMEOUT_TEXT);
    expect(REMOTE_TIMEOUT_TEXT).toContain('(30 Sek)');
  });
});

describe('auto_fix', () => {
  let requests: AutoFixRequest[];
  let pauses: number[];
  const hear = (e: Event) => requests.push((e as CustomEvent<AutoFixRequest>).detail);

  /** A clock whose pauses pass at once and are written down. */
  function instantPauses(): void {
    pauses = [];
    setClock({ ...systemClock, setTimeout: (fn, ms) => (pauses.push(ms), globalThis.setTimeout(fn, 0)) });
  }

  function project(files: Record<string, string>, build: string): string {
    const dir = mkdtempSync(join(host.home, 'build-'));
    for (const [name, content] of Object.entries(files)) {
      mkdirSync(join(dir, name, '..'), { recursive: true });
      writeFileSync(join(dir, name), content);
    }
    writeFileSync(join(dir, 'build.sh'), build);
    return dir;
  }

  beforeAll(() => window.addEventListener(AUTO_FIX_EVENT, hear));
  afterAll(() => window.removeEventListener(AUTO_FIX_EVENT, hear));

  it('reads and announces up to five named files in order, then stops on the same errors in iteration 2', async () => {
    requests = [];
    instantPauses();
    const lines = [
      'src/a.ts(3,5): error TS2322: falscher Typ',
      'src/b.ts(1,1): error TS1005: Semikolon erwartet',
      'lib/c.c:10:2: error: unbekannt',
      'node_modules/x/y.js:1:1: error: fremd',
      'src/a.ts:3:5: error: doppelt',
      'lib/d.c:1:1: warning: ungenutzt',
      'fehlt.c:2:2: error: weg',
      'sechs.c:3:3: error: zu viele',
    ];
    const dir = project(
      { 'src/a.ts': 'let a: number = "x";\n', 'src/b.ts': 'b\n', 'lib/c.c': 'c\n', 'lib/d.c': 'd\n', 'sechs.c': '6\n' },
      `printf '%s\\n' ${lines.map((l) => `'${l}'`).join(' ')}; echo 'Build fehlgeschlagen' >&2; exit 1\n`,
    );
    const result = await runTool('auto_fix', { path: dir, command: 'sh build.sh', max_iterations: 'oft' });
    const errors = `${lines.join('\n')}\n\nBuild fehlgeschlagen`; // stdout ends in a line break
    const refs = 'src/a.ts, src/b.ts, lib/c.c, lib/d.c, fehlt.c, sechs.c';
    expect(result).toMatchObject({ isError: false });
    expect(result.output).toBe(
      [
        'Auto-Fix Ergebnis (2 Iterationen):',
        '',
        '=== Iteration 1/5 ===',
        'Fehler gefunden:',
        errors,
        `Betroffene Dateien: ${refs}`,
        'Fix-Request gesendet fuer: src/a.ts',
        'Fix-Request gesendet fuer: src/b.ts',
        'Fix-Request gesendet fuer: lib/c.c',
        'Fix-Request gesendet fuer: lib/d.c',
        'Konnte fehlt.c nicht lesen - uebersprungen',
        '',
        '=== Iteration 2/5 ===',
        'Fehler gefunden:',
        errors,
        'ABBRUCH: Gleiche Fehler wie vorher - KI konnte sie nicht fixen',
      ].join('\n'),
    );
    expect(requests).toEqual([
      { file: `${dir}/src/a.ts`, content: 'let a: number = "x";\n', errors, iteration: 1 },
      { file: `${dir}/src/b.ts`, content: 'b\n', errors, iteration: 1 },
      { file: `${dir}/lib/c.c`, content: 'c\n', errors, iteration: 1 },
      { file: `${dir}/lib/d.c`, content: 'd\n', errors, iteration: 1 },
    ]);
    expect(pauses).toEqual([500]);
    expect(calls.filter((c) => c.cmd === 'execute_command')[0].args).toEqual({
      command: 'sh build.sh',
      cwd: dir,
      timeoutMs: 120000,
    });
  });

  it('cuts each error excerpt at 2,000 characters and takes an absolute reference as it stands', async () => {
    requests = [];
    instantPauses();
    const dir = project({ 'abs.c': 'abs\n' }, `echo "${'$'}PWD/abs.c:1:1: error: x"; head -c 3000 /dev/zero | tr '\\0' y; exit 2\n`);
    const result = await runTool('auto_fix', { path: dir, command: 'sh build.sh', max_iterations: 1 });
    const full = `${dir}/abs.c:1:1: error: x\n${'y'.repeat(3000)}`;
    expect(result.output).toContain(`Fehler gefunden:\n${full.slice(0, 2000)}\nBetroffene Dateien: ${dir}/abs.c\n`);
    expect(requests.map((r) => r.file)).toEqual([`${dir}/abs.c`]);
    expect(result.output.startsWith('Auto-Fix Ergebnis (1 Iterationen):\n\n=== Iteration 1/1 ===')).toBe(true);
  });

  it('stops after one iteration when the errors name no file', async () => {
    requests = [];
    instantPauses();
    const dir = project({}, 'echo kaputt; exit 1\n');
    expect((await runTool('auto_fix', { path: dir, command: 'sh build.sh' })).output).toBe(
      'Auto-Fix Ergebnis (1 Iterationen):\n\n=== Iteration 1/5 ===\nFehler gefunden:\nkaputt\nKeine Datei-Referenzen in Fehlern gefunden - kann nicht automatisch fixen',
    );
    expect(requests).toEqual([]);
  });

  it('reports a passing build', async () => {
    instantPauses();
    const dir = project({}, 'echo alles gut\n');
    expect((await runTool('auto_fix', { path: dir, command: 'sh build.sh' })).output).toBe(
      'Auto-Fix Ergebnis (1 Iterationen):\n\n=== Iteration 1/5 ===\nBUILD ERFOLGREICH - Keine Fehler mehr!',
    );
  });

  it('needs path and command', async () => {
    expect((await runTool('auto_fix', { path: host.home })).output).toBe('Fehler: path and command are required');
  });
});
