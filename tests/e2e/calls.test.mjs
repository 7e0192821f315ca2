// The call channel and events in the real window, against commands that only
// the test build registers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_ORIGIN, ROOT, TEST_APP, makeHome, startDisplay, startSession, waitFor } from './harness.mjs';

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

// Calls through the page's platform adapter, as the page makes them. On the
// route 'request' every call travels as a request to app://localhost/call
// (the large-body threshold set to 0); `via` tells which way the call went.
// `pageArgs` is an expression written in the page, for values WebDriver's
// JSON cannot carry.
function adapterCall(route, cmd, args, pageArgs) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [route, cmd] = [arguments[0], arguments[1]];
     const args = ${pageArgs ?? 'arguments[2]'};
     const hooks = window.__morvikTest;
     const plainFetch = window.fetch;
     let via = 'script';
     window.fetch = (...a) => { if (a[0] === '/call') via = 'request'; return plainFetch(...a); };
     if (route === 'request') hooks.setLargeBodyThreshold(0);
     const end = (r) => { window.fetch = plainFetch; hooks.setLargeBodyThreshold(null); done({ ...r, via }); };
     hooks.invoke(cmd, args).then((v) => end({ ok: true, value: v }), (e) => end({ ok: false, error: String(e) }));`,
    route,
    cmd,
    args ?? {},
  );
}

// The same call over a raw script message, or through the adapter as a request.
async function callOn(route, call) {
  if (route === 'request') {
    const { via, ...r } = await adapterCall('request', call.cmd, call.args, call.page ?? call.pageBytes);
    assert.equal(via, 'request', JSON.stringify(call));
    return r;
  }
  if (call.page === undefined && call.pageBytes === undefined) return s.invoke(call.cmd, call.args);
  const message = call.page !== undefined ? `{cmd: arguments[0], args: ${call.page}}` : `{cmd: arguments[0], bytes: Array.from(${call.pageBytes})}`;
  return s.executeAsync(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.morvik.postMessage(${message})
      .then(v => done({ok: true, value: v}), e => done({ok: false, error: e.message}));`, call.cmd);
}

const ROUTES = ['script', 'request'];

test('argument failures and unknown names reject with their exact texts, on both routes', async () => {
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
    // A bytes payload where the command reads arguments.
    [{ cmd: 'test_fail_with', pageBytes: 'new Uint8Array([1, 2])' },
      'invalid args `text` for command `test_fail_with`: command test_fail_with expected a value for key text but the IPC call used a bytes payload'],
  ];
  for (const route of ROUTES)
    for (const [call, text] of cases)
      assert.deepEqual(await callOn(route, call), { ok: false, error: text }, `${route} ${JSON.stringify(call)}`);
});

test('values of every kind arrive unchanged and answers come back as JSON, on both routes', async () => {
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
  for (const route of ROUTES) {
    const r = await callOn(route, { cmd: 'test_echo_kinds', args });
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value, { ...args, optText: null, pair: { name: 'name', count: 7 } }, route);
    assert.deepEqual(await callOn(route, { cmd: 'test_answer_null', args: {} }), { ok: true, value: null }, route);
  }
});

