// The checks a test run is made of: screenshots, Python imports and
// configuration, the start of a GUI program with its window, and the probes
// of a web server's usual paths. A check never throws: what fails becomes a
// failed step.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import type { WindowElement } from '../../platform/commands';
import {
  httpStatusLine,
  pythonConfigCheckLine,
  pythonImportCheckLine,
} from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import type { ProjectCapabilities } from './capabilitiesStore';
import { inProject, readTextOrEmpty, runCommandLine } from './commandHelpers';
import { getPython } from './runtimes';
import type { TestStep } from './testRunTypes';

/** How long a GUI program may take until its window is there. */
export const GUI_START_TIMEOUT_MS = 15_000;
/** The pause between the window's appearance and its screenshot. */
export const SCREENSHOT_DELAY_MS = 500;
/** The paths a web server is probed on, in order. */
export const API_PROBE_PATHS = ['/health', '/api/', '/api/v1/', '/', '/status'] as const;
const PROBE_TIMEOUT_MS = 5_000;
const PROBE_PASSED = ['200', '201', '301', '302'];
const MAX_REQUIREMENTS = 10;
const REPORTED_REQUIREMENTS = 5;
const ERROR_CHARS = 200;
const MAX_BUTTONS = 8;

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Milliseconds on the clock since `start`. */
export const since = (start: number): number => getClock().now() - start;

const pause = (ms: number): Promise<void> => new Promise((done) => getClock().setTimeout(done, ms));

/**
 * Saves a screenshot of the whole screen, or of the window titled `title`, as
 * TEST_SCREENSHOTS_DIR/{name}_{ms}.png. Null when it could not be taken.
 */
export async function takeTestScreenshot(name: string, title?: string | null): Promise<string | null> {
  const path = `${getSetting('TEST_SCREENSHOTS_DIR')}/${name}_${getClock().now()}.png`;
  try {
    const shot = await invoke('take_desktop_screenshot', { outputPath: path, windowTitle: title ?? null });
    return shot.path;
  } catch (err) {
    console.error('[TestingService] Screenshot fehlgeschlagen:', err);
    return null;
  }
}

/** The requirement names of requirements.txt: version bounds cut off, comments left out, the first ten. */
export function requirementNames(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim().split(/[><=!]/, 1)[0].trim())
    .filter((name) => name !== '' && !name.startsWith('#'))
    .slice(0, MAX_REQUIREMENTS);
}

/** The module a requirement is imported as: its first "-" and then its first "." become "_". */
export const moduleName = (requirement: string): string => requirement.replace('-', '_').replace('.', '_');

/** Step "Python-Imports": the project's requirements import in the found Python. */
export async function checkPythonImports(projectPath: string): Promise<TestStep> {
  const started = getClock().now();
  const names = requirementNames(await readTextOrEmpty(inProject(projectPath, 'requirements.txt')));
  if (names.length === 0) return { name: 'Python-Imports', success: true, output: 'Keine requirements.txt', duration_ms: 0 };
  const python = await getPython();
  const result = await runCommandLine(pythonImportCheckLine(python, names.map(moduleName)), projectPath);
  const more = names.length > REPORTED_REQUIREMENTS ? '...' : '';
  return {
    name: 'Python-Imports',
    success: result.ok,
    output: result.ok
      ? `OK: ${names.slice(0, REPORTED_REQUIREMENTS).join(', ')}${more}`
      : `Fehler: ${result.stderr.slice(0, ERROR_CHARS)}`,
    duration_ms: since(started),
  };
}

/** Step "Config-Load": `load` of the project's config.py returns a mapping. */
export async function checkConfigLoad(projectPath: string): Promise<TestStep> {
  const started = getClock().now();
  let names: string[] = [];
  try {
    names = (await invoke('read_directory', { path: projectPath })).map((e) => e.name.toLowerCase());
  } catch {
    // an unreadable folder has no config.py
  }
  if (!names.includes('config.py')) return { name: 'Config-Load', success: true, output: 'Kein config.py', duration_ms: 0 };
  const python = await getPython();
  const result = await runCommandLine(pythonConfigCheckLine(python, projectPath), projectPath);
  return {
    name: 'Config-Load',
    success: result.ok,
    output: result.ok ? result.stdout.trim() : `Fehler: ${result.stderr.slice(0, ERROR_CHARS)}`,
    duration_ms: since(started),
  };
}

