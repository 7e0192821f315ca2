// Test runs on the real back end (command host): projects in a temporary
// HOME, the machine's python3, servers on loopback ports that end with the
// host, and a fake Python named by the runtime cache where a case must see
// the line it was started with. The runs that need a display are in
// testingService.desktop.test.ts.
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type RequestListener } from 'node:http';
import { connect, type AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { invoke, setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { customToolRegistry } from '../customToolRegistry';
import { capabilitiesStore } from './capabilitiesStore';
import { resetRuntimeCache } from './runtimes';
import { testingService } from './testingService';
import type { TestRunResult } from './testRunTypes';

/** A run starts programs and waits for them: generous on a loaded machine. */
const RUN_TIMEOUT_MS = 180_000;

const FIXTURES = join(import.meta.dirname, 'fixtures');
const PYTHON = '/usr/bin/python3';

let host: CommandHost;
let cacheFile: string;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let consoleError: ReturnType<typeof vi.spyOn>;
let count = 0;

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
  calls = [];
  setTransport((cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    return host.transport(cmd, args);
  });
  // Without a display every screenshot fails and is logged.
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  consoleError.mockRestore();
  resetSettingOverrides();
  setClock(null);
  setTransport(host.transport);
});

/** A project folder in the temporary HOME holding `files` (a name ending in "/" is a folder). */
function project(files: Record<string, string>, name = `projekt-${++count}`): string {
  const dir = join(host.home, 'Projekte', name);
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    if (file.endsWith('/')) mkdirSync(join(dir, file), { recursive: true });
    else writeFileSync(join(dir, file), text);
  }
  return dir;
}

/** A loopback HTTP server for one case; `close` ends it. */
async function serve(handler: RequestListener): Promise<{ port: number; close: () => Promise<void> }> {
  const server = createServer(handler);
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  return {
    port: (server.address() as AddressInfo).port,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

async function freePort(): Promise<number> {
  const probe = await serve(() => {});
  await probe.close();
  return probe.port;
}

const portFree = (port: number): Promise<boolean> =>
  new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      done(false);
    });
    socket.once('error', () => done(true));
  });

const stepRows = (run: TestRunResult) => run.steps.map((s) => [s.name, s.success, s.output]);
const launches = () => calls.filter((c) => c.cmd === 'launch_and_monitor').map((c) => c.args);
const testTools = async () => (await invoke('list_custom_tools')).map((t) => t.name).filter((n) => n.startsWith('test_'));

const NOT_REACHED = 'HTTP 404 (nicht erreichbar)';

