// The process tool in the real window: start_server of a uniquely named
// sleeper with the project folder as its path (through the executor, as an
// assistant's call would run) shows its entry in the processes tab, which
// lists that folder's entries; stop_server by its name ends the program (the
// entry keeps its state: stopping by name marks only entries started without
// a folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

const NAME = `mvk${Date.now().toString(36).slice(-8)}`;

let display, home, s, project, program;

/** The pids of the processes bearing our sleeper's name (none once it has ended). */
function sleeperPids() {
  const table = execFileSync('ps', ['-e', '-o', 'pid=', '-o', 's=', '-o', 'comm='], { encoding: 'utf8' });
  return table
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter(([, state, name]) => name === NAME && state !== 'Z')
    .map(([pid]) => Number(pid));
}

before(async () => {
  display = await startDisplay();
  home = makeHome('processtools', { firstRunDone: true });
  project = join(home.base, 'Tool Projekt');
  mkdirSync(project, { recursive: true });
  mkdirSync(join(home.base, 'bin'), { recursive: true });
  program = join(home.base, 'bin', NAME);
  copyFileSync('/bin/sleep', program);
  chmodSync(program, 0o755);
  writeGeneralWorkspace(home, {
    projects: [{ id: 'p1', name: 'Tool Projekt', location: { type: 'local', path: project }, tech_stack: null, knowledge_generated: false, last_scan: null }],
  });
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  // a sleeper the test could not stop through the tool must not outlive it
  for (const pid of sleeperPids()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  home?.cleanup();
});

const count = (css) => s.execute('return document.querySelectorAll(arguments[0]).length;', css);
const tool = (input) =>
  s.executeAsync(
    'const done = arguments[1]; window.__morvikTest.executeTool({ id: "e2e", name: "process_manage", input: arguments[0] }, null).then(done, (e) => done({ output: String(e), isError: true }));',
    input,
  );

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('process tool: a server started in the project folder shows in the processes tab and ends by its name', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await waitFor(async () => (await s.execute('return !!window.__morvikTest;')) === true, { what: 'the test hooks' });
  await s.click('.bottom-tab[data-tab="processes"]');
  await waitFor(async () => (await count('.process-empty')) === 1, { timeout: 20000, what: 'the empty list' });

  const command = `exec '${program}' 300`;
  const started = await tool({ action: 'start_server', command, path: project });
  assert.deepEqual(started, { toolCallId: 'e2e', output: `Server gestartet: ${command}\n`, isError: false });
  await waitFor(async () => sleeperPids().length === 1, { timeout: 20000, what: 'the sleeper to run' });

  const item = '.process-item[data-status="running"]';
  await waitFor(async () => (await count(item)) === 1, { timeout: 20000, what: 'the running entry' });
  assert.equal(await s.execute('return document.querySelector(arguments[0] + " .process-name").title;', item), command);
  assert.equal(await s.execute('return document.querySelector(".bottom-tab[data-tab=\\"processes\\"] .tab-badge")?.textContent;'), '1');
  await shot('processtools-1-started.png');

  const stopped = await tool({ action: 'stop_server', name: NAME });
  assert.equal(stopped.output, 'Server gestoppt');
  await waitFor(async () => sleeperPids().length === 0, { timeout: 20000, what: 'the sleeper to end' });
});
