// Platform operations of the page in the real window, with a temporary HOME.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession } from './harness.mjs';

let display, home, s;
before(async () => {
  display = await startDisplay();
  home = makeHome('access');
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  home?.cleanup();
});

test('the page writes and reads back a file under ~/.morvik', async () => {
  const dir = join(home.home, '.morvik');
  const file = join(dir, 'probe.json');
  assert.deepEqual(await s.invoke('plugin:path|resolve_directory', { directory: 'home' }), { ok: true, value: home.home });
  assert.deepEqual(await s.invoke('plugin:fs|mkdir', { path: dir, recursive: true, mode: 0o700 }), { ok: true, value: null });
  assert.deepEqual(await s.invoke('plugin:fs|write_text_file', { path: file, contents: '{"probe":"grüße"}', mode: 0o600 }),
    { ok: true, value: null });
  assert.deepEqual(await s.invoke('plugin:fs|read_text_file', { path: file }), { ok: true, value: '{"probe":"grüße"}' });
  assert.equal(readFileSync(file, 'utf8'), '{"probe":"grüße"}');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(dir).mode & 0o777, 0o700);
});

test('paths outside the scope, refused operations and programs fail with their texts', async () => {
  const cases = [
    ['plugin:fs|read_text_file', { path: '/etc/hostname' }, 'forbidden path: /etc/hostname'],
    ['plugin:fs|read_text_file', { path: `${home.home}/../../etc/hostname` }, `forbidden path: ${home.home}/../../etc/hostname`],
    ['plugin:window|set_title', { title: 'x' }, 'Command plugin:window|set_title not allowed by ACL'],
    ['plugin:updater|check', {}, 'Command plugin:updater|check not allowed by ACL'],
    ['plugin:shell|execute', { program: 'npm', args: ['-v'] }, 'program not allowed on the configured shell scope: npm'],
  ];
  for (const [cmd, args, text] of cases) assert.deepEqual(await s.invoke(cmd, args), { ok: false, error: text }, cmd);
  assert.deepEqual(await s.invoke('plugin:app|version', {}), { ok: true, value: '0.2.11' });
});
