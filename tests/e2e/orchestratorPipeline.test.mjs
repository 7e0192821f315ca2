// The build pipeline in the real window, every role on "claude" against the
// Anthropic fake (MORVIK_ANTHROPIC_BASE_URL): a whole run ends in "done" with
// the timeline in the chat, the build in builds.json and its project in the
// workspace file; a run whose architect answer is held open is stopped with
// the chat's stop button, and its build is written as "aborted".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, pageValue, startDisplay, startFake, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, anthropic;

before(async () => {
  display = await startDisplay();
  anthropic = await startFake('anthropic');
  home = makeHome('pipeline', { firstRunDone: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [{ providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e-pipeline', selectedModel: 'claude-sonnet-4-6', isConnected: true }],
      wizardCompleted: true,
    }),
  );
  writeGeneralWorkspace(home, {});
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_ANTHROPIC_BASE_URL: anthropic.url } });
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

const buildsFile = () => join(home.home, '.morvik', 'builds.json');
const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};
const startRun = (task) =>
  pageValue(
    s,
    `const ws = t.workspaceStore.getState().activeWorkspace;
     const roles = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'quality_checker'];
     void t.orchestratorPipeline.run({ task: arguments[0], workspace: ws, activeProject: null, agentProviders: Object.fromEntries(roles.map((r) => [r, 'claude'])), maxRetries: 1 });
     return true;`,
    task,
  );
const storeValue = (expr) => s.execute(`const st = window.__morvikTest.orchestratorStore.getState(); return ${expr};`);

test('a whole run: done, shown in the chat, written to builds.json and the workspace', async () => {
  await anthropic.script([
    { text: '```json\n{"project_name": "notiz", "tech_stack": ["node"]}\n```' },
    { text: 'Implementiert.' },
    { text: '{"summary": "ok", "issues": [], "approval": true}' },
    { text: '{"total_tests": 1, "passed": 1, "failed": 0, "all_passed": true, "failures": []}' },
    { text: '{"overall_score": 90, "blocking_issues": []}' },
  ]);
  await startRun('Notiz-Werkzeug');
  await waitFor(() => storeValue('st.pipelinePhase === "done"'), { timeout: 60000, what: 'the run to end' });
  assert.deepEqual(await storeValue('st.steps.map((x) => x.role + ":" + x.status)'), [
    'architect:done',
    'coder:done',
    'reviewer:done',
    'tester:done',
    'quality_checker:done',
  ]);
  assert.equal(await s.execute('return !!document.querySelector(".orch-timeline")'), true);

  const builds = await waitFor(() => {
    const list = readJson(buildsFile());
    return list?.length === 1 && list[0].status === 'success' ? list : null;
  }, { timeout: 60000, what: 'the build in builds.json' });
  assert.equal(builds[0].task, 'Notiz-Werkzeug');
  const workspaceFile = join(home.home, '.morvik', 'workspaces', 'Allgemein', 'workspace.json');
  const saved = await waitFor(() => readJson(workspaceFile)?.projects?.find((p) => p.id === builds[0].id), { timeout: 60000, what: 'the build project in the workspace' });
  assert.deepEqual([saved.name, saved.location], ['Build: Notiz-Werkzeug', { type: 'local', path: builds[0].directory }]);
  const requests = await anthropic.requests();
  assert.equal(requests.length, 5);
  assert.match(requests[0].body.system, /=== AGENT-ROLLE: ARCHITEKT ===/);
});

test('the stop button ends a run whose answer is held open; the build is written as "aborted"', async () => {
  await anthropic.reset();
  await anthropic.script([{ text: 'Ich plane noch', hold: true }]);
  await startRun('Zweiter Lauf');
  await waitFor(async () => (await anthropic.requests()).length === 1 && (await storeValue('st.steps.length === 1')), { timeout: 60000, what: 'the held architect step' });
  await waitFor(() => s.execute('return !!document.querySelector(".send-btn.abort-btn")'), { what: 'the stop button' });
  await s.click('.send-btn.abort-btn');

  await waitFor(() => storeValue('!st.isRunning && st.pipelinePhase === "error"'), { timeout: 60000, what: 'the run to stop' });
  assert.equal(await s.execute('return window.__morvikTest.orchestratorPipeline.isRunning'), false);
  const builds = await waitFor(() => {
    const list = readJson(buildsFile());
    return list?.length === 2 && list[1].status === 'aborted' ? list : null;
  }, { timeout: 60000, what: 'the aborted build in builds.json' });
  assert.equal(builds[0].status, 'success');
  // The stopped step reads as aborted, the run as stopped by the user, and it takes no further step.
  await waitFor(() => storeValue('st.steps[0].status === "aborted" && st.aborted'), { timeout: 60000, what: 'the stopped step to end' });
  assert.equal((await anthropic.requests()).length, 1);
});
