// tech_news "updates" in the real window: both status-page fakes listen on
// 127.0.0.2 and answer no cross-origin headers, so the page reaches them only
// because the settings exempt the status addresses' origins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { APP, makeHome, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s, anthropic, openai;

before(async () => {
  display = await startDisplay();
  anthropic = await startFake('status-page', ['--host', '127.0.0.2', '--description', 'Partial System Outage']);
  openai = await startFake('status-page', ['--host', '127.0.0.2', '--description', 'All Systems Operational']);
  home = makeHome('technews', { firstRunDone: true });
  s = await startSession(APP, {
    display: display.display,
    env: {
      ...home.env,
      MORVIK_ANTHROPIC_STATUS_URL: anthropic.url,
      MORVIK_OPENAI_STATUS_URL: openai.url,
      MORVIK_ANTHROPIC_CHANGELOG_URL: 'https://a.example/changelog',
      MORVIK_OPENAI_CHANGELOG_URL: 'https://o.example/changelog',
    },
  });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
  await waitFor(() => s.execute('return document.querySelector(\'[data-testid="main-layout"]\') !== null;'), { what: 'the layout' });
  // the start-up's settings load ends by handing the window its exempt origins
  await s.executeAsync('const done = arguments[0]; window.__morvikTest.settings.loadSettings().then(() => done(true), () => done(false));');
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('tech_news "updates" reads both status pages on another loopback address', async () => {
  assert.match(anthropic.url, /^http:\/\/127\.0\.0\.2:\d+$/);
  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.executeTool({ id: 'e2e-news', name: 'tech_news', input: { topic: 'updates' } }, null)
       .then(done, (e) => done({ thrown: String(e) }));`,
  );
  assert.equal(result.isError, false, result.output ?? result.thrown);
  assert.equal(
    result.output,
    [
      '=== KI-Provider Updates ===',
      'Anthropic: Partial System Outage',
      'OpenAI: All Systems Operational',
      '',
      'Tipp: Pruefe https://a.example/changelog und https://o.example/changelog fuer neue Features',
    ].join('\n'),
  );
  for (const fake of [anthropic, openai]) {
    const asked = (await fake.requests()).filter((r) => r.path === '/api/v2/status.json');
    assert.equal(asked.length, 1);
  }
});
