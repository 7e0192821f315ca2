// The agents tab of the settings panel in the real window: a live benchmark
// over two connections whose providers are the loopback fakes named by
// MORVIK_ANTHROPIC_BASE_URL and MORVIK_OPENAI_BASE_URL. The Claude connection
// comes from providers.json (no address of its own: the setting applies); the
// OpenAI one is added in the provider tab, whose address field starts with
// the setting. The progress line shows while the run goes; at the end the
// recommended roles are in providers.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const ROLES = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher'];
const PROMPT_START = ['Plan the file structure', 'Write a Python function', 'Review this code', 'Write 3 pytest', 'Find the bug', 'What is the difference'];

// Answers that score 100 for their task.
const FULL = {
  architect: 'app.py\nconfig.py\nmodels/user.py\nmodels/post.py\nroutes/users.py\nroutes/posts.py\nrequirements.txt',
  coder: '```python\ndef fibonacci(n, memo={}):\n    if n <= 1:\n        return n\n```',
  reviewer: 'Division by zero: no type check, error not caught, result undefined',
  tester: 'import pytest\ndef test_add():\n    assert add(1, 2) == 3\ndef test_negative():\n    assert add(-1, -1) == -2',
  debugger: 'Off by one: use items[i] instead of items[i + 1]',
  researcher: '- REST: one endpoint per resource\n- GraphQL: one query with a schema\n- GraphQL is flexible',
};
// Claude is best at planning, reviewing and testing; ChatGPT at the rest.
const CLAUDE_WINS = new Set(['architect', 'reviewer', 'tester']);
const RECOMMENDED = Object.fromEntries(ROLES.map((r) => [r, CLAUDE_WINS.has(r) ? 'claude' : 'openai']));

let display, home, s, anthropic, openai, providersFile;

before(async () => {
  display = await startDisplay();
  anthropic = await startFake('anthropic');
  openai = await startFake('openai');
  home = makeHome('agents', { firstRunDone: true });
  providersFile = join(home.home, '.morvik', 'providers.json');
  writeFileSync(
    providersFile,
    JSON.stringify({
      connections: [
        { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e-agents', selectedModel: 'claude-sonnet-4-6', isConnected: true },
      ],
      wizardCompleted: true,
      agentDefaults: { coder: 'openai', tester: 'openai' },
      externalApiKeys: {},
    }),
  );
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_ANTHROPIC_BASE_URL: anthropic.url, MORVIK_OPENAI_BASE_URL: `${openai.url}/v1` },
  });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
async function clickButton(label) {
  const ok = await s.execute(
    `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    label,
  );
  assert.ok(ok, `button "${label}" not found or disabled`);
}
const providers = () => JSON.parse(readFileSync(providersFile, 'utf8'));

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

// One answer per prompt; the first of each provider comes slowly, in pieces,
// so the run can be watched.
function script(fake, winsFor) {
  return fake.script(
    ROLES.map((role, i) => ({
      text: winsFor(role) ? FULL[role] : 'ok',
      ...(i === 0 ? { chunkSize: 24, delayMs: 150 } : { chunkSize: 64, delayMs: 20 }),
    })),
  );
}

test('the live benchmark shows its progress, sets the recommended roles and saves them', async () => {
  await script(anthropic, (r) => CLAUDE_WINS.has(r));
  await script(openai, (r) => !CLAUDE_WINS.has(r));

  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
  await s.click('.sidebar-footer .icon-btn');
  await waitFor(() => present('.settings-panel'), { what: 'the settings panel' });

  // The OpenAI connection, added with the form's default address.
  await s.click('.settings-add-btn');
  await s.click('.settings-provider-option[data-provider="openai"]');
  await waitFor(() => present('[data-testid="api-key"]'), { what: 'the connection form' });
  assert.equal(await s.execute('return document.querySelector(\'[data-testid="api-url"]\').value;'), `${openai.url}/v1`);
  const keyField = await s.find('[data-testid="api-key"]');
  await s.cmd('POST', `/element/${keyField}/value`, { text: 'sk-openai-e2e-agents' });
  await s.click('.model-option[data-model="gpt-4o"]');
  await clickButton('Speichern');
  await waitFor(() => providers().connections.length === 2, { what: 'the OpenAI connection saved' });
  assert.equal(providers().connections[1].baseUrl, `${openai.url}/v1`);

  await s.click('.settings-tab[data-tab="agents"]');
  await waitFor(() => present('.agent-assignment-list'), { what: 'the agents tab' });
  assert.equal(await q('.agent-assignment-row[data-role="coder"] .orch-agent-select option'), 'Claude (Anthropic) (94/100)');

  await s.click('[data-testid="live-benchmark"]');
  await waitFor(async () => (await q('[data-testid="benchmark-progress"]')) === '1/12 — claude / architect', {
    what: 'the progress line of the first run',
  });
  assert.equal(await q('[data-testid="live-benchmark"]'), 'Benchmark laeuft...');
  await shot('agents-1-running.png');

  await waitFor(async () => ((await q('[data-testid="benchmark-progress"]')) ?? '').startsWith('7/12 — openai / architect'), {
    timeout: 20000,
    what: 'the progress line of the second provider',
  });
  await waitFor(async () => (await q('[data-testid="agent-status"]')) !== null, { timeout: 20000, what: 'the end of the run' });
  assert.equal(await q('[data-testid="agent-status"]'), 'Live-Benchmark fertig! 5 Zuordnung(en) geaendert.');
  assert.equal(await present('[data-testid="benchmark-progress"]'), false);
  await waitFor(() => JSON.stringify(providers().agentDefaults) !== JSON.stringify({ coder: 'openai', tester: 'openai' }), {
    what: 'the saved defaults',
  });
  await waitFor(() => ROLES.every((r) => providers().agentDefaults[r] === RECOMMENDED[r]), { what: 'every recommended role saved' });
  assert.deepEqual(providers().agentDefaults, RECOMMENDED);
  const selected = await s.execute(
    `return [...document.querySelectorAll('.agent-assignment-row')].map((row) =>
       [row.dataset.role, row.querySelector('.orch-agent-select').value,
        [...row.querySelectorAll('.benchmark-segment.selected')].map((e) => e.dataset.provider).join()]);`,
  );
  assert.deepEqual(selected, ROLES.map((r) => [r, RECOMMENDED[r], RECOMMENDED[r]]));
  await shot('agents-2-done.png');

  // Each provider got the six prompts, one after another, each alone with the selected model.
  for (const [fake, model] of [
    [anthropic, 'claude-sonnet-4-6'],
    [openai, 'gpt-4o'],
  ]) {
    const log = (await fake.requests()).filter((r) => r.method === 'POST');
    assert.deepEqual(log.map((r) => r.body.model), Array(6).fill(model));
    assert.deepEqual(
      log.map((r) => r.body.messages.map((m) => m.role)),
      Array(6).fill(['user']),
    );
    log.forEach((r, i) => assert.ok(r.body.messages[0].content.startsWith(PROMPT_START[i]), `prompt ${i + 1} of ${model}`));
  }

  // The status goes after 5 s.
  await waitFor(async () => (await q('[data-testid="agent-status"]')) === null, { timeout: 8000, what: 'the status cleared' });
});
