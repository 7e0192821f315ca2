// The build list in the real window, with a seeded builds.json and a
// recording opener (MORVIK_OPENER): "/build" opens the tabs, the list and an
// expanded build and the merge bar go to the artifacts, "Im Explorer oeffnen"
// hands the folder to the opener, and deleting a build removes its folder and
// its record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, openerLines, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, opened, base;

const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi).getTime();

before(async () => {
  display = await startDisplay();
  home = makeHome('buildlist', { firstRunDone: true });
  base = join(home.home, 'morvik-builds');
  const dirOf = (name) => join(base, `morvik-build-${name}`);
  for (const name of ['20260305-140700-rechner', '20260301-080000-blog']) {
    mkdirSync(join(dirOf(name), 'src'), { recursive: true });
    writeFileSync(join(dirOf(name), 'src', 'main.ts'), 'export {};\n');
  }
  const record = (id, name, fields) => ({
    id,
    task: `Aufgabe ${id}`,
    directory: dirOf(name),
    locationType: 'local',
    agentProviders: { coder: 'openai' },
    status: 'success',
    startedAt: at(2026, 3, 5, 14, 7),
    completedAt: at(2026, 3, 5, 14, 10),
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
    ...fields,
  });
  writeFileSync(
    join(home.home, '.morvik', 'builds.json'),
    JSON.stringify([
      record('rechner', '20260305-140700-rechner', { task: 'Baue einen Taschenrechner', createdFiles: ['src/main.ts', 'index.html'], retryCount: 1 }),
      record('blog', '20260301-080000-blog', {
        task: 'Blog mit Kommentaren',
        status: 'error',
        startedAt: at(2026, 3, 1, 8, 0),
        completedAt: at(2026, 3, 1, 10, 5),
        errorSummary: 'Tests schlugen fehl',
      }),
      record('fern', 'x', { task: 'Auf dem Server', locationType: 'remote', serverId: 'srv', directory: '~/morvik-builds/morvik-build-fern', status: 'aborted' }),
    ]),
  );
  writeGeneralWorkspace(home, {});
  opened = join(home.base, 'opened.log');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENER: opener } });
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

const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await s.screenshot(join(ARTIFACTS, name));
}

test('"/build" lists the builds; open, merge choice and delete', async () => {
  const input = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${input}/value`, { text: '/build\uE007' });
  await waitFor(() => s.execute('return !!document.querySelector("[data-testid=build-list]")'), { timeout: 30000, what: 'the build list' });
  assert.deepEqual(await texts('.build-list-title'), ['Build-Projekte (3)']);
  assert.deepEqual(await texts('.build-item-task'), ['Baue einen Taschenrechner', 'Auf dem Server', 'Blog mit Kommentaren']);
  assert.deepEqual((await texts('.build-item-meta'))[2], '01.03.2026, 08:00 · 2h 5m · 0 Dateien · Fehlgeschlagen');
  await shot('buildlist-list.png');

  await s.click('[data-build-id=rechner] .build-item-header');
  await waitFor(() => s.execute('return !!document.querySelector("[data-build-id=rechner] .build-item-body")'), { what: 'the details' });
  assert.deepEqual(await texts('[data-build-id=rechner] .build-detail-label'), ['Verzeichnis:', 'Typ:', 'Erstellt:', 'Retries:']);
  assert.equal(
    await s.execute('return getComputedStyle(document.querySelector(".build-detail-label")).minWidth;'),
    '70px',
  );
  await shot('buildlist-expanded.png');
  await s.click('[data-build-id=rechner] .build-item-body .orch-btn');
  await waitFor(() => openerLines(opened).length > 0, { timeout: 30000, what: 'the opener' });
  assert.deepEqual(openerLines(opened), [join(base, 'morvik-build-20260305-140700-rechner')]);

  await s.click('[data-build-id=blog] [aria-label="Mit anderem Build zusammenfuehren"]');
  await waitFor(() => s.execute('return !!document.querySelector(".build-merge-bar")'), { what: 'the merge bar' });
  assert.equal(await s.execute('return document.querySelector("[data-build-id=blog]").className'), 'build-item merge-source');
  await shot('buildlist-merge.png');
  await s.click('.build-merge-bar .orch-btn');
  await waitFor(() => s.execute('return !document.querySelector(".build-merge-bar")'), { what: 'the choice cleared' });

  await s.click('[data-build-id=blog] [aria-label="Build-Projekt loeschen"]');
  await waitFor(() => s.execute('return !document.querySelector("[data-build-id=blog]")'), { timeout: 30000, what: 'the item gone' });
  assert.equal(existsSync(join(base, 'morvik-build-20260301-080000-blog')), false);
  await waitFor(
    () => JSON.parse(readFileSync(join(home.home, '.morvik', 'builds.json'), 'utf8')).map((b) => b.id).join() === 'rechner,fern',
    { timeout: 30000, what: 'builds.json without the build' },
  );
  assert.equal(existsSync(join(base, 'morvik-build-20260305-140700-rechner', 'src', 'main.ts')), true);
});
