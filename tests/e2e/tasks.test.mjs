// The tasks panel in the real window against the maker's fake: the account
// session's agent token authenticates, the "Aufgaben" tab lists the server's
// tasks, completing one moves it to the finished section, and the automations
// tab shows the server's automations.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const AGENT_TOKEN = 'fake-agent-token';
let display, home, s, maker;

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const textsOf = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker');
  const seeded = await fetch(`${maker.url}/__fake/tasks/seed`, {
    method: 'POST',
    body: JSON.stringify({
      tasks: [
        { id: 1, title: 'Login-Seite reparieren', description: 'Fehler 500 beim Anmelden', status: 'todo', priority: 1, position: 0, is_ai_executable: true, created_by: 'morvik_server', updated_at: '2026-12-01T08:00:00Z', due_date: '2020-01-31' },
        { id: 2, title: 'Release vorbereiten', status: 'in_progress', priority: 2, position: 0, is_ai_executable: false, created_by: 'ai', updated_at: '2026-12-02T08:00:00Z' },
        { id: 3, title: 'Dokumentation lesen', status: 'todo', priority: 4, position: 0, is_ai_executable: false, created_by: 'morvik_desktop', updated_at: '2026-12-03T08:00:00Z', due_date: '2099-12-24' },
        { id: 4, title: 'Privat: Einkaufen', status: 'todo', priority: 3, position: 0, is_ai_executable: false, created_by: 'user', updated_at: '2026-12-03T08:00:00Z' },
        { id: 5, title: 'Alte Aufgabe', status: 'done', priority: 3, position: 0, is_ai_executable: false, created_by: 'morvik_desktop', updated_at: '2026-11-01T08:00:00Z' },
      ],
      automations: [
        { id: 'a1', name: 'Nachtbackup', trigger_type: 'cron', cron_expression: '0 3 * * *', action_type: 'workflow', is_active: true, run_count: 12, error_count: 1, next_run_at: '2026-12-18T03:00:00' },
        { id: 'a2', name: 'Statusbericht', description: 'Fasst den Tag zusammen', trigger_type: 'interval', interval_value: 30, interval_unit: 'minutes', action_type: 'ai_prompt', is_active: false, run_count: 0, error_count: 0 },
        { id: 'a3', name: 'Deploy-Hinweis', trigger_type: 'event', trigger_event: 'deploy_complete', action_type: 'notification', is_active: true, run_count: 3, error_count: 0 },
      ],
    }),
  });
  assert.equal(seeded.status, 200);
  home = makeHome('tasks', { firstRunDone: true });
  mkdirSync(join(home.home, '.morvik'), { recursive: true });
  writeFileSync(join(home.home, '.morvik', 'auth.json'), `${JSON.stringify({ agentToken: AGENT_TOKEN, role: 'user' }, null, 2)}\n`);
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url } });
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the "Aufgaben" tab lists the server\'s tasks; completing one sends complete/ and moves it to the finished section', async () => {
  await s.click('[data-tab="tasks"]');
  await waitFor(async () => (await textsOf('[data-testid="open-tasks"] [data-testid="task-title"]')).length === 3, { what: 'three open tasks', timeout: 30000 });
  assert.deepEqual(await textsOf('[data-testid="open-tasks"] [data-testid="task-title"]'), ['Login-Seite reparieren', 'Release vorbereiten', 'Dokumentation lesen']);
  assert.deepEqual(await textsOf('[data-testid="open-count"]'), ['3 offene Aufgaben']);
  assert.deepEqual(await textsOf('[data-testid="tasks-badge"]'), ['3']);
  const gets = (await maker.requests()).filter((r) => r.method === 'GET' && /^\/api\/v1\/(tasks|automations)\//.test(r.path));
  assert.deepEqual(gets.map((r) => r.path).sort(), ['/api/v1/automations/', '/api/v1/tasks/']);
  for (const r of gets) assert.equal(r.headers.authorization, `Agent ${AGENT_TOKEN}`);
  await shot('tasks-panel-tasks.png');

  await s.click('[data-task-id="3"] button[title="Als erledigt markieren"]');
  await waitFor(async () => (await maker.requests()).some((r) => r.method === 'POST' && r.path === '/api/v1/tasks/3/complete/'), { what: 'POST .../complete/' });
  await waitFor(async () => (await textsOf('[data-testid="open-tasks"] [data-testid="task-title"]')).length === 2, { what: 'two open tasks' });
  await s.click('[data-testid="finished-toggle"]');
  await waitFor(() => present('[data-testid="finished-tasks"]'), { what: 'the finished section' });
  assert.deepEqual(await textsOf('[data-testid="finished-tasks"] [data-testid="task-title"]'), ['Dokumentation lesen', 'Alte Aufgabe']);
  assert.deepEqual(await textsOf('[data-testid="finished-toggle"]'), [' 2 erledigte Aufgaben']);
  await shot('tasks-panel-tasks-finished.png');
});

test('the "Automationen" tab shows the server\'s automations', async () => {
  await s.click('[data-inner-tab="automations"]');
  await waitFor(() => present('[data-testid="automations-tab"]'), { what: 'the automations tab' });
  assert.deepEqual(await textsOf('[data-testid="automation-name"]'), ['Deploy-Hinweis', 'Nachtbackup', 'Statusbericht']);
  assert.deepEqual(await textsOf('[data-testid="automation-count"]'), ['3 Automationen (2 aktiv)']);
  assert.deepEqual(await textsOf('[data-testid="trigger-badge"]'), ['Event', 'Zeitplan — 0 3 * * *', 'Intervall — 30 Min']);
  await shot('tasks-panel-automations.png');
});
