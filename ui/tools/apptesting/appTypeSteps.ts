// The steps of a test run for each app type: Python GUI and command-line
// programs, web servers, development servers, programs found as ".exe" files,
// and for every other type a look at the folder and the screen for the
// assistant to judge.
import { invoke } from '../../platform';
import { exeFilesLine, pythonRunLine, quoteSh } from '../../platform/commandLines';
import { getClock } from '../../base/clock';
import type { ProjectCapabilities } from './capabilitiesStore';
import { inProject, readTextOrEmpty, runCommandLine } from './commandHelpers';
import { getPython } from './runtimes';
import {
  checkConfigLoad,
  checkPythonImports,
  errorText,
  httpStatus,
  launchGuiSteps,
  probeApiEndpoints,
  since,
  takeTestScreenshot,
} from './testSteps';
import type { TestStep } from './testRunTypes';

/** What the steps of one run work on and add to. */
export interface RunContext {
  projectPath: string;
  /** The project's record; the steps change it, the run saves it. */
  record: ProjectCapabilities;
  steps: TestStep[];
  /** Screenshots taken outside a step, in order. */
  screenshots: string[];
}

const HELP_TIMEOUT_MS = 5_000;
const HELP_OUTPUT_CHARS = 300;
const PORT_ASK_TIMEOUT_MS = 3_000;
const SERVER_START_TIMEOUT_MS = 15_000;
const DEV_SERVER_START_TIMEOUT_MS = 20_000;
const EXE_SEARCH_TIMEOUT_MS = 3_000;
const LISTING_CHARS = 400;
export const DEFAULT_WEB_PORT = 8000;
export const DEFAULT_DEV_PORT = 5173;
/** Answers that show a server runs on the port; a development server must answer 200, 301 or 302. */
const RUNNING = ['200', '301', '302', '404'];
const DEV_RUNNING = ['200', '301', '302'];

/** The last part of a "/" path; "" for a path ending in "/". */
const lastPart = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

const portOf = (record: ProjectCapabilities, fallback: number): number =>
  typeof record.port === 'number' && record.port > 0 ? record.port : fallback;

/** Starts `command` in the project folder and waits for `port`; ready and message, a rejection as not ready. */
async function startServer(ctx: RunContext, command: string, port: number, timeoutMs: number): Promise<Omit<TestStep, 'name'>> {
  const started = getClock().now();
  try {
    const launched = await invoke('launch_and_monitor', {
      command,
      cwd: ctx.projectPath,
      waitForWindow: null,
      waitForPort: port,
      timeoutMs,
    });
    return { success: launched.ready, output: launched.message, duration_ms: since(started) };
  } catch (err) {
    return { success: false, output: errorText(err), duration_ms: since(started) };
  }
}

const localUrl = (port: number): string => `http://localhost:${port}`;

async function pythonGuiSteps(ctx: RunContext): Promise<void> {
  const { projectPath, record, steps } = ctx;
  steps.push(await checkPythonImports(projectPath));
  steps.push(await checkConfigLoad(projectPath));
  let command = record.start_command;
  if (!command) {
    command = pythonRunLine(await getPython(), 'main.py');
    record.start_command = command;
    record.entry_points = [command];
  }
  const title = record.ui_windows?.[0] || lastPart(projectPath) || 'App';
  steps.push(...(await launchGuiSteps(projectPath, command, title, record)));
}

async function pythonCliSteps(ctx: RunContext): Promise<void> {
  const { projectPath, steps } = ctx;
  steps.push(await checkPythonImports(projectPath));
  steps.push(await checkConfigLoad(projectPath));
  const started = getClock().now();
  const help = await runCommandLine(pythonRunLine(await getPython(), 'main.py', '--help'), projectPath, HELP_TIMEOUT_MS);
  steps.push({
    name: 'CLI --help',
    success: help.ok || help.stdout !== '',
    output: (help.stdout !== '' ? help.stdout : help.stderr).slice(0, HELP_OUTPUT_CHARS),
    duration_ms: since(started),
  });
}

