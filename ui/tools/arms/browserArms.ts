// The browser arms: browser_test (a Playwright test of a page, or of a test
// file, with Playwright installed into the working folder on first use) and
// screenshot (a full-page picture of an address with the page's title,
// first heading and text). Both open only http and https addresses.
import { invoke } from '../../platform';
import {
  makeFolderLine,
  NULL_DEVICE,
  pageInfoLine,
  pageScreenshotLine,
  playwrightLines,
  removeFileLine,
  type PlaywrightBrowser,
} from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { debugLog } from '../../services/logger';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig } from '../../base/workspaceTypes';
import { commandReport } from '../commandReport';
import { refuseProgramFiles } from '../programFiles';
import { inputText, type ToolArm } from './armTypes';
import { BROWSER_TEST_SCRIPT_NAME, browserTestScript } from './browserTestScript';
import { numberInput, runLine, slashed } from './localLines';

export const DEFAULT_TARGET = 'http://localhost:3000';
export const DEFAULT_TEST_SCREENSHOT = 'test-result';
export const DEFAULT_SCREENSHOT_NAME = 'screenshot';
export const DEFAULT_VIEWPORT = { width: 1280, height: 720 } as const;
export const ONLY_WEB_ADDRESSES = 'Nur http- und https-Adressen erlaubt';
export const TEST_SCREENSHOTS_FOLDER = 'test-screenshots';

// The check starts Node and Playwright's command line: seconds on a busy machine.
const CHECK_TIMEOUT_MS = 60_000;
const INSTALL_TIMEOUT_MS = 120_000;
const TEST_TIMEOUT_MS = 60_000;
const SMALL_STEP_TIMEOUT_MS = 5_000;
const SCREENSHOT_TIMEOUT_MS = 30_000;
const PAGE_INFO_TIMEOUT_MS = 10_000;

/** The active local project's folder, else the workspace's first local path, else NEW_PROJECTS_DIR; with "/". */
export function browserWorkingFolder(project: ProjectConfig | null): string {
  let folder: string | undefined;
  if (project?.location.type === 'local' && project.location.path) folder = project.location.path;
  else folder = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0];
  return slashed(folder || getSetting('NEW_PROJECTS_DIR'));
}

/** The browser the settings name, with their extra launch arguments. */
export function playwrightBrowser(): PlaywrightBrowser {
  const args = getSetting('PLAYWRIGHT_BROWSER_ARGS').split(/\s+/).filter((a) => a !== '');
  return { program: getSetting('PLAYWRIGHT_BROWSER').trim(), args };
}

/**
 * The browser would open any address it is given, and a file:// address
 * would hand a local file's text or picture to the assistant: only http and
 * https are taken.
 */
function refuseNonWebAddress(address: string): void {
  let protocol: string;
  try {
    protocol = new URL(address).protocol;
  } catch {
    throw new Error(ONLY_WEB_ADDRESSES);
  }
  if (protocol !== 'http:' && protocol !== 'https:') throw new Error(ONLY_WEB_ADDRESSES);
}

/**
 * A name that becomes one file in the tool's own folder: a folder part, "."
 * or ".." would place the file elsewhere.
 */
export function fileNameOnly(key: string, name: string): string {
  if (/[/\\]/.test(name) || name === '.' || name === '..') throw new Error(`${key} muss ein Dateiname sein: ${name}`);
  return name;
}

/** Installs Playwright into the folder when its own is missing; the failure text, or null when it is there. */
async function ensurePlaywright(folder: string, browser: PlaywrightBrowser): Promise<string | null> {
  const check = await runLine(playwrightLines.version(), folder, CHECK_TIMEOUT_MS);
  if (check.exit_code === 0) return null;
  // No answer in time says nothing about Playwright being there: installing over it would be wrong.
  if (check.timed_out) return `Playwright-Pruefung abgebrochen: keine Antwort in ${CHECK_TIMEOUT_MS / 1000} s`;
  debugLog.info('tool-exec', 'Playwright nicht gefunden - installiere...');
  const install = await runLine(playwrightLines.install(getSetting('PLAYWRIGHT_VERSION'), browser.program), folder, INSTALL_TIMEOUT_MS);
  if (install.exit_code !== 0) return `Playwright Installation fehlgeschlagen:\n${install.stderr || install.stdout}`;
  debugLog.info('tool-exec', 'Playwright erfolgreich installiert');
  return null;
}

