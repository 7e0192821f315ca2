// Themes, toasts, the logger and the audit log of the page in the real window,
// with a temporary HOME and XDG_DATA_HOME. Screenshots go to tests/e2e/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const APP_DATA = (home) => join(home.env.XDG_DATA_HOME, 'com.morvik.desktop');

// Per preset: the root's --bg-primary, and the toast's background (--bg-secondary) as computed.
const PRESETS = [
  { id: 'tokyo-night', bgPrimary: '#1a1b26', toast: 'rgb(22, 22, 30)' },
  { id: 'pure-dark', bgPrimary: '#0d0d0d', toast: 'rgb(10, 10, 10)' },
  { id: 'midnight', bgPrimary: '#0f1923', toast: 'rgb(10, 18, 25)' },
  { id: 'warm-dark', bgPrimary: '#1c1917', toast: 'rgb(23, 20, 18)' },
  { id: 'high-contrast', bgPrimary: '#000000', toast: 'rgb(5, 5, 5)' },
];

const LOOK = `const root = getComputedStyle(document.documentElement);
  const toast = document.querySelector('.notification-toast');
  return {
    themeId: window.__morvikTest.themeStore.getState().activeThemeId,
    bgPrimary: root.getPropertyValue('--bg-primary').trim(),
    accent: root.getPropertyValue('--accent').trim(),
    textPrimary: root.getPropertyValue('--text-primary').trim(),
    toast: toast ? getComputedStyle(toast).backgroundColor : null,
    toastBorder: toast ? getComputedStyle(toast).borderTopColor : null,
    titles: [...document.querySelectorAll('.notification-container .notification-title')].map((e) => e.textContent),
  };`;

const POST = `const [posts] = arguments;
  const add = window.__morvikTest.notificationStore.getState().addNotification;
  for (const p of posts) add(p);`;

const CLEAR = `window.__morvikTest.notificationStore.setState({ notifications: [] });`;

let display, homeA, s;
before(async () => {
  display = await startDisplay();
  homeA = makeHome('foundation', { firstRunDone: true });
  mkdirSync(join(homeA.home, '.morvik'), { recursive: true });
  writeFileSync(join(homeA.home, '.morvik', 'theme.json'), '{"themeId":"midnight","customColors":null}');
  s = await startSession(APP, { display: display.display, env: homeA.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  homeA?.cleanup();
});

test('a theme file "midnight" colours the page at start', async () => {
  const look = await waitFor(async () => {
    const l = await s.execute(LOOK);
    return l.bgPrimary === '#0f1923' ? l : null;
  }, { what: 'the midnight colours on the root' });
  assert.equal(look.themeId, 'midnight');
  assert.equal(look.accent, '#4fa3f7');
  assert.equal(look.textPrimary, '#e8edf3');

  // A rule of the sheet that reads the variables: the toast's background and frame.
  await s.execute(POST, [{ type: 'info', title: 'Thema geladen', duration: 600000 }]);
  const withToast = await waitFor(async () => {
    const l = await s.execute(LOOK);
    return l.toast ? l : null;
  }, { what: 'a toast' });
  assert.equal(withToast.toast, 'rgb(10, 18, 25)');
  assert.equal(withToast.toastBorder, 'rgb(29, 45, 63)');
  await s.execute(CLEAR);

  // Loading does not write the file back.
  assert.equal(readFileSync(join(homeA.home, '.morvik', 'theme.json'), 'utf8'), '{"themeId":"midnight","customColors":null}');
});

test('an error writes agent-*.log under the application data folder at once, secrets replaced', async () => {
  const logs = join(APP_DATA(homeA), 'logs');
  const key = 'sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123';
  // Before any logging session the lines go to "agent-.log"; an ERROR entry
  // writes without a flush being asked for.
  await s.execute(`window.__morvikTest.debugLog.error('e2e', 'Fehler vor der Sitzung');`);
  const early = await waitFor(() => existsSync(join(logs, 'agent-.log')) && readFileSync(join(logs, 'agent-.log'), 'utf8').includes('[e2e]') && readFileSync(join(logs, 'agent-.log'), 'utf8'), {
    what: 'agent-.log',
  });
  // Services started with the page may have logged before; the error is the file's last line.
  assert.match(early, /(^|\n)\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[ERROR\] \[e2e\] Fehler vor der Sitzung\n$/);

  await s.execute(
    `const d = window.__morvikTest.debugLog;
     d.startSession('e2e-lauf');
     d.info('api', 'Request an claude', { model: 'm' });
     d.error('api', 'Anfrage fehlgeschlagen', { header: 'x-api-key: ' + arguments[0] });`,
    key,
  );
  const file = join(logs, 'agent-e2e-lauf.log');
  const text = await waitFor(() => existsSync(file) && readFileSync(file, 'utf8').includes('[ERROR]') && readFileSync(file, 'utf8'), {
    what: 'agent-e2e-lauf.log',
  });
  const lines = text.split('\n');
  assert.equal(lines.pop(), '', 'every line ends with a line feed');
  // Services of the page log on their own time (the scheduler's start line may
  // still be buffered when the session begins and then lands in its file);
  // the session's own lines come in order.
  const own = lines.map((l) => l.replace(/^\[[^\]]+\] /, '')).filter((l) => /^\[[A-Z]+\] \[(session|api)\] /.test(l));
  assert.deepEqual(own, [
    '[INFO] [session] === Session gestartet: e2e-lauf ===',
    '[INFO] [api] Request an claude | {"model":"m"}',
    '[ERROR] [api] Anfrage fehlgeschlagen | {"header":"x-api-key: ***REDACTED***"}',
  ]);
  assert.ok(!text.includes(key));
  assert.equal(readFileSync(join(logs, '.logdir'), 'utf8'), 'Morvik Debug Logs');
  assert.deepEqual(readdirSync(logs).sort(), ['.logdir', 'agent-.log', 'agent-e2e-lauf.log']);
  await s.execute(`return window.__morvikTest.debugLog.endSession();`);
});

test('screenshots of the toast stack and of the page in each preset; the newest choice ends in theme.json', async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const types = ['info', 'success', 'warning', 'error', 'info', 'success'];
  const posts = types.map((type, i) => ({
    type,
    title: `Meldung ${i + 1}: ${type}`,
    message: i % 2 ? `Zusatzzeile zur Meldung ${i + 1}, etwas laenger, damit sie umbricht und zeigt, wie der Text fliesst.` : undefined,
    duration: 600000,
  }));
  await s.execute(POST, posts);
  const look = await waitFor(async () => {
    const l = await s.execute(LOOK);
    return l.titles.length === 5 ? l : null;
  }, { what: 'five toasts' });
  // Six posts keep the last five, oldest on top.
  assert.deepEqual(look.titles, posts.slice(1).map((p) => p.title));
  await sleep(500); // the slide-in animation lasts 0.25 s
  await s.screenshot(join(ARTIFACTS, 'toasts.png'));

  for (const preset of PRESETS) {
    await s.execute(`window.__morvikTest.themeStore.getState().setTheme(arguments[0]);`, preset.id);
    const l = await s.execute(LOOK);
    assert.equal(l.bgPrimary, preset.bgPrimary, preset.id);
    assert.equal(l.toast, preset.toast, preset.id);
    await sleep(150);
    await s.screenshot(join(ARTIFACTS, `theme-${preset.id}.png`));
  }
  await s.execute(CLEAR);

  // Choices in quick succession: the file ends with the last one, whatever order the writes finish in.
  await s.execute(`const set = window.__morvikTest.themeStore.getState().setTheme;
    for (const id of arguments[0]) set(id);`, ['warm-dark', 'pure-dark', 'high-contrast', 'tokyo-night', 'midnight']);
  const themeFile = join(homeA.home, '.morvik', 'theme.json');
  const expected = '{\n  "themeId": "midnight",\n  "customColors": null\n}';
  await waitFor(() => readFileSync(themeFile, 'utf8') === expected, { what: 'theme.json with "midnight"' });
  await sleep(300);
  assert.equal(readFileSync(themeFile, 'utf8'), expected);
});

