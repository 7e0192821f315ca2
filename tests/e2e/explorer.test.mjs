// The file explorer in the real window: a workspace with two local projects and
// one on a real sshd (127.0.0.1, throw-away keys). A click on a file opens it
// in the editor; "SSH verbinden" connects the remote project and lists its
// folder; the play button starts a small HTTP server through the terminal
// setting (env, so /bin/sh runs the script without a window) and the recording opener gets its address exactly once,
// with three trees shown; the stop square returns to play while the server
// keeps running; a project without a run command posts the six-line failure
// and, 300 ms later, the same text as auto-send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSshd } from '../support/sshd.mjs';
import { APP, ARTIFACTS, freePort, makeHome, openerLines, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, sshd, opened, web, empty, remoteDir, port;

before(async () => {
  display = await startDisplay();
  sshd = await startSshd();
  home = makeHome('explorer', { firstRunDone: true });
  port = await freePort();

  web = join(home.base, 'webapp');
  mkdirSync(join(web, 'static'), { recursive: true });
  writeFileSync(join(web, 'static', 'index.html'), '<h1>Hallo</h1>\n');
  writeFileSync(
    join(web, 'main.py'),
    [
      'import http.server, os',
      "open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'server.pid'), 'w').write(str(os.getpid()))",
      'class server:',
      '    @staticmethod',
      '    def run(port):',
      "        http.server.HTTPServer(('127.0.0.1', port), http.server.SimpleHTTPRequestHandler).serve_forever()",
      `server.run(port=${port})`,
      '',
    ].join('\n'),
  );
  empty = join(home.base, 'leer');
  mkdirSync(empty);
  writeFileSync(join(empty, 'README.md'), '# Nichts zu starten\n');
  remoteDir = join(sshd.home, 'remote-projekt');
  mkdirSync(join(remoteDir, 'src'), { recursive: true });
  writeFileSync(join(remoteDir, 'server.js'), 'console.log("remote");\n');

  opened = join(home.base, 'opened.log');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);

  writeGeneralWorkspace(home, {
    type: 'hybrid',
    servers: [{ id: 'srv', name: 'Testserver', host: '127.0.0.1', port: sshd.port, user: sshd.user, key: sshd.userKey, paths: [remoteDir] }],
    projects: [
      { id: 'web', name: 'webapp', location: { type: 'local', path: web }, knowledge_generated: false },
      { id: 'leer', name: 'leer', location: { type: 'local', path: empty }, knowledge_generated: false },
      { id: 'remote', name: 'remote-projekt (Testserver)', location: { type: 'remote', server_id: 'srv', path: remoteDir }, knowledge_generated: false },
    ],
  });
  s = await startSession(APP, {
    display: display.display,
    // The terminal gets "/bin/sh <script>" after its own words: with env as the
    // terminal, the script runs in the background without a window.
    env: { ...home.env, PATH: sshd.path, MORVIK_OPENER: opener, MORVIK_TERMINAL: '/usr/bin/env' },
  });
});
after(async () => {
  const pidFile = web && join(web, 'server.pid');
  if (pidFile && existsSync(pidFile)) {
    try {
      process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
    } catch {}
  }
  await s?.close();
  display?.stop();
  stopAll();
  await sshd?.stop();
  home?.cleanup();
});

const tree = (id) => `.project-tree[data-project-id="${id}"]`;
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);
const openedUrls = () => openerLines(opened);

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

async function clickRow(treeId, name) {
  await s.execute(
    `const row = [...document.querySelectorAll(arguments[0] + ' .file-tree-item')].find(r => r.querySelector('.file-name').textContent === arguments[1]);
     row.click();`,
    tree(treeId),
    name,
  );
}

test('local projects list their folders and open a file in the editor', async () => {
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
  await waitFor(async () => (await texts('.project-name')).length === 3, { what: 'three project trees', timeout: 20000 });
  assert.deepEqual(await texts('.project-name'), ['webapp', 'leer', 'remote-projekt (Testserver)']);
  assert.equal(await q('.file-explorer-header'), 'Allgemein');
  await waitFor(async () => (await texts(`${tree('web')} .file-name`)).join() === 'static,main.py', { what: 'the webapp listing' });
  assert.equal(await present(`${tree('web')} .run-btn.run-play`), true);
  assert.equal(await present(`${tree('web')} .file-refresh-btn`), true);

  await clickRow('web', 'main.py');
  await waitFor(() => present('[data-testid="editor-pane"]'), { what: 'the editor pane' });
  const tab = await s.execute('const t = window.__morvikTest.editorStore.getState(); return { tabs: t.tabs.length, path: t.tabs[0].filePath, content: t.tabs[0].content, remote: t.tabs[0].isRemote };');
  assert.deepEqual(tab, { tabs: 1, path: `${web}/main.py`, content: readFileSync(join(web, 'main.py'), 'utf8'), remote: false });

  await clickRow('web', 'static');
  await waitFor(async () => (await texts(`${tree('web')} .file-name`)).join() === 'static,index.html,main.py', { what: 'the opened folder' });
  await shot('explorer-1-local.png');
});

