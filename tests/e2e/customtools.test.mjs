// Custom tools in the real window: sync_custom_tools "pull" imports a tool from
// the maker's fake through the page's own request; its first custom_ call shows
// the approval dialog (name, description, whole script): "Abbrechen" refuses
// the run, "Ausfuehren" runs it, and a later call does not ask again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, stopAll, waitFor, pageValue, runInPage } from './harness.mjs';
import { seedTools, startWindowWithMakerServer } from './makerToolsWindow.mjs';

const AGENT_TOKEN = 'e2e-agent-token-53';
const SCRIPT = 'echo "hallo aus e2e"\necho lief >> "$HOME/e2e-lief.txt"\n';
let display, home, s, maker;

const run = (body, ...args) => runInPage(s, body, ...args);
const page = (body, ...args) => pageValue(s, body, ...args);

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const marker = () => join(home.home, 'e2e-lief.txt');

/** Starts a custom_ call in the page without waiting; its result lands in window.__customResult[key]. */
const startCall = (key) =>
  page(
    `window.__customResult = window.__customResult || {};
     t.executeTool({ id: arguments[0], name: 'custom_e2e_gruss', input: {} }, null).then((r) => { window.__customResult[arguments[0]] = r; });
     return true;`,
    key,
  );

const result = (key) => s.execute('return (window.__customResult || {})[arguments[0]] || null;', key);

before(async () => {
  ({ display, maker, home, s } = await startWindowWithMakerServer('customtools', AGENT_TOKEN));
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('a pulled tool asks before its first run: Abbrechen refuses, Ausfuehren runs, then it runs without asking', async () => {
  await seedTools(maker, [
    {
      name: 'e2e_gruss',
      description: 'Gruesst aus dem Test',
      parameters_schema: { type: 'object', properties: {}, required: [] },
      script_filename: 'run.sh',
      script_content: SCRIPT,
      script_type: 'sh',
      created_by: 'morvik-desktop',
    },
  ]);

  const pulled = await page("return t.executeTool({ id: 'sync', name: 'sync_custom_tools', input: { direction: 'pull' } }, null);");
  assert.deepEqual(pulled, { toolCallId: 'sync', output: 'Server → Lokal: 1 Tools importiert, 0 uebersprungen', isError: false });
  const get = (await maker.requests()).find((r) => r.method === 'GET' && r.path === '/api/v1/tools/');
  assert.ok(get, 'the page asked the tools collection');
  assert.equal(get.headers.authorization, `Agent ${AGENT_TOKEN}`);
  const script = join(home.home, '.local', 'share', 'morvik', 'custom-tools', 'e2e_gruss', 'run.sh');
  assert.equal(readFileSync(script, 'utf8'), SCRIPT);

  // first call: the dialog, refused
  await startCall('first');
  await waitFor(() => present('[data-testid="custom-tool-trust"]'), { what: 'the approval dialog' });
  const shown = await s.text('[data-testid="custom-tool-trust"]');
  assert.match(shown, /Custom Tool "e2e_gruss" ausfuehren\?/);
  assert.match(shown, /Gruesst aus dem Test/);
  assert.match(shown, /echo "hallo aus e2e"/);
  assert.match(shown, /echo lief >> "\$HOME\/e2e-lief\.txt"/);
  const box = await s.execute(
    'const r = document.querySelector("[data-testid=custom-tool-trust] [role=dialog]").getBoundingClientRect(); return [r.width, r.height];',
  );
  assert.ok(box[0] > 0 && box[1] > 0, `the dialog has a size: ${box}`);
  // two frames, so the dialog is painted before the picture is taken
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await s.screenshot(join(ARTIFACTS, 'custom-tool-trust.png'));
  await s.click('[data-testid="custom-tool-trust-cancel"]');
  const refused = await waitFor(() => result('first'), { what: 'the refused call' });
  assert.equal(refused.isError, true);
  // (with a display the executor adds its screenshot note to every failure)
  assert.match(refused.output, /^Fehler: Ausfuehrung nicht bestaetigt: e2e_gruss(\n|$)/);
  assert.equal(await present('[data-testid="custom-tool-trust"]'), false);
  assert.equal(existsSync(marker()), false, 'nothing ran');

  // second call: the dialog again, approved
  await startCall('second');
  await waitFor(() => present('[data-testid="custom-tool-trust-run"]'), { what: 'the dialog again' });
  await s.click('[data-testid="custom-tool-trust-run"]');
  const ran = await waitFor(() => result('second'), { what: 'the approved run' });
  assert.equal(ran.isError, false, ran.output);
  assert.match(ran.output, /^hallo aus e2e\n/);
  assert.equal(readFileSync(marker(), 'utf8'), 'lief\n');

  // third call: no question
  await startCall('third');
  const again = await waitFor(() => result('third'), { what: 'the run without a question' });
  assert.equal(again.isError, false, again.output);
  assert.equal(await present('[data-testid="custom-tool-trust"]'), false);
  assert.equal(readFileSync(marker(), 'utf8'), 'lief\nlief\n');
});
