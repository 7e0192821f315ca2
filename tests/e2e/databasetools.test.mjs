// The database tool in the real window: db_query on an sqlite3 file answers
// its rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { TEST_APP, makeHome, startDisplay, startSession } from './harness.mjs';

let display, home, s;
before(async () => {
  display = await startDisplay();
  home = makeHome('dbtools', { firstRunDone: true });
  s = await startSession(TEST_APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  home?.cleanup();
});

test('db_query on an sqlite file answers its rows', async () => {
  const file = join(home.home, 'laden.db');
  execFileSync('sqlite3', [file, "CREATE TABLE artikel (name TEXT); INSERT INTO artikel VALUES ('Käse'), ('Brot');"]);
  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.executeTool({ id: 'e2e-db', name: 'db_query', input: { connection: arguments[0], query: 'SELECT name FROM artikel ORDER BY name', type: 'sqlite' } }, null)
       .then(done, (e) => done({ thrown: String(e) }));`,
    file,
  );
  assert.equal(result.isError, false, result.output);
  assert.deepEqual(result.output.split('\n').map((l) => l.trim()).filter(Boolean), ['name', '----', 'Brot', 'Käse']);
});