// ---- Audit log across two program runs ----

function instanceFree(home) {
  try {
    execFileSync('flock', ['-n', join(home.env.XDG_RUNTIME_DIR, 'com.morvik.desktop', 'instance.lock'), 'true']);
    return true;
  } catch {
    return false;
  }
}

async function auditRun(home, entry) {
  const session = await startSession(APP, { display: display.display, env: home.env });
  try {
    return await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const audit = window.__morvikTest.auditLog;
       audit.record(arguments[0]);
       audit.idle().then(() => audit.verify()).then(done, (e) => done({ error: String(e) }));`,
      entry,
    );
  } finally {
    await session.close();
    await waitFor(() => instanceFree(home), { timeout: 15000, what: 'the program to end' });
  }
}

test('two program runs on one day append to one audit file whose chain still verifies', async () => {
  const home = makeHome('audit');
  try {
    const key = 'sk-proj-abcdefghijklmnopqrstuvwxyz012345';
    const day = new Date().toISOString().slice(0, 10);
    const first = await auditRun(home, {
      actor: 'agent', tool: 'execute_command', input: { command: `curl -H "Authorization: Bearer ${key}" x` },
      securityLevel: 'yellow', status: 'ok', outputLen: 42, durationMs: 120,
    });
    assert.deepEqual(first, { ok: true, total: 1 });
    const second = await auditRun(home, {
      actor: 'agent', tool: 'read_file', input: { path: '/tmp/a.txt' }, securityLevel: 'green', status: 'error', outputLen: 0, durationMs: 3,
    });
    assert.deepEqual(second, { ok: true, total: 2 });

    const dir = join(APP_DATA(home), 'audit');
    assert.deepEqual(readdirSync(dir).sort(), ['.auditdir', `audit-${day}.jsonl`]);
    const text = readFileSync(join(dir, `audit-${day}.jsonl`), 'utf8');
    assert.ok(text.endsWith('\n'));
    const [a, b, ...rest] = text.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(rest, []);
    assert.equal(a.prevHash, 'genesis');
    assert.equal(b.prevHash, a.hash, 'the second run goes on from the last hash of the day file');
    assert.match(a.hash, /^[0-9a-f]{64}$/);
    assert.notEqual(a.sessionId, b.sessionId);
    assert.deepEqual([a.tool, b.tool], ['execute_command', 'read_file']);
    assert.equal(a.input, 'command=curl -H "Authorization: Bearer ***REDACTED***" x');
    assert.ok(!text.includes(key));
  } finally {
    home.cleanup();
  }
});