describe('web servers', { timeout: RUN_TIMEOUT_MS }, () => {
  it('rest_api: starts main.py on the recorded port and probes up to the first path that answers', async () => {
    const port = await freePort();
    const dir = project({ 'server.json': JSON.stringify({ port, ok: ['/'] }) });
    cpSync(join(FIXTURES, 'rest_api', 'main.py'), join(dir, 'main.py'));
    await capabilitiesStore.update(dir, { port });

    const run = await testingService.runTask('test', dir);
    expect(run.app_type).toBe('rest_api');
    expect(launches()).toEqual([{ command: `'${PYTHON}' main.py`, cwd: dir, waitForWindow: null, waitForPort: port, timeoutMs: 15000 }]);
    expect(stepRows(run)).toEqual([
      ['Server-Start', true, expect.stringMatching(new RegExp(`^Port ${port} offen nach \\d+ms$`))],
      ['API /health', false, NOT_REACHED],
      ['API /api/', false, NOT_REACHED],
      ['API /api/v1/', false, NOT_REACHED],
      ['API /', true, 'HTTP 200 ✓'],
    ]);
    expect(run.success).toBe(false);
    // The "webapp" screenshot fails without a display: logged, and the run has none.
    expect(consoleError).toHaveBeenCalledWith('[TestingService] Screenshot fehlgeschlagen:', expect.anything());
    expect(run.screenshots).toEqual([]);
    expect(run.capabilities).toMatchObject({ app_type: 'rest_api', port, test_count: 1, last_test_passed: false, last_screenshot_path: null });
    expect(run.capabilities.last_test_output).toBe(
      [`✓ ${run.steps[0].name}: ${run.steps[0].output}`, `✗ API /health: ${NOT_REACHED}`, `✗ API /api/: ${NOT_REACHED}`, `✗ API /api/v1/: ${NOT_REACHED}`, '✓ API /: HTTP 200 ✓'].join('\n'),
    );
    expect(await testTools()).toContain(`test_${dir.slice(dir.lastIndexOf('/') + 1).replace(/-/g, '_')}`);
  });

  it('web_app: a server that already answers, even 404 on "/", is not started again, and the probes run on to "/status"', async () => {
    const server = await serve((req, res) => {
      res.statusCode = req.url === '/status' ? 200 : 404;
      res.end();
    });
    try {
      const dir = project({});
      await capabilitiesStore.update(dir, { port: server.port });
      const run = await testingService.runTask('test', dir, null, 'web_app');
      expect(launches()).toEqual([]);
      expect(stepRows(run)).toEqual([
        ['Server läuft bereits', true, `Port ${server.port} offen`],
        ['API /health', false, NOT_REACHED],
        ['API /api/', false, NOT_REACHED],
        ['API /api/v1/', false, NOT_REACHED],
        ['API /', false, NOT_REACHED],
        ['API /status', true, 'HTTP 200 ✓'],
      ]);
      expect(run.steps[0].duration_ms).toBe(0);
      expect(run.app_type).toBe('web_app');
    } finally {
      await server.close();
    }
  });

  it('Django without a start command: the found Python runs "manage.py runserver 8000"', async () => {
    const fakes = join(host.home, 'fake-python');
    mkdirSync(fakes, { recursive: true });
    const fake = join(fakes, 'python3');
    const argv = join(fakes, 'argv.log');
    const pid = join(fakes, 'server.pid');
    writeFileSync(
      fake,
      [
        '#!/bin/sh',
        `for a in "$@"; do printf '[%s]' "$a"; done >> '${argv}'; echo >> '${argv}'`,
        'if [ "$1" = --version ]; then echo "Python 3.99.0 (fake)"; exit 0; fi',
        `if [ "$1" = manage.py ] && [ "$2" = runserver ]; then echo $$ > '${pid}'; exec ${PYTHON} -m http.server --bind 127.0.0.1 "$3"; fi`,
        `exec ${PYTHON} "$@"`,
        '',
      ].join('\n'),
    );
    chmodSync(fake, 0o755);
    mkdirSync(join(host.home, '.morvik'), { recursive: true });
    writeFileSync(cacheFile, JSON.stringify({ python: fake }));
    // Port 8000 is the default; wait until nothing else on the machine holds it.
    await expect.poll(() => portFree(8000), { timeout: 120_000, interval: 500 }).toBe(true);

    const dir = project({ 'manage.py': 'import django\n' });
    try {
      const run = await testingService.runTask('test', dir);
      expect(run.app_type).toBe('web_app');
      expect(launches()).toEqual([{ command: `'${fake}' manage.py runserver 8000`, cwd: dir, waitForWindow: null, waitForPort: 8000, timeoutMs: 15000 }]);
      expect(readFileSync(argv, 'utf8').split('\n')).toContain('[manage.py][runserver][8000]');
      expect(stepRows(run).slice(0, 1)).toEqual([['Server-Start', true, expect.stringMatching(/^Port 8000 offen nach \d+ms$/)]]);
      expect(stepRows(run).at(-1)).toEqual(['API /', true, 'HTTP 200 ✓']);
    } finally {
      if (existsSync(pid)) process.kill(Number(readFileSync(pid, 'utf8').trim()));
    }
  });

  it('react_frontend whose development server answers: no step, passed, no tool, the port kept', async () => {
    const server = await serve((_req, res) => res.end('<!doctype html>'));
    try {
      const dir = project({ 'package.json': JSON.stringify({ dependencies: { react: '^19.0.0' } }) });
      await capabilitiesStore.update(dir, { port: server.port });
      const toolsBefore = await testTools();
      const run = await testingService.runTask('test', dir);
      expect(run).toMatchObject({ app_type: 'react_frontend', success: true, steps: [], screenshots: [] });
      expect(launches()).toEqual([]);
      expect(run.capabilities.port).toBe(server.port);
      expect(run.hub_report).toContain('**Schritte:** 0/0 OK');
      expect(run.hub_report).not.toContain('Custom Tool');
      expect(await testTools()).toEqual(toolsBefore);
    } finally {
      await server.close();
    }
  });
});

