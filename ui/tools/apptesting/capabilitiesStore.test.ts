// The capability registry on the real back end (command host): its files in
// a temporary HOME, the manual clock.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { capabilitiesFileName, CapabilitiesStore, type ProjectCapabilities } from './capabilitiesStore';

const START = Date.UTC(2026, 11, 17, 8, 0, 0);
const iso = (ms: number): string => new Date(ms).toISOString();

let host: CommandHost;
let clock: ManualClock;
let dir: string;
let store: CapabilitiesStore;
let folders = 0;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock(START);
  setClock(clock);
  dir = join(host.home, '.morvik', `capabilities-${++folders}`);
  setSettingOverrides({ CAPABILITIES_DIR: dir });
  store = new CapabilitiesStore();
});
afterEach(() => {
  setClock(null);
  resetSettingOverrides();
  vi.restoreAllMocks();
});

const fileOf = (projectPath: string): string => join(dir, capabilitiesFileName(projectPath));
const stored = (projectPath: string): Record<string, unknown> => JSON.parse(readFileSync(fileOf(projectPath), 'utf8'));

describe('the record and its file', () => {
  it('writes a new record with every key in order, two-space JSON (golden file)', async () => {
    const record = store.createDefault('/home/tester/Projekte/Mein Shop');
    clock.time = START + 5 * 60_000;
    await store.save(record);
    const golden = readFileSync(join(__dirname, 'fixtures', 'capabilities-default.json'), 'utf8');
    expect(readFileSync(fileOf('/home/tester/Projekte/Mein Shop'), 'utf8')).toBe(golden);
    expect(await store.load('/home/tester/Projekte/Mein Shop')).toEqual(JSON.parse(golden));
  });

  it.each([
    ['case and separators', '/Home/Tester/App', '_home_tester_app.json'],
    ['runs of other characters become one "_"', 'C:\\Projekte\\Mein  Tool!!', 'c_projekte_mein_tool_.json'],
    ['letters outside a-z count as other characters', '/p/Übung-Ä1', '_p_bung_1.json'],
    ['only the last 60 characters', `/${'a'.repeat(70)}/ende`, `${'a'.repeat(55)}_ende.json`],
  ])('file name: %s', (_name, projectPath, fileName) => {
    expect(capabilitiesFileName(projectPath)).toBe(fileName);
  });

  it('lets two paths that differ only in punctuation share one file', async () => {
    await store.update('/p/my-app', { port: 8080 });
    const other = await store.load('/p/my_app');
    expect(other).toMatchObject({ project_path: '/p/my-app', port: 8080 });
    await store.update('/p/my_app', { port: 9090 });
    expect(stored('/p/my-app')).toMatchObject({ project_path: '/p/my_app', port: 9090 });
  });

  it.each([
    ['missing', null],
    ['not JSON', '{ "app_type": '],
    ['a JSON list', '[1, 2]'],
  ])('load answers null for a file that is %s', async (_name, text) => {
    if (text !== null) {
      mkdirSync(dir, { recursive: true });
      writeFileSync(fileOf('/p/x'), text);
    }
    expect(await store.load('/p/x')).toBeNull();
  });

  it('logs a failed write to the console and goes on', async () => {
    const blocker = join(host.home, 'eine-datei');
    writeFileSync(blocker, 'kein Ordner');
    setSettingOverrides({ CAPABILITIES_DIR: join(blocker, 'capabilities') });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(store.recordTestResult('/p/x', true)).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe('[CapabilitiesStore] Speichern fehlgeschlagen:');
    expect(String(errors.mock.calls[0][1])).not.toBe('');
  });
});

describe('update', () => {
  it('keeps keys it does not name, recomputes the rate, and keys it adds keep their place', async () => {
    const first = store.createDefault('/p/shop');
    first.ui_windows = ['Shop - Hauptfenster'];
    first.start_command = 'python3 main.py';
    await store.save(first);
    clock.time = START + 1000;
    const merged = await store.update('/p/shop', {
      port: 8000,
      test_count: 4,
      test_success_count: 3,
      ...({ notes: 'neu' } as Partial<ProjectCapabilities>),
    });
    expect(merged).toMatchObject({
      ui_windows: ['Shop - Hauptfenster'],
      start_command: 'python3 main.py',
      port: 8000,
      test_success_rate: 0.75,
      discovered_at: iso(START),
      last_updated: iso(START + 1000),
    });
    expect(stored('/p/shop')).toEqual(merged);
    clock.time = START + 2000;
    await store.update('/p/shop', { app_type: 'python_gui' });
    const keys = Object.keys(stored('/p/shop'));
    expect(keys.slice(-2)).toEqual(['known_issues', 'notes']);
    expect(keys).toHaveLength(20);
  });

  it('starts from the defaults without a file and leaves the rate alone while nothing was counted', async () => {
    const record = await store.update('/p/neu', { app_type: 'rest_api', test_success_rate: 0.5 });
    expect(record).toMatchObject({ app_type: 'rest_api', test_count: 0, test_success_rate: 0.5, project_path: '/p/neu' });
  });
});

describe('recordTestResult', () => {
  it('counts runs from a missing file on, keeps the verdict, the output cut at 2,000 characters and the screenshot', async () => {
    await store.recordTestResult('/p/app', true);
    expect(stored('/p/app')).toMatchObject({
      test_count: 1,
      test_success_count: 1,
      test_success_rate: 1,
      last_test_passed: true,
      last_test_at: iso(START),
      last_test_output: null,
      last_screenshot_path: null,
    });

    clock.time = START + 60_000;
    const output = `${'✓ Schritt\n'.repeat(250)}Ende`;
    await store.recordTestResult('/p/app', false, output, '/home/tester/.morvik/screenshots/tests/gui_1.png');
    expect(stored('/p/app')).toMatchObject({
      test_count: 2,
      test_success_count: 1,
      test_success_rate: 0.5,
      last_test_passed: false,
      last_test_at: iso(START + 60_000),
      last_test_output: output.slice(0, 2000),
      last_screenshot_path: '/home/tester/.morvik/screenshots/tests/gui_1.png',
    });

    // A run without output or screenshot keeps those of the run before.
    await store.recordTestResult('/p/app', true, '', null);
    expect(stored('/p/app')).toMatchObject({
      test_count: 3,
      test_success_count: 2,
      last_test_output: output.slice(0, 2000),
      last_screenshot_path: '/home/tester/.morvik/screenshots/tests/gui_1.png',
    });
  });
});