async function webServerSteps(ctx: RunContext): Promise<void> {
  const { projectPath, record, steps } = ctx;
  const port = portOf(record, DEFAULT_WEB_PORT);
  let command = record.start_command;
  if (!command) {
    const python = await getPython();
    const manage = await readTextOrEmpty(inProject(projectPath, 'manage.py'));
    command = manage !== '' ? pythonRunLine(python, 'manage.py', 'runserver', String(port)) : pythonRunLine(python, 'main.py');
  }
  const status = await httpStatus(`${localUrl(port)}/`, PORT_ASK_TIMEOUT_MS);
  if (RUNNING.includes(status)) {
    steps.push({ name: 'Server läuft bereits', success: true, output: `Port ${port} offen`, duration_ms: 0 });
  } else {
    steps.push({ name: 'Server-Start', ...(await startServer(ctx, command, port, SERVER_START_TIMEOUT_MS)) });
  }
  steps.push(...(await probeApiEndpoints(localUrl(port))));
  const shot = await takeTestScreenshot('webapp');
  if (shot) ctx.screenshots.push(shot);
}

async function devServerSteps(ctx: RunContext): Promise<void> {
  const { record, steps } = ctx;
  const port = portOf(record, DEFAULT_DEV_PORT);
  const command = record.start_command || 'npm run dev';
  const status = await httpStatus(`${localUrl(port)}/`, PORT_ASK_TIMEOUT_MS);
  if (!DEV_RUNNING.includes(status)) {
    steps.push({ name: 'Dev-Server', ...(await startServer(ctx, command, port, DEV_SERVER_START_TIMEOUT_MS)) });
  }
  record.port = port;
}

async function exeSteps(ctx: RunContext): Promise<void> {
  const { projectPath, record, steps } = ctx;
  const listed = await runCommandLine(exeFilesLine(projectPath), null, EXE_SEARCH_TIMEOUT_MS);
  const program = listed.stdout
    .split('\n')
    .map((line) => line.trim())
    .find((line) => line.endsWith('.exe'));
  if (!program) {
    steps.push({ name: 'EXE finden', success: false, output: 'Keine .exe Datei gefunden', duration_ms: 0 });
    return;
  }
  const title = lastPart(program).replace('.exe', '') || 'App';
  steps.push(...(await launchGuiSteps(projectPath, quoteSh(program), title, record)));
}

/** The folder's listing, the screen, and what the assistant should do next to find the type. */
async function visionSteps(ctx: RunContext): Promise<void> {
  const { projectPath, steps } = ctx;
  const started = getClock().now();
  let listing: string;
  try {
    const entries = await invoke('read_directory', { path: projectPath });
    listing = entries.map((e) => `${e.is_dir ? '[DIR]' : '     '} ${e.name}`).join('\n');
  } catch (err) {
    steps.push({ name: 'Vision-Loop: Fehler', success: false, output: `Verzeichnis nicht lesbar: ${errorText(err)}`, duration_ms: since(started) });
    return;
  }
  const shot = await takeTestScreenshot('unknown_app_vision');
  const lines = [
    'App-Typ unbekannt — Vision-Analyse erforderlich.',
    `Pfad: ${projectPath}`,
    'Dateien:',
    listing.slice(0, LISTING_CHARS),
    '',
    shot ? `📸 Screenshot: ${shot}\n   → Vision-Analyse: read_file("${shot}")` : '(Kein Screenshot verfügbar)',
    '',
    'Nächster Schritt für Agent:',
    `  1. read_file("${shot ?? 'screenshot'}") → Claude Vision analysiert App`,
    '  2. Erkannten Typ als run_task Param übergeben: task=test,app_type_hint=<typ>',
  ];
  steps.push({
    name: 'Vision-Loop: Projekt-Scan',
    success: true,
    output: lines.join('\n'),
    ...(shot ? { screenshot: shot } : {}),
    duration_ms: since(started),
  });
}

/** Runs the steps of `appType`; a type without steps of its own gets the folder-and-screen look. */
export async function runAppTypeSteps(appType: string, ctx: RunContext): Promise<void> {
  switch (appType) {
    case 'python_gui':
      return pythonGuiSteps(ctx);
    case 'python_cli':
      return pythonCliSteps(ctx);
    case 'rest_api':
    case 'web_app':
      return webServerSteps(ctx);
    case 'react_frontend':
      return devServerSteps(ctx);
    case 'exe_service':
      return exeSteps(ctx);
    default:
      return visionSteps(ctx);
  }
}