/**
 * Starts a GUI program with `command` in the project folder and waits for its
 * window `title`; then a screenshot of the window and its elements. What it
 * learns (start-up time, the window's title) goes into `record`. The program
 * keeps running.
 */
export async function launchGuiSteps(
  projectPath: string,
  command: string,
  title: string,
  record: ProjectCapabilities,
): Promise<TestStep[]> {
  const steps: TestStep[] = [];
  const started = getClock().now();
  try {
    const launched = await invoke('launch_and_monitor', {
      command,
      cwd: projectPath,
      waitForWindow: title,
      waitForPort: null,
      timeoutMs: GUI_START_TIMEOUT_MS,
    });
    steps.push({ name: 'App-Start', success: launched.ready, output: launched.message, duration_ms: since(started) });
    if (!launched.ready) return steps;

    record.startup_time_ms = launched.startup_time_ms;
    if (!Array.isArray(record.ui_windows)) record.ui_windows = [];
    if (!record.ui_windows.includes(title)) record.ui_windows.push(title);
    await pause(SCREENSHOT_DELAY_MS);
    const shot = await takeTestScreenshot('app_start', title);
    if (!shot) return steps;

    const scanned = getClock().now();
    const elements = await detectElements(title);
    const buttons = elements
      .filter((e) => e.element_type === 'Button' && e.name !== '')
      .map((e) => e.name)
      .slice(0, MAX_BUTTONS);
    steps.push({
      name: 'UI-Erkennung',
      success: elements.length > 0,
      output:
        elements.length > 0
          ? `${elements.length} Elemente gefunden. Buttons: ${buttons.length > 0 ? buttons.join(', ') : 'keine'}`
          : 'Keine UI-Elemente erkannt',
      screenshot: shot,
      duration_ms: since(scanned),
    });
    steps.push({
      name: 'Screenshot',
      success: true,
      output: `Screenshot gespeichert: ${shot}\nKann von Claude Vision analysiert werden mit: read_file("${shot}")`,
      screenshot: shot,
      duration_ms: 0,
    });
  } catch (err) {
    steps.push({ name: 'App-Start', success: false, output: `Fehler: ${errorText(err)}`, duration_ms: since(started) });
  }
  return steps;
}

/** The elements of the window `title`; none when the scan fails. */
async function detectElements(title: string): Promise<WindowElement[]> {
  try {
    const found = await invoke('detect_window_elements', { windowTitle: title, elementTypeFilter: null });
    return Array.isArray(found) ? found : [];
  } catch {
    return [];
  }
}

/** The trimmed HTTP status of a GET of `url` ("000" when nothing answers, "" when curl could not run). */
export async function httpStatus(url: string, timeoutMs: number): Promise<string> {
  return (await runCommandLine(httpStatusLine(url), null, timeoutMs)).stdout.trim();
}

/** Steps "API {path}": the usual paths below `baseUrl` in order, up to the first that answers. */
export async function probeApiEndpoints(baseUrl: string): Promise<TestStep[]> {
  const steps: TestStep[] = [];
  for (const path of API_PROBE_PATHS) {
    const started = getClock().now();
    const status = await httpStatus(baseUrl + path, PROBE_TIMEOUT_MS);
    const passed = PROBE_PASSED.includes(status);
    steps.push({
      name: `API ${path}`,
      success: passed,
      output: passed ? `HTTP ${status} ✓` : `HTTP ${status} (nicht erreichbar)`,
      duration_ms: since(started),
    });
    if (passed) break;
  }
  return steps;
}
