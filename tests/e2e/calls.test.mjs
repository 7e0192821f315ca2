// The call channel and events in the real window, against commands that only
// the test build registers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, TEST_APP, makeHome, startDisplay, startSession } from './harness.mjs';

let display, home, s;
before(async () => {
  display = await startDisplay();
  home = makeHome('calls');
  s = await startSession(TEST_APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  home?.cleanup();
});

test('argument failures and unknown names reject with their exact texts', async () => {
  const cases = [
    [{ cmd: 'test_echo_kinds', args: {} },
      'invalid args `text` for command `test_echo_kinds`: command test_echo_kinds missing required key text'],
    [{ cmd: 'test_echo_kinds', args: { text: 5 } },
      'invalid args `text` for command `test_echo_kinds`: invalid type: integer `5`, expected a string'],
    [{ cmd: 'test_echo_kinds', args: { text: null } },
      'invalid args `text` for command `test_echo_kinds`: invalid type: null, expected a string'],
    [{ cmd: 'test_echo_kinds', args: { text: 'a', optWhole: -5 } },
      'invalid args `optWhole` for command `test_echo_kinds`: invalid value: integer `-5`, expected u64'],
    [{ cmd: 'test_echo_kinds', args: { text: 'a', optWhole: 1.5 } },
      'invalid args `optWhole` for command `test_echo_kinds`: invalid type: floating point `1.5`, expected u64'],
    [{ cmd: 'test_echo_kinds', args: { text: 'a', small: 65536 } },
      'invalid args `small` for command `test_echo_kinds`: invalid value: integer `65536`, expected u16'],
    [{ cmd: 'test_echo_kinds', args: { text: 'a', small: 1, list: ['x', 2] } },
      'invalid args `list` for command `test_echo_kinds`: invalid type: integer `2`, expected a string'],
    [{ cmd: 'load_chat', args: {} },
      'invalid args `workspace` for command `load_chat`: command load_chat missing required key workspace'],
    [{ cmd: 'load_chat', args: { workspace: 5 } },
      'invalid args `workspace` for command `load_chat`: invalid type: integer `5`, expected a string'],
    [{ cmd: 'write_knowledge', args: { projectId: 'p', filename: 'f.md' } },
      'invalid args `workspaceName` for command `write_knowledge`: command write_knowledge missing required key workspaceName'],
    [{ cmd: 'list_Workspaces', args: {} }, 'Command list_Workspaces not found'],
    [{ cmd: 'list_workspaces ', args: {} }, 'Command list_workspaces  not found'],
    [{ cmd: 'nope_not_here', args: {} }, 'Command nope_not_here not found'],
    [{ cmd: 'Test_fail_with', args: {} }, 'Command Test_fail_with not found'],
    [{ cmd: 'test_fail_with', args: { text: 'Fehler: "x"\nzweite Zeile' } }, 'Fehler: "x"\nzweite Zeile'],
    // An error text with NUL bytes arrives whole; each NUL becomes U+FFFD.
    [{ cmd: 'test_fail_with', args: { text: 'vor\u0000nach\u0000' } }, 'vor\uFFFDnach\uFFFD'],
    // Arguments without a valid JSON form are refused, never replaced; they
    // are written in the page (`page`), as WebDriver's JSON cannot carry them.
    [{ cmd: 'test_echo_kinds', page: "{text: '\\ud800'}" },
      'invalid args for command `test_echo_kinds`: the arguments are not valid JSON: a text holds a lone UTF-16 surrogate'],
    [{ cmd: 'test_noop_sync', page: "{note: 'x\\udc00'}" },
      'invalid args for command `test_noop_sync`: the arguments are not valid JSON: a text holds a lone UTF-16 surrogate'],
    [{ cmd: 'plugin:app|name', page: "{value: ['\\ud800']}" },
      'invalid args for command `plugin:app|name`: the arguments are not valid JSON: a text holds a lone UTF-16 surrogate'],
    [{ cmd: 'nope_not_here', page: "{text: '\\ud800'}" }, 'Command nope_not_here not found'],
  ];
  for (const [call, text] of cases) {
    const r = call.page === undefined
      ? await s.invoke(call.cmd, call.args)
      : await s.executeAsync(`const done = arguments[arguments.length - 1];
          window.webkit.messageHandlers.morvik.postMessage({cmd: arguments[0], args: ${call.page}})
            .then(v => done({ok: true, value: v}), e => done({ok: false, error: e.message}));`, call.cmd);
    assert.deepEqual(r, { ok: false, error: text }, JSON.stringify(call));
  }
});

test('values of every kind arrive unchanged and answers come back as JSON', async () => {
  const args = {
    text: 'Grüße "x" </script> \u2028',
    optWhole: 600000,
    small: 65535,
    list: ['a', ''],
    ports: [80, 3000],
    headers: { 'X-A': '1' },
    any: { nested: [1, null, true] },
    pair: ['name', 7],
  };
  const r = await s.invoke('test_echo_kinds', args);
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.value, { ...args, optText: null, pair: { name: 'name', count: 7 } });
  assert.deepEqual(await s.invoke('test_answer_null', {}), { ok: true, value: null });
  const binary = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.morvik.postMessage({cmd: 'test_fail_with', bytes: [1, 2]})
      .then(v => done(v), e => done(e.message));`);
  assert.equal(binary,
    'invalid args `text` for command `test_fail_with`: command test_fail_with expected a value for key text but the IPC call used a bytes payload');
});

test('asynchronous calls answer in the order they finish', async () => {
  const order = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const post = (a) => window.webkit.messageHandlers.morvik.postMessage({cmd: 'test_sleep_answer', args: a});
    const seen = [];
    Promise.all([post({label: 'slow', ms: 600}).then(v => seen.push(v)), post({label: 'fast', ms: 10}).then(v => seen.push(v))])
      .then(() => done(seen));`);
  assert.deepEqual(order, ['fast', 'slow']);
});