test('a remote project on the real sshd connects through "SSH verbinden" and lists its folder', async () => {
  assert.equal(await q(`${tree('remote')} .connect-btn`), 'SSH verbinden');
  assert.equal(await present(`${tree('remote')} .file-refresh-btn`), false);
  await s.click(`${tree('remote')} .connect-btn`);
  await waitFor(async () => (await texts(`${tree('remote')} .file-name`)).join() === 'src,server.js', {
    what: 'the remote listing',
    timeout: 30000,
  });
  assert.equal(await present(`${tree('remote')} .ssh-status.connected`), true);
  assert.equal(await present(`${tree('remote')} .file-refresh-btn`), true);
  assert.equal(await present(`${tree('remote')} .run-btn`), false);
  await clickRow('remote', 'server.js');
  await waitFor(
    async () => (await s.execute('return window.__morvikTest.editorStore.getState().tabs.length;')) === 2,
    { what: 'the remote file in the editor', timeout: 20000 },
  );
  const tab = await s.execute('const t = window.__morvikTest.editorStore.getState().tabs[1]; return [t.filePath, t.content, t.isRemote, t.serverId];');
  assert.deepEqual(tab, [`${remoteDir}/server.js`, 'console.log("remote");\n', true, 'srv']);
  await shot('explorer-2-remote.png');
});

test('the play button starts the server, the browser opens once; stop returns to play and the server keeps running', async () => {
  await s.click(`${tree('web')} .run-btn`);
  await waitFor(() => present(`${tree('web')} .run-btn.run-stop`), { what: 'the stop square', timeout: 20000 });
  await waitFor(() => openedUrls().length > 0, { what: 'the opener', timeout: 30000 });
  await sleep(1500);
  assert.deepEqual(openedUrls(), [`http://localhost:${port}`]);
  const res = await fetch(`http://127.0.0.1:${port}/static/index.html`);
  assert.equal(await res.text(), '<h1>Hallo</h1>\n');
  await shot('explorer-3-running.png');

  await s.click(`${tree('web')} .run-btn`);
  await waitFor(() => present(`${tree('web')} .run-btn.run-play`), { what: 'the play button again' });
  await sleep(300);
  assert.equal((await fetch(`http://127.0.0.1:${port}/static/index.html`)).status, 200, 'the server keeps running');
  assert.deepEqual(openedUrls(), [`http://localhost:${port}`]);
});

test('a project without a run command posts six lines and sends them 300 ms later', async () => {
  await s.execute(`
    window.__explorerSeen = { sent: [], postedAt: 0, sentAt: 0 };
    window.addEventListener('morvik:auto-send', (e) => {
      window.__explorerSeen.sent.push(e.detail.message);
      window.__explorerSeen.sentAt = performance.now();
    });
    window.__morvikTest.chatStore.subscribe((st) => {
      if (!window.__explorerSeen.postedAt && (st.messages.Allgemein || []).length) window.__explorerSeen.postedAt = performance.now();
    });`);
  await s.click(`${tree('leer')} .run-btn`);
  await waitFor(async () => (await s.execute('return window.__explorerSeen.sent.length;')) === 1, { what: 'auto-send', timeout: 20000 });
  const seen = await s.execute(
    `const m = (window.__morvikTest.chatStore.getState().messages.Allgemein || []).filter(x => x.id.startsWith('run-error-'));
     return { m, seen: window.__explorerSeen };`,
  );
  assert.equal(seen.m.length, 1);
  const [message] = seen.m;
  assert.match(message.id, /^run-error-\d+$/);
  assert.equal(message.role, 'user');
  const lines = message.content.split('\n');
  assert.equal(lines.length, 6);
  assert.deepEqual(lines.slice(0, 4), [
    'Projekt "leer" konnte nicht gestartet werden.',
    '**Befehl:** `(nicht erkannt)`',
    `**Verzeichnis:** \`${empty}\``,
    '**Fehler:** Kein ausfuehrbarer Befehl erkannt. Kein package.json, Cargo.toml, main.py o.ae. gefunden.',
  ]);
  assert.equal(lines[4], `**Logfile:** \`${join(home.home, '.local', 'share', 'com.morvik.desktop', 'logs', 'agent-run-leer.log')}\``);
  assert.equal(lines[5], 'Bitte analysiere den Fehler und schlage eine Loesung vor.');
  assert.deepEqual(seen.seen.sent, [message.content]);
  assert.ok(seen.seen.sentAt - seen.seen.postedAt >= 250, `auto-send ${seen.seen.sentAt - seen.seen.postedAt} ms after the post`);
  await waitFor(() => existsSync(join(home.home, '.local', 'share', 'com.morvik.desktop', 'logs', 'agent-run-leer.log')), {
    what: 'the run log',
  });
  assert.equal(await present(`${tree('leer')} .run-btn.run-play`), true);
});
