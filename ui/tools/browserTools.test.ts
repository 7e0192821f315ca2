// browser_test and screenshot through executeTool on the real back end
// (command host): Playwright of tests/tools linked into the working folders,
// Debian's chromium, a fake web site on 127.0.0.1, and for the install chain
// a recording stub npm first on PATH and a fake registry that serves a
// package named "playwright" whose program leaves a mark when it runs.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startPackageRegistry, type PackageRegistry } from '../../tests/fakes/package-registry.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { PAGE_COUNTS, PAGE_ERROR, PAGE_H1, PAGE_TITLE, startWebPages } from '../../tests/fakes/web-pages.mjs';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { REPO_ROOT, type CommandHost } from '../platform/testing/commandHost';
import { debugLog } from '../services/logger';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { ONLY_WEB_ADDRESSES } from './arms/browserArms';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

const TOOLS_MODULES = join(REPO_ROOT, 'tests', 'tools', 'node_modules');
const CASE_MS = 180_000;

let host: CommandHost;
let pages: FakeServer;
let registry: PackageRegistry;
let stubDir: string;
let commands: string[];

/** Records the command lines the tools run. */
function route(): void {
  commands = [];
  setTransport(async (cmd, args) => {
    if (cmd === 'execute_command') commands.push(String((args as { command?: unknown }).command));
    return host.transport(cmd, args);
  });
}

let folders = 0;

/** A fresh working folder, as the active workspace's first local path; with the tests' Playwright unless `bare`. */
function workingFolder(bare = false): string {
  const w = join(host.home, `projekt-${++folders}`);
  mkdirSync(w);
  if (!bare) symlinkSync(TOOLS_MODULES, join(w, 'node_modules'));
  useWorkspaceStore.setState({ activeWorkspace: { name: 'Browser', local_paths: [w] } as WorkspaceConfig });
  return w;
}

/** A loopback port on which nothing listens. */
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const port = (server.address() as { port: number }).port;
  await new Promise<void>((r) => server.close(() => r()));
  return port;
}

