// The build projects in the real window: a seeded ~/.morvik/builds.json is in
// the orchestrator store after start, and a build registered and finished
// through the store is written back to the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const SEEDED = {
  id: 'seed-1',
  task: 'Vereinsverwaltung',
  directory: '/home/someone/morvik-builds/morvik-build-20261201-100000-vereinsverwaltung',
  locationType: 'local',
  agentProviders: { architect: 'claude', coder: 'claude' },
  status: 'success',
  startedAt: 1796119200000,
  createdFiles: ['/home/someone/morvik-builds/morvik-build-20261201-100000-vereinsverwaltung/index.html'],
  modifiedFiles: [],
  retryCount: 0,
  completedAt: 1796119260000,
};

let display, home, s, buildsFile;

before(async () => {
  display = await startDisplay();
  home = makeHome('orchestrator', { firstRunDone: true });
  buildsFile = join(home.home, '.morvik', 'builds.json');
  writeFileSync(buildsFile, JSON.stringify([SEEDED], null, 2));
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('builds.json is loaded at start, and a finished build is written back', async () => {
  await waitFor(() => s.execute('return !!window.__morvikTest?.orchestratorStore;'), { what: 'the test hooks' });
  const inStore = () => s.execute('return window.__morvikTest.orchestratorStore.getState().buildProjects;');
  await waitFor(async () => (await inStore()).length === 1, { what: 'the seeded build in the store' });
  assert.deepEqual(await inStore(), [SEEDED]);

  await s.execute(`
    const store = window.__morvikTest.orchestratorStore.getState();
    store.startRun('Kassenbuch', { coder: 'claude' }, 5);
    store.registerBuild({
      id: 'run-2', task: 'Kassenbuch', directory: '/tmp/x/morvik-builds/morvik-build-20261201-110000-kassenbuch',
      locationType: 'local', agentProviders: { coder: 'claude' }, status: 'running', startedAt: 1796122800000,
      createdFiles: [], modifiedFiles: [], retryCount: 0,
    });
    store.addCreatedFile('kasse.html');
    window.__morvikTest.orchestratorStore.getState().finishRun(true);
  `);

  const read = () => {
    try {
      return JSON.parse(readFileSync(buildsFile, 'utf8'));
    } catch {
      return null;
    }
  };
  await waitFor(() => read()?.length === 2, { what: 'the finished build in builds.json' });
  const [seeded, finished] = read();
  assert.deepEqual(seeded, SEEDED);
  assert.equal(finished.id, 'run-2');
  assert.equal(finished.status, 'success');
  assert.deepEqual(finished.createdFiles, ['kasse.html']);
  assert.equal(typeof finished.completedAt, 'number');
  assert.deepEqual(Object.keys(finished), [
    'id', 'task', 'directory', 'locationType', 'agentProviders', 'status', 'startedAt',
    'createdFiles', 'modifiedFiles', 'retryCount', 'completedAt',
  ]);
  assert.match(readFileSync(buildsFile, 'utf8'), /^\[\n  \{\n    "id": "seed-1",/);
  assert.equal(await s.execute('return window.__morvikTest.orchestratorStore.getState().pipelinePhase;'), 'done');
});