export const browserTest: ToolArm = async (input, ctx) => {
  const w = browserWorkingFolder(ctx.activeProject);
  const testFile = inputText(input, 'test_file');
  const target = inputText(input, 'url') || DEFAULT_TARGET;
  if (!testFile) refuseNonWebAddress(target);
  const browser = playwrightBrowser();
  const name = inputText(input, 'screenshot_name') || DEFAULT_TEST_SCREENSHOT;
  const shot = `${w}/${TEST_SCREENSHOTS_FOLDER}/${name}.png`;
  const script = `${w}/${BROWSER_TEST_SCRIPT_NAME}`;
  if (!testFile) {
    fileNameOnly('screenshot_name', name);
    await refuseProgramFiles([script, shot]);
  }

  const installFailure = await ensurePlaywright(w, browser);
  if (installFailure !== null) return installFailure;

  if (testFile) return commandReport(await runLine(playwrightLines.test(testFile), w, TEST_TIMEOUT_MS));

  await runLine(makeFolderLine(TEST_SCREENSHOTS_FOLDER), w, SMALL_STEP_TIMEOUT_MS);
  await invoke('write_file_content', {
    path: script,
    content: browserTestScript({ target, shot, actions: inputText(input, 'actions'), browser }),
  });
  const out = await runLine(playwrightLines.node(script), w, TEST_TIMEOUT_MS);
  try {
    await runLine(`${removeFileLine(script)} 2>${NULL_DEVICE}`, null, SMALL_STEP_TIMEOUT_MS);
  } catch {
    // a script left behind changes nothing of the result
  }
  return commandReport(out, { tail: out.exit_code === 0 ? `\n\nScreenshot: ${shot}` : '' });
};

interface PageInfo {
  title: string;
  h1: string;
  text: string;
}

const NO_PAGE_INFO: PageInfo = { title: '', h1: '', text: '' };

/** Title, first heading and text of the page; empty values when the program fails or answers no such object. */
async function pageInfo(url: string): Promise<PageInfo> {
  const out = await runLine(pageInfoLine(url), null, PAGE_INFO_TIMEOUT_MS);
  if (out.exit_code !== 0) return NO_PAGE_INFO;
  try {
    const parsed = JSON.parse((out.stdout ?? '').trim()) as Partial<Record<keyof PageInfo, unknown>> | null;
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    return { title: text(parsed?.title), h1: text(parsed?.h1), text: text(parsed?.text) };
  } catch {
    return NO_PAGE_INFO;
  }
}

/** A positive whole number of pixels, else the default. */
function pixels(input: Record<string, unknown>, key: string, fallback: number): number {
  const n = numberInput(input, key, fallback);
  return n > 0 ? n : fallback;
}

// `selector` of the tool's description is not read.
export const screenshot: ToolArm = async (input, ctx) => {
  const url = inputText(input, 'url');
  if (!url) throw new Error('url is required');
  refuseNonWebAddress(url);
  const name = fileNameOnly('name', inputText(input, 'name') || DEFAULT_SCREENSHOT_NAME);
  const folder = getSetting('SCREENSHOTS_DIR');
  const file = `${folder}/${name}.png`;
  await refuseProgramFiles([file]);

  await runLine(makeFolderLine(folder), null, SMALL_STEP_TIMEOUT_MS);
  const shot = await runLine(
    pageScreenshotLine({
      url,
      file,
      width: pixels(input, 'width', DEFAULT_VIEWPORT.width),
      height: pixels(input, 'height', DEFAULT_VIEWPORT.height),
      from: browserWorkingFolder(ctx.activeProject),
      browser: playwrightBrowser(),
    }),
    null,
    SCREENSHOT_TIMEOUT_MS,
  );
  if (shot.exit_code !== 0) throw new Error(`Screenshot fehlgeschlagen: ${shot.stderr || shot.stdout}`);

  const info = await pageInfo(url);
  let output = `Screenshot gespeichert: ${file}\n`;
  if (info.title) output += `Titel: ${info.title}\n`;
  if (info.h1) output += `H1: ${info.h1}\n`;
  if (info.text) output += `\nSichtbarer Text (Auszug):\n${info.text}`;
  return output;
};

export const BROWSER_ARMS: Record<string, ToolArm> = {
  browser_test: browserTest,
  screenshot,
};
