// The marketplace in the real window: marketplace_install fetches a tool from
// the maker's fake through the page's own request, shows the approval dialog
// with the downloaded script before the test run, and "Ausfuehren" lets the
// test pass; the answer names the installed tool and the test result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, stopAll, waitFor, pageValue } from './harness.mjs';
import { seedTools, startWindowWithMakerServer } from './makerToolsWindow.mjs';

const AGENT_TOKEN = 'e2e-agent-token-54';
const SCRIPT = 'echo "Test: $TOOL_PARAM__TEST"\necho installiert >> "$HOME/e2e-markt.txt"\n';
let display, home, s, maker;

const page = (body, ...args) => pageValue(s, body, ...args);
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const marker = () => join(home.home, 'e2e-markt.txt');

before(async () => {
  ({ display, maker, home, s } = await startWindowWithMakerServer('marketplace', AGENT_TOKEN));
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('marketplace_install shows the downloaded script before the test; Ausfuehren lets the test pass', async () => {
  await seedTools(maker, [
    {
      name: 'e2e_markt',
      description: 'Ein Tool aus dem Marketplace',
      parameters_schema: null,
      script_filename: 'run.sh',
      script_content: SCRIPT,
      script_type: 'sh',
      category: 'testing',
      tags: 'e2e',
      created_by: 'morvik-desktop',
      test_status: 'passed',
    },
  ]);

  await page(
    `window.__marketResult = null;
     t.executeTool({ id: 'install', name: 'marketplace_install', input: { tool_name: 'e2e_markt' } }, null).then((r) => { window.__marketResult = r; });
     return true;`,
  );
  await waitFor(() => present('[data-testid="custom-tool-trust"]'), { what: 'the approval dialog', timeout: 60000 });
  const shown = await s.text('[data-testid="custom-tool-trust"]');
  assert.match(shown, /Custom Tool "e2e_markt" ausfuehren\?/);
  assert.match(shown, /Ein Tool aus dem Marketplace/);
  assert.match(shown, /echo "Test: \$TOOL_PARAM__TEST"/);
  assert.match(shown, /echo installiert >> "\$HOME\/e2e-markt\.txt"/);
  assert.equal(existsSync(marker()), false, 'nothing ran before the answer');
  // two frames, so the dialog is painted before the picture is taken
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await s.screenshot(join(ARTIFACTS, 'marketplace-install-trust.png'));
  await s.click('[data-testid="custom-tool-trust-run"]');

  const result = await waitFor(() => s.execute('return window.__marketResult;'), { what: 'the install answer', timeout: 60000 });
  assert.equal(result.isError, false, result.output);
  assert.equal(
    result.output,
    [
      '✅ Tool "e2e_markt" erfolgreich installiert!',
      '',
      '**Beschreibung:** Ein Tool aus dem Marketplace',
      '**Typ:** sh',
      '**Nutzen mit:** `custom_e2e_markt`',
      '',
      '**Test-Ergebnis:**',
      '✅ Test bestanden (exit 0)',
      '',
      'Das Tool ist ab sofort verfuegbar. Alle Custom Tools: `list_custom_tools`',
    ].join('\n'),
  );
  assert.equal(readFileSync(marker(), 'utf8'), 'installiert\n');
  const manifest = JSON.parse(readFileSync(join(home.home, '.local', 'share', 'morvik', 'custom-tools', 'e2e_markt', 'tool.json'), 'utf8'));
  assert.deepEqual(manifest.parameters, { type: 'object', properties: {}, required: [] });
  const get = (await maker.requests()).find((r) => r.method === 'GET' && r.path === '/api/v1/tools/');
  assert.equal(get?.headers.authorization, `Agent ${AGENT_TOKEN}`);
});
