// The editor-bridge route of the provider service in the real window: the page
// finds the fake bridge by its lock file in the temporary home folder, opens
// ws://127.0.0.1 from its own origin and streams the bridge's chunks; with the
// bridge gone, the same route answers through the command-line tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, APP_ORIGIN, makeHome, startDisplay, startFake, startSession, stopAll } from './harness.mjs';

// Runs providerService.stream in the page and gives {tokens, result} or {tokens, error}.
const RUN = `const done = arguments[arguments.length - 1];
  const ps = window.__morvikTest.providerService;
  ps.loadConnections([arguments[0]]);
  const tokens = [];
  ps.stream('claude', [{ role: 'system', content: 'System' }, { role: 'user', content: 'Sag Hallo' }], {
    onToken: (t) => tokens.push(t),
    onDone: (result) => done({ tokens, result }),
    onError: (e) => done({ tokens, error: String(e && e.message) }),
  });`;

const connection = { providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6', isConnected: true };

let display, home, s, bridge, cliLog;
// Runs of the stand-in other than the status bar's MCP listing.
const cliRuns = () =>
  existsSync(cliLog) ? readFileSync(cliLog, 'utf8').split('\n').filter((l) => l !== '' && !l.startsWith('mcp ')) : [];
before(async () => {
  display = await startDisplay();
  home = makeHome('bridge');
  // A stand-in for the Claude Code tool on PATH: it logs its arguments and answers.
  const bin = join(home.base, 'bin');
  cliLog = join(home.base, 'cli.log');
  mkdirSync(bin);
  writeFileSync(join(bin, 'claude'), `#!/bin/sh\necho "$*" >> '${cliLog}'\ncat >/dev/null\necho "Antwort der Kommandozeile"\n`);
  chmodSync(join(bin, 'claude'), 0o755);
  bridge = await startFake('editor-bridge', ['--home', home.home, '--workspace-path', '/work/projekt']);
  s = await startSession(APP, { display: display.display, env: { ...home.env, PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

async function bridgeLog(path) {
  const r = await fetch(`${bridge.url}/__fake/${path}`, { signal: AbortSignal.timeout(5000) });
  return r.json();
}

test('the page discovers the bridge and streams its chunks', async () => {
  await bridge.script([{ chunks: ['Aus ', 'dem ', 'Editor'], response: '' }]);
  const out = await s.executeAsync(RUN, connection);
  assert.equal(out.error, undefined, out.error);
  assert.deepEqual(out.tokens, ['Aus ', 'dem ', 'Editor']);
  assert.deepEqual(out.result, { content: 'Aus dem Editor', model: 'claude-sonnet-4-6', provider: 'claude' });

  const received = await bridgeLog('requests');
  assert.deepEqual(received[0], { id: 'ping-check', type: 'ping', payload: {} });
  assert.equal(received[1].type, 'claude_chat');
  assert.deepEqual(received[1].payload, { message: 'Sag Hallo', model: 'claude-sonnet-4-6' });
  assert.match(received[1].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  // The discovery check and the client: two sockets, both from the app's own origin.
  assert.deepEqual(await bridgeLog('origins'), [APP_ORIGIN, APP_ORIGIN]);
  assert.deepEqual(cliRuns(), [], 'the command-line tool did not answer');
});

test('with the bridge stopped, the route falls back to the command-line tool', async () => {
  const exited = new Promise((resolve) => bridge.child.once('exit', resolve));
  bridge.child.kill('SIGTERM');
  await exited;
  const out = await s.executeAsync(RUN, connection);
  assert.equal(out.error, undefined, out.error);
  assert.deepEqual(out.tokens, ['Antwort', ' der', ' Kommandozeile']);
  assert.equal(out.result.content, 'Antwort der Kommandozeile');
  assert.equal(out.result.provider, 'claude');
  assert.ok(cliRuns().length > 0, 'the command-line tool ran');
});