test('10,000 events from a worker thread arrive in order with their payloads intact', async () => {
  const text = 'q"uote </script> \u2028 grüße';
  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const got = [];
     const deliver = window.__morvikDeliver;
     window.__morvikDeliver = (batch) => { for (const e of batch) if (e[0] === 'test:burst') got.push(e[1]); deliver(batch); };
     const raw = [];
     const d2 = window.__morvikDeliver;
     window.__morvikDeliver = (batch) => { for (const e of batch) if (e[0] === 'test:raw') raw.push(e[1]); d2(batch); };
     const post = (c, a) => window.webkit.messageHandlers.morvik.postMessage({cmd: c, args: a});
     post('test_emit_events', {name: 'test:burst', count: 10000, text: arguments[0]})
       .then(() => post('test_emit_raw', {name: 'test:raw'}))
       .then(() => { const t0 = Date.now(); const check = () => {
           if ((got.length >= 10000 && raw.length >= 1) || Date.now() - t0 > 20000) {
             window.__morvikDeliver = deliver;
             let inOrder = true; for (let i = 0; i < got.length; i++) if (got[i].i !== i) { inOrder = false; break; }
             done({count: got.length, inOrder, textOk: got.every(p => p.text === arguments[0]), raw});
           } else setTimeout(check, 20); }; check(); });`,
    text,
  );
  assert.equal(result.count, 10000);
  assert.equal(result.inOrder, true);
  assert.equal(result.textOk, true);
  assert.deepEqual(result.raw, ['ok\uFFFD\uFFFD-end']);
});

test('the page is a secure context with crypto, lazy chunks and workers from its own origin', async () => {
  const chunk = readdirSync(join(ROOT, 'ui', 'dist', 'assets')).find((f) => f.startsWith('TasksPanel') && f.endsWith('.js'));
  assert.ok(chunk, 'the build has a lazily loaded chunk');
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
       const hex = [...new Uint8Array(digest)].map(b => b.toString(16).padStart(2, '0')).join('');
       const mod = await import('/assets/' + arguments[0]);
       const worker = new Worker('/e2e-worker-probe.js');
       const echo = await new Promise((res, rej) => { worker.onmessage = e => res(e.data); worker.onerror = e => rej(String(e.message)); worker.postMessage('ping'); });
       worker.terminate();
       return {secure: isSecureContext, origin: location.origin, hex, chunk: typeof mod.default, echo};
     })().then(done, e => done({error: String(e)}));`,
    chunk,
  );
  assert.deepEqual(r, {
    secure: true,
    origin: 'morvik://localhost',
    hex: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    chunk: 'function',
    echo: { echo: 'ping', origin: 'morvik://localhost' },
  });
});

test('navigating away from the app origin is refused', async () => {
  await s.execute(`location.href = 'https://example.org/'; return null;`);
  await new Promise((r) => setTimeout(r, 1000));
  const url = await s.url();
  assert.match(url, /^morvik:\/\/localhost\//);
  assert.equal(await s.execute('return document.title'), 'Morvik Desktop');
});

test('embedded files are served with their content types and without a content-security policy', async () => {
  const r = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const out = {};
      for (const p of ['/', '/index.html', '/no/such/page']) {
        const res = await fetch(p);
        out[p] = {status: res.status, type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy'),
                  doctype: (await res.text()).startsWith('<!doctype html>')};
      }
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const js = await fetch(script);
      out.script = {type: js.headers.get('content-type'), length: (await js.text()).length > 1000};
      return out;
    })().then(done, e => done(String(e)));`);
  for (const p of ['/', '/index.html', '/no/such/page'])
    assert.deepEqual(r[p], { status: 200, type: 'text/html', csp: null, doctype: true }, p);
  assert.deepEqual(r.script, { type: 'text/javascript', length: true });
});
