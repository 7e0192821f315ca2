// The real window with the maker's fake (on 127.0.0.2) as its server, for the
// tests of downloaded tools: SERVER_BASE_URL names the fake, the page holds the
// agent token, and the server's policy lets calls to outside services through
// without the owner (the fake's default document asks the owner for them, which
// would refuse the sync and the marketplace).
import assert from 'node:assert/strict';
import { DEFAULT_POLICY } from '../fakes/maker.mjs';
import { APP, makeHome, pageValue, startDisplay, startFake, startSession, waitFor } from './harness.mjs';

/** Starts display, fake and window; the caller stops them (s.close, display.stop, stopAll, home.cleanup). */
export async function startWindowWithMakerServer(name, agentToken) {
  const display = await startDisplay();
  const maker = await startFake('maker', ['--host', '127.0.0.2', '--agent-token', agentToken]);
  const home = makeHome(name, { firstRunDone: true });
  const s = await startSession(APP, { display: display.display, env: home.env });
  const page = (body, ...args) => pageValue(s, body, ...args);
  try {
    await waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null;', '[data-testid="main-layout"]'), {
      what: 'the layout',
    });
    // Queued before the page knows the fake: every policy request that follows gets this document,
    // whoever asks first (the chat's start, the start-up check, the executor), and a copy of it is
    // what the page keeps as its fresh policy.
    const policy = { ...DEFAULT_POLICY, tool_categories: { ...DEFAULT_POLICY.tool_categories, external_api: 'yellow' } };
    await maker.script(Array.from({ length: 10 }, () => ({ document: policy })), 'herz');
    assert.deepEqual(await page('return t.settings.saveSettings(arguments[0]);', { SERVER_BASE_URL: maker.url }), { ok: true });
    await page('t.authStore.setState({ agentToken: arguments[0] }); return true;', agentToken);
  } catch (err) {
    // the caller's after() never sees these: stop them here
    await s.close();
    display.stop();
    home.cleanup();
    throw err;
  }
  return { display, maker, home, s };
}

/** Puts `tools` into the fake's tools collection. */
export async function seedTools(maker, tools) {
  const seeded = await fetch(`${maker.url}/__fake/tools`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ tools }),
    signal: AbortSignal.timeout(10000),
  });
  assert.equal(seeded.status, 200);
}
