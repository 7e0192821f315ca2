// detect_runtimes and run_task through the real tool executor and the real
// back end (command host): fake interpreters in the temporary HOME, the
// runtime cache there, and a run of a small project.
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { runtimeCandidates } from '../apptesting/platformCommands';
import { resetRuntimeCache } from '../apptesting/runtimes';
import { executeTool } from '../toolExecutor';

/** A run starts programs and waits for them: generous on a loaded machine. */
const RUN_TIMEOUT_MS = 180_000;

let host: CommandHost;
let cacheFile: string;
let called: string[];
const original = { ...runtimeCandidates };

beforeAll(async () => {
  host = await startCommandHost();
  cacheFile = join(host.home, '.morvik', 'runtime-cache.json');
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  setSettingOverrides({
    CAPABILITIES_DIR: join(host.home, '.morvik', 'capabilities'),
    RUNTIME_CACHE_FILE: cacheFile,
    TEST_SCREENSHOTS_DIR: join(host.home, '.morvik', 'screenshots', 'tests'),
  });
  resetRuntimeCache();
  rmSync(cacheFile, { force: true });
  called = [];
  setTransport((cmd, args) => {
    called.push(cmd);
    return host.transport(cmd, args);
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  Object.assign(runtimeCandidates, original);
  resetSettingOverrides();
  setTransport(host.transport);
});

/** A fake interpreter at `folder`/`name` that prints a version. */
function fake(folder: string, name: string): string {
  const dir = join(host.home, 'fakes', folder);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, name);
  writeFileSync(file, '#!/bin/sh\necho "9.9.9 (fake)"\n');
  chmodSync(file, 0o755);
  return file;
}

const run = async (name: string, input: Record<string, unknown>) => executeTool({ id: name, name, input }, null);

const runtimesText = (python: string, node: string) =>
  ['## Erkannte Runtimes', '', `🐍 **Python:** ${python}`, `🟢 **Node.js:** ${node}`, '', '_Gecacht in ~/.morvik/runtime-cache.json_'].join('\n');

describe('detect_runtimes', { timeout: RUN_TIMEOUT_MS }, () => {
  it('answers the cached runtimes, and with force_refresh "true" searches again without a restart', async () => {
    const firstPython = fake('erst', 'python3');
    const node = fake('erst', 'node');
    runtimeCandidates.python = [firstPython];
    runtimeCandidates.node = [node];
    expect(await run('detect_runtimes', {})).toEqual({ toolCallId: 'detect_runtimes', output: runtimesText(firstPython, node), isError: false });

    // A newer Python is now the first candidate; the one found before still works.
    const newPython = fake('neu', 'python3');
    runtimeCandidates.python = [newPython, firstPython];
    for (const input of [{}, { force_refresh: 'false' }]) {
      expect((await run('detect_runtimes', input)).output).toBe(runtimesText(firstPython, node));
    }
    expect((await run('detect_runtimes', { force_refresh: 'true' })).output).toBe(runtimesText(newPython, node));
    expect(JSON.parse(readFileSync(cacheFile, 'utf8'))).toMatchObject({ python: newPython, node });
  });

  it('answers the bare names when nothing is found, also when the cache cannot be written', async () => {
    runtimeCandidates.python = [];
    runtimeCandidates.node = [];
    setTransport((cmd, args) => {
      // No interpreter on this PATH; writes of the cache fail.
      if (cmd === 'execute_command') return Promise.resolve({ stdout: '', stderr: 'nicht gefunden', exit_code: 1, timed_out: false });
      if (cmd === 'write_file_content') return Promise.reject('Schreiben fehlgeschlagen: kein Platz');
      return host.transport(cmd, args);
    });
    expect((await run('detect_runtimes', { force_refresh: 'true' })).output).toBe(runtimesText('python', 'node'));
  });
});

describe('run_task', { timeout: RUN_TIMEOUT_MS }, () => {
  it('needs project_path', async () => {
    expect(await run('run_task', { task: 'detect' })).toMatchObject({ output: 'Fehler: project_path is required', isError: true });
  });

  it('task "detect" answers the app type and starts nothing', async () => {
    const dir = join(host.home, 'api');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'main.py'), 'from flask import Flask\n');
    expect((await run('run_task', { project_path: dir, task: 'detect' })).output).toBe(`Erkannter App-Typ: rest_api\nPfad: ${dir}`);
    expect(called.filter((c) => c === 'execute_command' || c === 'launch_and_monitor')).toEqual([]);
  });

  it('task "test" (the default) answers the run\'s report', async () => {
    const dir = join(host.home, 'werkzeug');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'main.py'), 'import sys\nprint("Hilfe" if "--help" in sys.argv else "")\n');
    const result = await run('run_task', { project_path: dir, channel_id: 'c-7' });
    expect(result.isError).toBe(false);
    expect(result.output.split('\n').slice(0, 3)).toEqual([
      '## Test-Ergebnis: ✅ Bestanden',
      '**Aufgabe:** test',
      expect.stringMatching(/^\*\*App-Typ:\*\* python_cli \| \*\*Dauer:\*\* \d+\.\ds \| \*\*Schritte:\*\* 3\/3 OK$/),
    ]);
    expect(result.output).toContain('✅ **CLI --help** (');
    expect(result.output).toContain('Tool `test_werkzeug` wurde gespeichert');
  });
});