const HELP_MAIN = 'import sys\nif "--help" in sys.argv:\n    print("Aufruf: kasse [--help]\\nZaehlt die Kasse.")\n';
const GOOD_CLI = {
  'requirements.txt': 'json\ncsv>=1.0\n# Kommentar\n\nsqlite3\nre\nos\nsys\n',
  'config.py': 'def load():\n    return {"name": "kasse", "db": "kasse.db", "debug": False}\n',
  'main.py': HELP_MAIN,
};

describe('python_cli', { timeout: RUN_TIMEOUT_MS }, () => {
  it.each([
    {
      name: 'imports, configuration and help pass',
      files: GOOD_CLI,
      steps: [
        ['Python-Imports', true, 'OK: json, csv, sqlite3, re, os...'],
        ['Config-Load', true, "OK: ['name', 'db', 'debug']"],
        ['CLI --help', true, 'Aufruf: kasse [--help]\nZaehlt die Kasse.\n'],
      ],
    },
    {
      name: 'a requirement with two hyphens and a version bound, a load that raises, no main.py',
      files: {
        'requirements.txt': 'python-dateutil-extra>=2.0\n',
        'config.py': 'def load():\n    raise RuntimeError("Konfiguration kaputt")\n',
      },
      steps: [
        ['Python-Imports', false, expect.stringMatching(/^Fehler: Traceback[\s\S]*No module named 'python_dateutil-extra'/)],
        ['Config-Load', false, expect.stringMatching(/^Fehler: Traceback \(most recent call last\):/)],
        ['CLI --help', false, expect.stringContaining("can't open file")],
      ],
    },
  ])('$name', async ({ files, steps }) => {
    const run = await testingService.runTask('test', project(files));
    expect(run.app_type).toBe('python_cli');
    expect(stepRows(run)).toEqual(steps);
  });

  it('one run: the report (manual clock), the tool it leaves run through execute_custom_tool, no second tool from a second run', async () => {
    const clock = new ManualClock(Date.parse('2026-12-17T09:30:00.000Z'));
    setClock(clock);
    // Every command line takes 250 ms on this clock.
    setTransport((cmd, args) => {
      if (cmd === 'execute_command') clock.time += 250;
      return host.transport(cmd, args);
    });
    const dir = project(GOOD_CLI, `kasse's $ordner`);

    const run = await testingService.runTask('Kasse pruefen', dir);
    expect(run.hub_report).toBe(
      [
        '## Test-Ergebnis: ✅ Bestanden',
        '**Aufgabe:** Kasse pruefen',
        '**App-Typ:** python_cli | **Dauer:** 1.5s | **Schritte:** 3/3 OK',
        '',
        '### Schritte',
        '✅ **Python-Imports** (500ms)',
        '   OK: json, csv, sqlite3, re, os...',
        '✅ **Config-Load** (500ms)',
        "   OK: ['name', 'db', 'debug']",
        '✅ **CLI --help** (500ms)',
        '   Aufruf: kasse [--help] Zaehlt die Kasse. ',
        '',
        '### 🛠 Custom Tool erstellt',
        'Tool `test_kasse_s__ordner` wurde gespeichert und kann wiederverwendet werden.',
      ].join('\n'),
    );
    expect(run.duration_ms).toBe(1500);
    expect(run.capabilities).toMatchObject({
      test_count: 1,
      test_success_count: 1,
      last_test_passed: true,
      last_test_at: '2026-12-17T09:30:01.500Z',
      last_test_output: "✓ Python-Imports: OK: json, csv, sqlite3, re, os...\n✓ Config-Load: OK: ['name', 'db', 'debug']\n✓ CLI --help: Aufruf: kasse [--help]\nZaehlt die Kasse.\n",
    });

    const [manifest] = (await invoke('list_custom_tools')).filter((t) => t.name === 'test_kasse_s__ordner');
    expect(manifest).toMatchObject({
      description: 'Testet kasse_s__ordner (python_cli). Bekannte OK-Schritte: Python-Imports, Config-Load, CLI --help',
      parameters: { type: 'object', properties: {}, required: [] },
      script: 'test_kasse_s__ordner.py',
    });
    const script = readFileSync(join(await invoke('get_custom_tools_dir'), 'test_kasse_s__ordner', 'test_kasse_s__ordner.py'), 'utf8');
    expect(script.split('\n').slice(0, 3)).toEqual([
      '# Auto-generiert von TestingService am 2026-12-17T09:30:01.500Z',
      `# Projekt: ${dir}`,
      '# App-Typ: python_cli',
    ]);
    // Created by the run, so trusted: it runs without asking.
    const out = await customToolRegistry.executeTool('test_kasse_s__ordner', {}, null);
    expect(out).toMatchObject({ stdout: 'Aufruf: kasse [--help]\nZaehlt die Kasse.\n\n', exit_code: 0, timed_out: false });

    const again = await testingService.runTask('Kasse pruefen', dir);
    expect(again.hub_report).not.toContain('Custom Tool erstellt');
    expect(again.capabilities.test_count).toBe(2);
    expect((await testTools()).filter((n) => n === 'test_kasse_s__ordner')).toHaveLength(1);
  });
});