/** Width and height of a PNG file. */
function pngSize(file: string): { width: number; height: number } {
  const data = readFileSync(file);
  expect(data.subarray(1, 4).toString('latin1')).toBe('PNG');
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

/** The stub npm: appends its arguments to calls.log and ends with the code in exit-code, saying so on stderr. */
function makeStubNpm(): string {
  const dir = mkdtempSync(join(tmpdir(), 'morvik-stub-npm-'));
  writeFileSync(
    join(dir, 'npm'),
    '#!/bin/sh\nd=$(dirname "$0")\nprintf \'%s\\n\' "$*" >> "$d/calls.log"\n' +
      'code=$(cat "$d/exit-code" 2>/dev/null || echo 1)\n[ "$code" = 0 ] || echo "npm-stub: abgelehnt" >&2\nexit "$code"\n',
  );
  chmodSync(join(dir, 'npm'), 0o755);
  return dir;
}

beforeAll(async () => {
  pages = await startWebPages({ idleMs: 300_000 });
  registry = await startPackageRegistry({ npm: { playwright: ['1.0.0'] }, npmBins: ['playwright'], idleMs: 300_000 });
  stubDir = makeStubNpm();
  host = await startToolHost({
    PATH: `${stubDir}:${SYSTEM_PATH}`,
    npm_config_offline: 'false',
    npm_config_registry: `${registry.url}/`,
  });
  route();
}, 60_000);
afterAll(async () => {
  setTransport(null);
  await host?.stop();
  await Promise.all([pages?.stop(), registry?.stop()]);
  if (stubDir) rmSync(stubDir, { recursive: true, force: true });
});
afterEach(() => {
  route();
  resetSettingOverrides();
  useWorkspaceStore.setState({ activeWorkspace: null });
  pages.reset();
});

describe('browser_test with the generated test', () => {
  it(
    'analyses the page, saves a full-page PNG 1280 pixels wide and leaves no script behind',
    async () => {
      const w = workingFolder();
      const result = await runTool('browser_test', { url: `${pages.url}/`, screenshot_name: 'seite' });
      const shot = `${w}/test-screenshots/seite.png`;
      expect(result.isError).toBe(false);
      expect(result.output).toContain(`Page title: ${PAGE_TITLE}\nBody length: `);
      expect(result.output).toContain(
        [
          `Screenshot gespeichert: ${shot}`,
          '=== SEITEN-ANALYSE ===',
          `Titel: ${PAGE_TITLE}`,
          `H1: ${PAGE_H1}`,
          `Buttons: ${PAGE_COUNTS.buttons}`,
          `Inputs: ${PAGE_COUNTS.inputs}`,
          `Links: ${PAGE_COUNTS.links}`,
          `Bilder: ${PAGE_COUNTS.images}`,
          `Divs: ${PAGE_COUNTS.divs}`,
          `FEHLER auf der Seite: ${PAGE_ERROR}`,
          '=== TEST BESTANDEN ===',
        ].join('\n'),
      );
      expect(result.output.endsWith(`[exit code: 0]\n\nScreenshot: ${shot}`)).toBe(true);
      expect(pngSize(shot).width).toBe(1280);
      expect(readdirSync(w)).not.toContain('_morvik_browser_test.js');
      expect(commands.some((c) => c.includes("mkdir -p -- 'test-screenshots'"))).toBe(true);
    },
    CASE_MS,
  );

  it(
    'reports a target that cannot be reached as exit code 1, with the fallback screenshot',
    async () => {
      const w = workingFolder();
      const port = await closedPort();
      const result = await runTool('browser_test', { url: `http://127.0.0.1:${port}/`, screenshot_name: 'kaputt' });
      expect(result.isError).toBe(false);
      expect(result.output).toMatch(/\[stderr\] TEST FEHLGESCHLAGEN: .*ERR_CONNECTION_REFUSED/);
      expect(result.output.endsWith('[exit code: 1]')).toBe(true);
      expect(pngSize(`${w}/test-screenshots/kaputt.png`).width).toBeGreaterThan(0);
      expect(readdirSync(w)).not.toContain('_morvik_browser_test.js');
    },
    CASE_MS,
  );

  it(
    'tests http://localhost:3000 and names the picture test-result.png without url and name',
    async () => {
      const w = workingFolder();
      const result = await runTool('browser_test', {});
      expect(result.output).toMatch(/TEST FEHLGESCHLAGEN: .*http:\/\/localhost:3000\//);
      expect(existsSync(`${w}/test-screenshots/test-result.png`)).toBe(true);
    },
    CASE_MS,
  );

  it(
    'runs the actions in place of the default steps',
    async () => {
      workingFolder();
      const actions = "await page.click('#los');\nconsole.log('Status:', await page.textContent('#status'));";
      const result = await runTool('browser_test', { url: `${pages.url}/knopf`, actions });
      expect(result.output).toContain('Status: geklickt\nScreenshot gespeichert: ');
      expect(result.output).not.toContain('Page title:');
      expect(result.output).toContain('H1: (kein h1)\n');
      expect(result.output).toContain('Keine sichtbaren Fehler auf der Seite\n=== TEST BESTANDEN ===');
    },
    CASE_MS,
  );

  it(
    'hands a target holding a quote, a backslash and </script> to the browser unchanged',
    async () => {
      workingFolder();
      const value = `"a'b\\c</script>`;
      const result = await runTool('browser_test', { url: `${pages.url}/echo?q=${value}`, screenshot_name: `zitat"'` });
      expect(result.output).toContain('=== TEST BESTANDEN ===');
      const asked = pages.requests.filter((r) => r.path === '/echo');
      expect(asked.length).toBeGreaterThan(0);
      expect(asked.map((r) => r.query.q)).toEqual(asked.map(() => value));
    },
    CASE_MS,
  );
});

describe('browser_test with a test file', () => {
  const testSource = (body: string) =>
    `const { test, expect } = require('@playwright/test');\n` +
    `test.use({ launchOptions: { executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] } });\n${body}\n`;

  it.each([
    {
      file: 'gut.test.js',
      body: (url: string) =>
        `test('Titel', async ({ page }) => { await page.goto(${JSON.stringify(url)}); await expect(page).toHaveTitle('Knopf'); });`,
      exit: 0,
      summary: '1 passed',
    },
    { file: 'schlecht.test.js', body: () => "test('rechnet', () => { expect(1 + 1).toBe(3); });", exit: 1, summary: '1 failed' },
  ])('$file gives the command report with exit code $exit', async ({ file, body, exit, summary }) => {
    const w = workingFolder();
    writeFileSync(join(w, file), testSource(body(`${pages.url}/knopf`)));
    const result = await runTool('browser_test', { test_file: file });
    expect(result.isError).toBe(false);
    expect(result.output).toContain(summary);
    expect(result.output.endsWith(`[exit code: ${exit}]`)).toBe(true);
    expect(commands).toContain(`cd -- ${w} && {\nnpx --no-install playwright test ${file} --reporter=line\n}`);
  }, CASE_MS);
});

describe('browser_test without Playwright in the working folder', () => {
  const calls = () => readFileSync(join(stubDir, 'calls.log'), 'utf8');
  const neverFetchedOrRan = (w: string) => {
    expect(registry.requests.filter((r) => r.path.startsWith('/-/tarballs/'))).toEqual([]);
    expect(existsSync(join(w, 'playwright-ran'))).toBe(false);
  };

  it(
    'answers a failed installation as its output, the pinned version asked for',
    async () => {
      writeFileSync(join(stubDir, 'exit-code'), '1');
      writeFileSync(join(stubDir, 'calls.log'), '');
      const w = workingFolder(true);
      const result = await runTool('browser_test', { url: `${pages.url}/` });
      expect(result).toMatchObject({ output: 'Playwright Installation fehlgeschlagen:\nnpm-stub: abgelehnt\n', isError: false });
      expect(calls()).toBe('init -y\ninstall -D @playwright/test@1.66.0\n');
      neverFetchedOrRan(w);
      expect(pages.requests).toEqual([]);
    },
    CASE_MS,
  );

  it.each([
    {
      browser: 'missing',
      program: (w: string) => `${w}/kein-browser`,
      // the download runs through the project's Playwright, which the stub did not install
      check: (output: string) => expect(output).toMatch(/^Playwright Installation fehlgeschlagen:\n.*npx canceled due to missing packages/),
      installed: false,
    },
    {
      browser: 'present',
      program: () => '/usr/bin/chromium',
      // no download; the test runs, without the Playwright the stub only pretended to install
      check: (output: string) => {
        expect(output).toContain("Cannot find module '@playwright/test'");
        expect(output.endsWith('[exit code: 1]')).toBe(true);
      },
      installed: true,
    },
  ])('after a successful npm install with the browser $browser', async ({ program, check, installed }) => {
    writeFileSync(join(stubDir, 'exit-code'), '0');
    writeFileSync(join(stubDir, 'calls.log'), '');
    const w = workingFolder(true);
    setSettingOverrides({ PLAYWRIGHT_BROWSER: program(w), PLAYWRIGHT_VERSION: '1.2.3' });
    const log = vi.spyOn(debugLog, 'info');
    try {
      const result = await runTool('browser_test', { url: `${pages.url}/` });
      expect(result.isError).toBe(false);
      check(result.output);
      expect(calls()).toBe('init -y\ninstall -D @playwright/test@1.2.3\n');
      expect(log.mock.calls.some(([, m]) => m === 'Playwright erfolgreich installiert')).toBe(installed);
      expect(log.mock.calls.some(([c, m]) => c === 'tool-exec' && m === 'Playwright nicht gefunden - installiere...')).toBe(true);
      neverFetchedOrRan(w);
    } finally {
      log.mockRestore();
    }
  }, CASE_MS);

  it(
    'takes a version check that ran out of time for no answer, not for a missing Playwright: nothing installed',
    async () => {
      writeFileSync(join(stubDir, 'calls.log'), '');
      const w = workingFolder();
      setTransport(async (cmd, args) => {
        const line = String((args as { command?: unknown }).command ?? '');
        if (cmd === 'execute_command' && line.includes('playwright --version')) return { stdout: '', stderr: '', exit_code: null, timed_out: true };
        return host.transport(cmd, args);
      });
      const result = await runTool('browser_test', { url: `${pages.url}/` });
      expect(result.output).toBe('Playwright-Pruefung abgebrochen: keine Antwort in 60 s');
      expect(calls()).toBe('');
      neverFetchedOrRan(w);
      expect(pages.requests).toEqual([]);
    },
    CASE_MS,
  );
});

describe('screenshot', () => {
  it(
    'saves a full-page PNG of the viewport width into a new SCREENSHOTS_DIR and answers title, h1 and text',
    async () => {
      workingFolder();
      const dir = `${host.home}/bilder/neu`;
      setSettingOverrides({ SCREENSHOTS_DIR: dir });
      const result = await runTool('screenshot', { url: `${pages.url}/`, name: 'start', width: 900, height: 500 });
      expect(result.isError).toBe(false);
      // title and heading are unescaped and the heading's tags removed; the text is the page without its tags
      expect(
        result.output.startsWith(
          `Screenshot gespeichert: ${dir}/start.png\nTitel: ${PAGE_TITLE}\nH1: ${PAGE_H1}\n\nSichtbarer Text (Auszug):\nMorvik &amp; Testseite\n`,
        ),
      ).toBe(true);
      expect(result.output).toContain(PAGE_ERROR);
      expect(pngSize(`${dir}/start.png`).width).toBe(900);
    },
    CASE_MS,
  );

  it(
    'leaves the H1 line out for a page without h1, and names the file screenshot.png at 1280 pixels by default',
    async () => {
      workingFolder();
      const dir = `${host.home}/bilder`;
      setSettingOverrides({ SCREENSHOTS_DIR: dir });
      const result = await runTool('screenshot', { url: `${pages.url}/ohne-h1` });
      expect(result.output).toBe(
        `Screenshot gespeichert: ${dir}/screenshot.png\nTitel: Ohne Ueberschrift\n\nSichtbarer Text (Auszug):\nOhne Ueberschrift\nNur ein Absatz mit Text.`,
      );
      expect(pngSize(`${dir}/screenshot.png`).width).toBe(1280);
    },
    CASE_MS,
  );

  it.each([
    { what: 'a target that cannot be reached', bare: false, url: async () => `http://127.0.0.1:${await closedPort()}/`, says: 'ERR_CONNECTION_REFUSED' },
    { what: 'a folder without Playwright', bare: true, url: async () => `${pages.url}/`, says: "Cannot find module '@playwright/test'" },
  ])('fails with the failure text for $what', async ({ bare, url, says }) => {
    workingFolder(bare);
    setSettingOverrides({ SCREENSHOTS_DIR: `${host.home}/bilder` });
    const result = await runTool('screenshot', { url: await url() });
    expect(result.isError).toBe(true);
    expect(result.output.startsWith('Fehler: Screenshot fehlgeschlagen: ')).toBe(true);
    expect(result.output).toContain(says);
  }, CASE_MS);
});

describe('addresses other than http and https', () => {
  it.each([
    ['screenshot', { url: 'file:///etc/passwd' }],
    ['screenshot', { url: 'ftp://127.0.0.1/datei' }],
    ['browser_test', { url: 'file:///etc/passwd' }],
    ['browser_test', { url: 'ftp://127.0.0.1/datei' }],
    ['browser_test', { url: 'kein Adresse' }],
  ])('%s refuses %j with nothing started', async (tool, input) => {
    workingFolder();
    const result = await runTool(tool, input);
    expect(result).toMatchObject({ output: `Fehler: ${ONLY_WEB_ADDRESSES}`, isError: true });
    expect(commands.filter((c) => !c.includes('import -silent'))).toEqual([]);
  });
});
