// The orchestrator view in the real window, every role on the OpenAI-compatible
// fake (MORVIK_OPENAI_BASE_URL): "/build" with a task opens the start dialog,
// "Pipeline starten" shows the timeline with the architect's card streaming,
// "Abbrechen" ends the run as "Abgebrochen" and "Neu" resets the store.
// Screenshots of the dialog and of the running timeline go to the artifacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, ROOT, makeHome, startDisplay, startFake, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, openai;

before(async () => {
  display = await startDisplay();
  openai = await startFake('openai');
  home = makeHome('orchestratorview', { firstRunDone: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [{ providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-openai-e2e-view', baseUrl: `${openai.url}/v1`, selectedModel: 'gpt-4o', isConnected: true }],
      wizardCompleted: true,
    }),
  );
  writeGeneralWorkspace(home, {});
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENAI_BASE_URL: `${openai.url}/v1` } });
  await waitFor(
    () => s.execute('return window.__morvikTest?.workspaceStore.getState().activeWorkspace?.name === "Allgemein" && !!document.querySelector("[data-testid=chat-panel]")'),
    { timeout: 60000, what: 'the general workspace open in the chat' },
  );
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const storeValue = (expr) => s.execute(`const st = window.__morvikTest.orchestratorStore.getState(); return ${expr};`);
const text = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);

/** A screenshot of what the DOM holds now: after two painted frames. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await s.screenshot(join(ARTIFACTS, name));
}

/** Server-sent chunks of an OpenAI-compatible stream, without its end. */
const sse = (...texts) =>
  texts
    .map((content) => `data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', created: 1, model: 'gpt-4o', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`)
    .join('');

/** Whether an element lies wholly inside the 1400x900 window. */
const inside = (css) =>
  s.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;`,
    css,
  );

test('"/build" with a task: dialog, running timeline, abort and reset', async () => {
  // The architect's answer streams its text and stays open: no end of stream.
  await openai.script([{ raw: sse('Ich plane das Projekt: ', '**Rechner** mit Vite.'), hold: true }]);

  const input = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${input}/value`, { text: '/build Baue einen Taschenrechner\uE007' });
  await waitFor(() => s.execute('return !!document.querySelector(".orch-selector-panel")'), { timeout: 30000, what: 'the start dialog' });
  assert.equal(await text('.orch-selector-header h3'), 'Multi-Agent Konfiguration');
  assert.deepEqual(
    await s.execute('return [...document.querySelectorAll(".orch-agent-select")].map((e) => e.value);'),
    Array(7).fill('openai'),
  );
  assert.equal(await s.execute('return getComputedStyle(document.querySelector(".orch-selector-panel")).width;'), '520px');
  for (const css of ['.orch-selector-panel', '.orch-selector-footer .orch-btn.start']) assert.equal(await inside(css), true, css);
  await shot('orchestrator-dialog.png');

  await s.click('.orch-selector-footer .orch-btn.start');
  await waitFor(() => s.execute('return !!document.querySelector(".orch-timeline")'), { timeout: 30000, what: 'the timeline' });
  await waitFor(async () => (await text('.orch-step.active .orch-step-content')) === 'Ich plane das Projekt: Rechner mit Vite.', {
    timeout: 60000,
    what: "the architect's card streaming",
  });
  assert.equal(await text('.orch-step.active .orch-step-name'), 'Architekt');
  assert.equal(await text('[data-testid=pipeline-phase]'), 'Architekt plant...');
  assert.equal(await s.execute('return !!document.querySelector(".orch-selector-overlay")'), false);
  assert.equal(await storeValue('st.agentProviders.quality_checker'), 'openai');
  assert.equal(
    await s.execute('return getComputedStyle(document.querySelector(".orch-timeline-title .spinning")).color;'),
    await s.execute('return getComputedStyle(document.querySelector(".orch-step-status.spinning")).color;'),
  );
  assert.equal(await inside('.orch-timeline-header .orch-btn.abort'), true);
  await shot('orchestrator-timeline.png');

  await s.click('.orch-timeline-header .orch-btn.abort');
  await waitFor(async () => (await text('[data-testid=pipeline-phase]')) === 'Abgebrochen', { timeout: 30000, what: '"Abgebrochen"' });
  assert.equal(await storeValue('st.isRunning'), false);
  assert.equal(await s.execute('return window.__morvikTest.orchestratorPipeline.isRunning'), false);

  await s.click('.orch-timeline-header .orch-btn.reset');
  await waitFor(() => storeValue('st.pipelinePhase === "idle" && st.steps.length === 0 && st.currentTask === null'), { timeout: 30000, what: 'the reset store' });
});

test("the step cards' markdown renderer stays out of the first screen's script", () => {
  const dist = join(ROOT, 'ui', 'dist');
  const main = /<script[^>]+src="\/([^"]+\.js)"/.exec(readFileSync(join(dist, 'index.html'), 'utf8'))[1];
  const renderer = readdirSync(join(dist, 'assets')).find((f) => f.startsWith('MessageContent') && f.endsWith('.js'));
  assert.ok(renderer, 'the renderer is a chunk of its own');
  assert.match(readFileSync(join(dist, 'assets', renderer), 'utf8'), /mdastExtensions/);
  assert.doesNotMatch(readFileSync(join(dist, main), 'utf8'), /mdastExtensions/);
});