describe('types without steps of their own', { timeout: RUN_TIMEOUT_MS }, () => {
  it('node_cli gets the look at the folder without a screenshot, passes it and still gets a Python test tool', async () => {
    const dir = project({ 'package.json': '{ "dependencies": { "express": "^5.0.0" } }', 'lib/': '' }, 'rechner-api');
    const run = await testingService.runTask('test', dir);
    expect(run.app_type).toBe('node_cli');
    expect(stepRows(run)).toEqual([
      [
        'Vision-Loop: Projekt-Scan',
        true,
        [
          'App-Typ unbekannt — Vision-Analyse erforderlich.',
          `Pfad: ${dir}`,
          'Dateien:',
          '[DIR] lib',
          '      package.json',
          '',
          '(Kein Screenshot verfügbar)',
          '',
          'Nächster Schritt für Agent:',
          '  1. read_file("screenshot") → Claude Vision analysiert App',
          '  2. Erkannten Typ als run_task Param übergeben: task=test,app_type_hint=<typ>',
        ].join('\n'),
      ],
    ]);
    expect(run.steps[0].screenshot).toBeUndefined();
    expect(run.success).toBe(true);
    expect(run.hub_report).toContain('Tool `test_rechner_api` wurde gespeichert');
  });

  it('unknown with a missing folder: "Vision-Loop: Fehler", failed, no tool, the record saved', async () => {
    const dir = join(host.home, 'Projekte', 'gibt-es-nicht');
    const run = await testingService.runTask('test', dir);
    expect(run.app_type).toBe('unknown');
    expect(stepRows(run)).toEqual([['Vision-Loop: Fehler', false, expect.stringMatching(/^Verzeichnis nicht lesbar: ./)]]);
    expect(run.success).toBe(false);
    expect(run.hub_report).not.toContain('Custom Tool');
    expect(await capabilitiesStore.load(dir)).toMatchObject({ app_type: 'unknown', test_count: 1, last_test_passed: false });
  });
});
