// Test runs that need a display: GUI programs opening the fixture window
// (buttons "Senden" and "Gesperrt"), ".exe" programs, and the look at an
// unknown project with a screenshot. They run inside the desktop session of
// tests/desktop/run_desktop_tests.sh (CTest "desktop_app_test_runs"), whose
// display, session bus and accessibility module the command host is handed;
// elsewhere they are skipped.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetRuntimeCache } from './runtimes';
import { testingService } from './testingService';
import type { TestRunResult } from './testRunTypes';

/** A run starts programs and waits for them: generous on a loaded machine. */
const RUN_TIMEOUT_MS = 180_000;

const WINDOW = join(REPO_ROOT, 'tests', 'fixtures', 'automation_window.py');
const PYTHON = '/usr/bin/python3';
const PNG_MAGIC = '89504e470d0a1a0a';
/** What the desktop session gives its programs, handed on to the host and the programs it starts. */
const SESSION_KEYS = ['DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'GTK_MODULES'];

let host: CommandHost;
let shots: string;

describe.skipIf(!process.env.MORVIK_DESKTOP_SESSION)('test runs on a desktop', { timeout: RUN_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    const env: Record<string, string> = {};
    for (const key of SESSION_KEYS) if (process.env[key]) env[key] = process.env[key] as string;
    host = await startCommandHost({ env });
    shots = join(host.home, '.morvik', 'screenshots', 'tests');
  });
  afterAll(async () => {
    resetSettingOverrides();
    setTransport(null);
    await host?.stop();
  });
  beforeEach(() => {
    setSettingOverrides({
      CAPABILITIES_DIR: join(host.home, '.morvik', 'capabilities'),
      RUNTIME_CACHE_FILE: join(host.home, '.morvik', 'runtime-cache.json'),
      TEST_SCREENSHOTS_DIR: shots,
    });
    resetRuntimeCache();
    setTransport(host.transport);
  });

  function project(name: string, files: Record<string, string>, executable: string[] = []): string {
    const dir = join(host.home, 'Projekte', name);
    mkdirSync(dir, { recursive: true });
    for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text);
    for (const file of executable) chmodSync(join(dir, file), 0o755);
    return dir;
  }

  const rows = (run: TestRunResult) => run.steps.map((s) => [s.name, s.success, s.output]);
  const isPng = (path: string) => existsSync(path) && readFileSync(path).subarray(0, 8).toString('hex') === PNG_MAGIC;

  it('python_gui: starts main.py, waits for its window, names its buttons and keeps what it learned', async () => {
    const dir = project('kassenfenster', {
      'main.py': `import os, sys\nos.execv(sys.executable, [sys.executable, ${JSON.stringify(WINDOW)}, "kassenfenster"])\n`,
    });
    const run = await testingService.runTask('GUI pruefen', dir, null, 'python_gui');
    const [shot] = run.screenshots;
    expect(rows(run)).toEqual([
      ['Python-Imports', true, 'Keine requirements.txt'],
      ['Config-Load', true, 'Kein config.py'],
      ['App-Start', true, expect.stringMatching(/^Fenster 'kassenfenster' erschienen nach \d+ms$/)],
      ['UI-Erkennung', true, expect.stringMatching(/^\d+ Elemente gefunden\. Buttons: .*\bSenden\b.*\bGesperrt\b/)],
      ['Screenshot', true, `Screenshot gespeichert: ${shot}\nKann von Claude Vision analysiert werden mit: read_file("${shot}")`],
    ]);
    expect(shot).toMatch(new RegExp(`^${shots}/app_start_\\d+\\.png$`));
    expect(isPng(shot)).toBe(true);
    expect(run.screenshots).toEqual([shot, shot]);
    expect(run.hub_report.split('\n').filter((l) => l.startsWith('📸 '))).toEqual([`📸 \`${shot}\``, `📸 \`${shot}\``]);
    expect(run.success).toBe(true);
    const command = `'${PYTHON}' main.py`;
    expect(run.capabilities).toMatchObject({
      app_type: 'python_gui',
      start_command: command,
      entry_points: [command],
      ui_windows: ['kassenfenster'],
      last_screenshot_path: shot,
    });
    expect(run.capabilities.startup_time_ms).toBeGreaterThan(0);
  });

  it('exe_service: finds and starts a program ending in ".exe"; one ending in ".EXE" is not found', async () => {
    const opener = `#!/bin/sh\nexec ${PYTHON} '${WINDOW}' demo\n`;
    const found = project('dienst', { 'demo.exe': opener, 'liesmich.txt': 'Dienst\n' }, ['demo.exe']);
    const run = await testingService.runTask('test', found, null, 'exe_service');
    expect(rows(run).slice(0, 2)).toEqual([
      ['App-Start', true, expect.stringMatching(/^Fenster 'demo' erschienen nach \d+ms$/)],
      ['UI-Erkennung', true, expect.stringContaining('Senden')],
    ]);
    expect(run.capabilities.ui_windows).toEqual(['demo']);

    const shouting = project('dienst-gross', { 'DEMO.EXE': opener }, ['DEMO.EXE']);
    const missed = await testingService.runTask('test', shouting, null, 'exe_service');
    expect(rows(missed)).toEqual([['EXE finden', false, 'Keine .exe Datei gefunden']]);
  });

  it('unknown: the look at the folder carries a screenshot of the screen', async () => {
    const dir = project('raetsel', { 'notizen.txt': 'nichts\n' });
    mkdirSync(join(dir, 'bilder'));
    const run = await testingService.runTask('test', dir);
    const [shot] = run.screenshots;
    expect(shot).toMatch(new RegExp(`^${shots}/unknown_app_vision_\\d+\\.png$`));
    expect(isPng(shot)).toBe(true);
    expect(run.steps).toEqual([
      {
        name: 'Vision-Loop: Projekt-Scan',
        success: true,
        output: [
          'App-Typ unbekannt — Vision-Analyse erforderlich.',
          `Pfad: ${dir}`,
          'Dateien:',
          '[DIR] bilder',
          '      notizen.txt',
          '',
          `📸 Screenshot: ${shot}`,
          `   → Vision-Analyse: read_file("${shot}")`,
          '',
          'Nächster Schritt für Agent:',
          `  1. read_file("${shot}") → Claude Vision analysiert App`,
          '  2. Erkannten Typ als run_task Param übergeben: task=test,app_type_hint=<typ>',
        ].join('\n'),
        screenshot: shot,
        duration_ms: expect.any(Number),
      },
    ]);
    expect(run.screenshots).toEqual([shot]);
  });
});