// A text or byte array at or above the threshold travels as the request's
// raw body; everything else about the call stays as on a script message.
test('large texts and byte arrays travel as requests and arrive byte for byte', async () => {
  const textFile = join(home.home, 'large', 'text.txt');
  const bytesFile = join(home.home, 'large', 'bytes.bin');
  // Every UTF-8 length, a NUL, a line separator and quotes, past the threshold.
  const text = 'aß€😀\u0000\u2028"\\</script>\n'.repeat(9000);
  const echoed = await adapterCall('auto', 'test_echo_kinds', { text, small: 1, list: [], any: null, pair: ['n', 1] });
  assert.equal(echoed.via, 'request');
  assert.equal(echoed.ok, true, echoed.error);
  assert.equal(echoed.value.text, text);
  const written = await adapterCall('auto', 'write_file_content', { path: textFile, content: text });
  assert.deepEqual(written, { ok: true, value: null, via: 'request' });
  assert.equal(readFileSync(textFile, 'utf8'), text);

  const bytes = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const bytes = new Uint8Array(256 * 600);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 8)) & 255;
    const plainFetch = window.fetch;
    let via = 'script';
    window.fetch = (...a) => { if (a[0] === '/call') via = 'request'; return plainFetch(...a); };
    window.__morvikTest.fs.writeFile(arguments[0], bytes)
      .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }))
      .then((r) => { window.fetch = plainFetch; done({ ...r, via }); });`, bytesFile);
  assert.deepEqual(bytes, { ok: true, value: null, via: 'request' });
  const expected = Buffer.alloc(256 * 600);
  for (let i = 0; i < expected.length; i++) expected[i] = (i * 7 + (i >> 8)) & 255;
  assert.equal(new Set(expected).size, 256);
  assert.ok(readFileSync(bytesFile).equals(expected));
  // A small write keeps the script message.
  const small = await adapterCall('auto', 'write_file_content', { path: textFile, content: 'klein' });
  assert.deepEqual(small, { ok: true, value: null, via: 'script' });
});

test('large calls are refused and checked as on a script message', async () => {
  const big = 'x'.repeat(140000);
  const cases = [
    ['nope_not_here', { content: big }, 'Command nope_not_here not found'],
    ['plugin:window|set_title', { title: big }, 'Command plugin:window|set_title not allowed by ACL'],
    ['write_file_content', { path: 5, content: big },
      'invalid args `path` for command `write_file_content`: invalid type: integer `5`, expected a string'],
    ['test_echo_kinds', { text: big, small: 65536 },
      'invalid args `small` for command `test_echo_kinds`: invalid value: integer `65536`, expected u16'],
    ['plugin:fs|write_text_file', { path: '/etc/morvik-probe', contents: big }, 'forbidden path: /etc/morvik-probe'],
  ];
  for (const [cmd, args, text] of cases)
    assert.deepEqual(await adapterCall('auto', cmd, args), { ok: false, error: text, via: 'request' }, cmd);
  assert.ok(!existsSync('/etc/morvik-probe'));
});

test('a call request from outside the page is refused', async () => {
  const outside = join(home.home, 'outside.txt');
  const inside = join(home.home, 'inside.txt');
  // The same call, posted by a worker of another (opaque) origin and by the page.
  const r = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const envelope = (path) => encodeURIComponent(JSON.stringify({cmd: 'write_file_content', args: JSON.stringify({path, content: 'x'})}));
    const post = (path, mode) => "fetch('app://localhost/call', {method: 'POST', mode: '" + mode + "', headers: {'X-Morvik-Call': " +
      JSON.stringify(envelope(path)) + "}}).then(r => 'answered ' + r.status, e => 'failed')";
    const code = 'Promise.all([' + post(arguments[0], 'cors') + ', ' + post(arguments[0], 'no-cors') + ']).then(r => postMessage(r));';
    const worker = new Worker('data:text/javascript,' + encodeURIComponent(code));
    worker.onerror = (e) => done({error: String(e.message)});
    worker.onmessage = (e) => {
      worker.terminate();
      fetch('/call', {method: 'POST', headers: {'X-Morvik-Call': envelope(arguments[1])}})
        .then(async (res) => done({worker: e.data, page: [res.status, await res.text()]}), (err) => done({error: String(err)}));
    };`, outside, inside);
  assert.deepEqual(r, { worker: ['failed', 'answered 0'], page: [200, 'null'] });
  assert.ok(!existsSync(outside));
  assert.equal(readFileSync(inside, 'utf8'), 'x');
});

test('a call from a subframe is refused, even with a key of its own', async () => {
  const file = join(home.home, 'from-frame.txt');
  // Every frame sees the handler; only the page's top frame stamps its calls.
  const r = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const handler = frame.contentWindow.webkit.messageHandlers.morvik;
    const post = (m) => handler.postMessage(m).then(v => 'answered ' + JSON.stringify(v), e => e.message);
    Promise.all([
      post({cmd: 'write_file_content', args: {path: arguments[0], content: 'x'}}),
      post({cmd: 'plugin:app|name', args: {}, frameKey: '0123456789abcdef0123456789abcdef'}),
    ]).then((answers) => { frame.remove(); done(answers); });`, file);
  assert.deepEqual(r, ['Command write_file_content not allowed by ACL', 'Command plugin:app|name not allowed by ACL']);
  assert.ok(!existsSync(file));
  assert.deepEqual(await s.invoke('plugin:app|name'), { ok: true, value: 'Morvik Desktop' });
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
    origin: APP_ORIGIN,
    hex: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    chunk: 'function',
    echo: { echo: 'ping', origin: APP_ORIGIN },
  });
});

test('navigating away from the app origin is refused', async () => {
  // Another host of the app's own scheme would be served the front end under
  // an origin of its own; the former scheme is no longer ours.
  for (const target of ['https://example.org/', 'app://elsewhere/index.html', 'morvik://localhost/index.html']) {
    await s.execute('location.href = arguments[0]; return null;', target);
    await new Promise((r) => setTimeout(r, 1000));
    const url = await s.url();
    assert.ok(url.startsWith(`${APP_ORIGIN}/`), `${target}: ${url}`);
    assert.equal(await s.execute('return document.title'), 'Morvik Desktop', target);
  }
});

test('embedded files are served with their content types and without a content-security policy header', async () => {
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

test('a page that is not the app\'s own gets neither commands nor platform operations', async () => {
  const file = join(home.home, 'visible.txt');
  writeFileSync(file, 'nur fuer die App');
  const calls = [
    ['read_file_content', { path: file }, 'nur fuer die App'],
    ['plugin:app|name', {}, 'Morvik Desktop'],
  ];
  // about:blank is the one other page the window may show.
  await s.execute("location.href = 'about:blank'; return null;");
  await waitFor(async () => (await s.url()) === 'about:blank', { what: 'the blank page' });
  for (const [cmd, args] of calls)
    assert.deepEqual(await s.invoke(cmd, args), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);

  await s.cmd('POST', '/url', { url: `${APP_ORIGIN}/index.html` });
  await waitFor(async () => (await s.execute('return document.readyState')) === 'complete', { what: 'the app page' });
  for (const [cmd, args, answer] of calls) assert.deepEqual(await s.invoke(cmd, args), { ok: true, value: answer }, cmd);
});
