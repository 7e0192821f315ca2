// The terminal tab in the real window, with a temporary HOME, a workspace
// whose first project is a temporary folder, and a real OpenSSH server on
// 127.0.0.1: the local shell (prompt, commands with their output on the line
// after the echo, a control key read by `read`, Ctrl+C, the tab keys, the end
// line), a fresh shell after leaving the tab, a workspace change, the remote
// shell of a connected server (prompt, echo, Ctrl+C), the agent's echo, a link
// that reaches the system opener, and a local shell that cannot start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSshd } from '../support/sshd.mjs';
import { APP, ARTIFACTS, KEYS, makeHome, openerLines, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, sshd, s, folderA, folderB, opened;

const SERVER = () => ({
  id: 'srv1',
  name: 'Testserver',
  host: '127.0.0.1',
  port: sshd.port,
  user: sshd.user,
  key: sshd.userKey,
  paths: [],
});

function writeWorkspace(config) {
  const dir = join(home.home, '.morvik', 'workspaces', config.name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'workspace.json'),
    JSON.stringify(
      { type: 'local', servers: [], projects: [], ki: { primary: 'claude', provider_config: {} }, telegram: { enabled: false, bot: null, notifications: [] }, ...config },
      null,
      2,
    ),
  );
}

before(async () => {
  display = await startDisplay();
  sshd = await startSshd();
  home = makeHome('terminal', { firstRunDone: true });
  folderA = join(home.base, 'Projekt A');
  folderB = join(home.base, 'Projekt B');
  mkdirSync(folderA);
  mkdirSync(folderB);
  writeWorkspace({
    name: 'Allgemein',
    local_paths: [],
    servers: [SERVER()],
    projects: [{ id: 'p1', name: 'Projekt A', location: { type: 'local', path: folderA }, tech_stack: null, knowledge_generated: false, last_scan: null }],
  });
  writeWorkspace({ name: 'Zweites', local_paths: [folderB] });
  opened = join(home.base, 'opened.txt');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENER: opener, PATH: sshd.path } });
});
after(async () => {
  await s?.close();
  await sshd?.stop();
  display?.stop();
  stopAll();
  home?.cleanup();
});

/** The widget's rows as text, trailing blanks removed. */
const rows = () =>
  s.execute(
    `const r = document.querySelector('.xterm-rows');
     return r ? [...r.children].map((e) => e.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, '')) : [];`,
  );
const screenText = async () => (await rows()).join('\n');
const selectedTab = () => s.execute('return document.querySelector(".bottom-tab.active")?.dataset.tab ?? null;');
const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);

/** Types into the focused element, one key after the other. */
async function keys(...parts) {
  const actions = [];
  for (const part of parts) for (const k of [...part]) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

async function focusTerminal() {
  await s.click('.terminal-container');
  await waitFor(() => s.execute('return document.activeElement?.classList.contains("xterm-helper-textarea") ?? false;'), {
    what: 'the focus in the terminal',
  });
}

// bash's prompt from the system's bashrc (user@host:folder# ) or its own (bash-5.2# ).
const PROMPT = /[#$]$/;

async function waitForPrompt(what = 'a prompt') {
  await waitFor(async () => (await rows()).some((r) => PROMPT.test(r)), { timeout: 20000, what }).catch(async (e) => {
    throw new Error(`${e.message}; the terminal shows:\n${await screenText()}`);
  });
}

/**
 * Runs a line in the shell and waits until a row satisfies `until` (called
 * as by `Array.find`: the row, its index, all rows); returns that row.
 */
async function run(line, until, what, timeout = 20000) {
  await keys(line, KEYS.Enter);
  return waitFor(async () => (await rows()).find(until), { timeout, what: what ?? line }).catch(async (e) => {
    throw new Error(`${e.message}; the terminal shows:\n${await screenText()}`);
  });
}

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

/** Whether the last row showing `text` is drawn in the colour class `cls`. */
const markedRow = (text, cls) =>
  s.execute(
    `const rows = [...document.querySelector('.xterm-rows').children].filter((r) => r.textContent.replace(/\\u00a0/g, ' ').trim() === arguments[0]);
     return rows.length > 0 && rows[rows.length - 1].querySelector('.' + arguments[1]) !== null;`,
    text,
    cls,
  );

/**
 * The row that shows `output` (a whole row, or a pattern) of `line`: the row
 * right after the one whose end is the echoed line.
 */
const printed = (output, line) => (r, i, all) =>
  i > 0 && all[i - 1].endsWith(line) && (typeof output === 'string' ? r === output : output.test(r));

/**
 * Sets the prompt to "# " (or "$ "). The default one holds the host name and
 * the temporary folder; the shell's terminal is 80 columns wide while the
 * widget is wider (the panel never sizes the terminal), and readline breaks a
 * line it thinks longer than the terminal, which the wider widget shows torn.
 */
async function shortPrompt() {
  await run(`PS1='\\$ '`, printed(/^[#$]$/, `PS1='\\$ '`), 'the short prompt');
}

/** The shell's pid, as it prints it. */
async function shellPid(what) {
  return Number(await run('echo $$', printed(/^\d+$/, 'echo $$'), what));
}

/** The pid of a living child of `parent` named `name` (the server of the remote shell is this machine too). */
function childNamed(parent, name) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    if (Number(ppid) === parent && state !== 'Z' && stat.slice(stat.indexOf('(') + 1, close) === name) return Number(entry);
  }
  return null;
}

/** Runs `sleep 100` in the shell with pid `shell` and stops it with Ctrl+C typed into the widget. */
async function interruptSleep(shell, what) {
  await keys('sleep 100', KEYS.Enter);
  const sleeper = await waitFor(() => childNamed(shell, 'sleep'), { timeout: 20000, what: `${what}: sleep 100 running` });
  await s.chord(KEYS.Control, 'c');
  await waitFor(() => !alive(sleeper), { timeout: 20000, what: `${what}: sleep 100 interrupted` });
  await waitFor(async () => (await rows()).some((r, i, all) => r.endsWith('sleep 100') && all[i + 1] === '^C'), {
    what: `${what}: ^C on the line after the command`,
  });
  assert.ok(alive(shell), `${what}: the shell goes on`);
  await run('echo after-$((6*7))', printed('after-42', 'echo after-$((6*7))'), `${what}: the next command`);
}

/**
 * Selects a tab by click and waits until its panel is shown: while a panel's
 * code is still being fetched, the terminal stays mounted (hidden).
 */
async function showTab(tab) {
  await s.click(`.bottom-tab[data-tab="${tab}"]`);
  await waitFor(async () => (await s.execute('return document.querySelectorAll(arguments[0]).length;', `[data-testid="panel-${tab}"]`)) > 0, {
    timeout: 20000,
    what: `the ${tab} panel`,
  });
}

const alive = (pid) => existsSync(`/proc/${pid}`);

test('the local shell: prompt, commands, a control key for read, tab keys, the end line', async () => {
  await waitFor(async () => (await s.execute('return document.querySelectorAll(".terminal-panel").length;')) === 1, {
    timeout: 20000,
    what: 'the terminal panel',
  });
  assert.equal(await q('[data-testid="terminal-title"]'), 'Terminal (Lokal)');
  await waitForPrompt();
  const start = await screenText();
  assert.doesNotMatch(start, /no job control|cannot set terminal process group/);
  assert.equal(await s.execute('return document.querySelector(".terminal-shell-selector");'), null, 'no selector without a connected server');

  await focusTerminal();
  // On a loaded machine the panel may start its shell before the start-up has chosen the
  // workspace; the panel then starts it again in the project's folder, and a line typed
  // meanwhile went to the first shell. The line is typed again until the project's shell
  // answers it.
  await waitFor(() => s.execute('return window.__morvikTest?.workspaceStore.getState().activeWorkspace?.name === "Allgemein";'), {
    what: 'the workspace "Allgemein" active',
  });
  for (let attempt = 1; ; attempt++) {
    try {
      await run('pwd', printed(folderA, 'pwd'), 'pwd in the project folder', attempt === 3 ? 20000 : 8000);
      break;
    } catch (e) {
      if (attempt === 3) throw e;
      await waitForPrompt();
    }
  }
  await shortPrompt();
  await run('echo hi', printed('hi', 'echo hi'));
  await run('echo out; echo err >&2; echo out2', (r, i, all) => printed('out', 'echo out2')(r, i, all) && all[i + 1] === 'err' && all[i + 2] === 'out2', 'both streams in the order written');
  await run(`read -r x; printf '%q\\n' "$x"`, (r) => r.endsWith(`printf '%q\\n' "$x"`), 'the read line echoed');
  await s.chord(KEYS.Control, '5');
  await keys(KEYS.Enter);
  await waitFor(async () => (await rows()).includes("$'\\035'"), { timeout: 20000, what: "$'\\035' from read" });
  assert.equal(await selectedTab(), 'terminal', 'Ctrl+5 stays in the shell');
  await interruptSleep(await shellPid('the local shell pid'), 'local');
  await shot('terminal-1-local.png');

  await s.chord(KEYS.Control, '2');
  await waitFor(async () => (await selectedTab()) === 'git', { what: 'Ctrl+2 selects the git tab' });

  await waitFor(async () => (await s.execute('return document.querySelectorAll(".terminal-panel").length;')) === 0, { what: 'the terminal gone' });
  await showTab('terminal');
  await waitForPrompt('the prompt of a fresh shell');
  await focusTerminal();
  await run('exit 3', (r) => r === '[Shell beendet mit Code 3]', 'the grey end line');
  assert.equal(await markedRow('[Shell beendet mit Code 3]', 'xterm-fg-8'), true, 'the end line is grey (SGR 90)');
});

test('leaving the tab ends the shell; a workspace change starts one in the new folder', async () => {
  await showTab('git');
  await showTab('terminal');
  await waitForPrompt();
  await focusTerminal();
  const pid = await shellPid('the shell pid');
  assert.ok(alive(pid));

  await showTab('debug');
  await showTab('terminal');
  await waitForPrompt('the prompt of the new shell');
  await waitFor(() => !alive(pid), { timeout: 10000, what: `the old shell ${pid} gone` });
  await focusTerminal();
  const newPid = await shellPid('the new shell pid');
  assert.notEqual(newPid, pid);

  await s.click('.workspace-item[data-workspace="Zweites"]');
  await waitFor(async () => !(await rows()).includes(String(newPid)), { what: 'the widget reset' });
  await waitForPrompt('the prompt in the second workspace');
  await waitFor(() => !alive(newPid), { timeout: 10000, what: 'the first workspace shell gone' });
  await focusTerminal();
  await run('pwd', printed(folderB, 'pwd'), 'pwd in the second workspace');
});

test('the remote shell of a connected server; back to local ends it', async () => {
  await s.click('.workspace-item[data-workspace="Allgemein"]');
  await waitForPrompt();
  const connected = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t = window.__morvikTest;
     t.sshManager.connect(arguments[0]).then(() => {
       t.sshStore.getState().setConnection(arguments[0].id, { serverName: arguments[0].name, status: 'connected', lastConnected: Date.now() });
       done('ok');
     }, (e) => done(String(e)));`,
    SERVER(),
  );
  assert.equal(connected, 'ok');
  await waitFor(() => s.execute('return document.querySelectorAll(".shell-btn").length;').then((n) => n === 2), { what: 'the selector' });
  assert.equal(await s.execute('return document.querySelector(".shell-btn.active").title;'), 'Lokale Shell');

  await s.click('.shell-btn[title="SSH: Testserver"]');
  await waitFor(async () => (await q('[data-testid="terminal-title"]')) === 'Terminal (Testserver)', { what: 'the remote title' });
  await waitForPrompt('the remote prompt');
  assert.doesNotMatch(await screenText(), /Pseudo-terminal will not be allocated/);
  await focusTerminal();
  await run('echo remote-$((40+2))', printed('remote-42', 'echo remote-$((40+2))'), 'the remote echo and output');
  const remotePid = await shellPid('the remote shell pid');
  assert.ok(alive(remotePid), 'the remote shell runs (the server is this machine)');
  await run('tty', printed(/^\/dev\/pts\/\d+$/, 'tty'), 'the remote terminal');
  await interruptSleep(remotePid, 'remote');
  await shot('terminal-2-remote.png');

  await s.click('.shell-btn[title="Lokale Shell"]');
  await waitFor(() => !alive(remotePid), { timeout: 10000, what: 'the remote shell ended' });
  await waitForPrompt('the local prompt again');
  assert.equal(await q('[data-testid="terminal-title"]'), 'Terminal (Lokal)');
});

test("the agent's echo, and a link that reaches the system opener", async () => {
  await s.execute(
    `window.dispatchEvent(new CustomEvent('morvik:terminal-output', { detail: { command: 'ls -la', output: 'zeile eins\\nzeile zwei' } }));`,
  );
  await waitFor(async () => {
    const r = await rows();
    const i = r.indexOf('[Agent] $ ls -la');
    return i >= 0 && r[i + 1] === 'zeile eins' && r[i + 2] === 'zeile zwei';
  }, { what: 'the agent echo' });
  await shot('terminal-3-agent.png');

  const url = 'https://example.invalid/morvik-link';
  await focusTerminal();
  await shortPrompt();
  await run(`echo ${url}`, printed(url, `echo ${url}`), 'the link printed');
  const at = await s.execute(
    `const url = arguments[0];
     const rows = [...document.querySelector('.xterm-rows').children].filter((r) => r.textContent.endsWith(url) && !r.textContent.endsWith('echo ' + url));
     const row = rows[rows.length - 1];
     const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
     let skip = row.textContent.length - url.length;
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       if (skip >= node.length) { skip -= node.length; continue; }
       const range = document.createRange();
       range.setStart(node, skip);
       range.setEnd(node, Math.min(node.length, skip + 5));
       const box = range.getBoundingClientRect();
       return { x: Math.round(box.right), y: Math.round(box.top + box.height / 2) };
     }
     return null;`,
    url,
  );
  assert.ok(at, 'the link on the screen');
  const pointer = (actions) => s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  // The terminal finds the link on hover; on a loaded machine that can take
  // longer than the pause, so a click that found no link yet is made again.
  for (let attempt = 0; attempt < 4 && openerLines(opened).length === 0; attempt++) {
    await pointer([
      { type: 'pointerMove', x: at.x - 10, y: at.y, origin: 'viewport' },
      { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport', duration: 100 },
      { type: 'pause', duration: 300 + attempt * 700 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
    await s.cmd('DELETE', '/actions');
    await waitFor(() => openerLines(opened).length > 0, { timeout: 5000, what: 'the opener called' }).catch(() => {});
  }
  await waitFor(() => openerLines(opened).length > 0, { timeout: 10000, what: 'the opener called with the link' });
  const calls = openerLines(opened);
  assert.ok(calls.length >= 1 && calls.every((line) => line === url), `the opener got the link: ${JSON.stringify(calls)}`);
  assert.match(await s.url(), /^app:\/\/localhost\//, 'the web view stays on the app');
});

test('a local shell that cannot start shows the red start failure', async () => {
  await s.close();
  s = null;
  const other = makeHome('terminal-fail', { firstRunDone: true });
  try {
    s = await startSession(APP, { display: display.display, env: { ...other.env, MORVIK_LOCAL_SHELL: '/nonexistent/morvik-shell -i' } });
    // The row's text and colour are read in one look, and only once two looks agree: the
    // widget fits itself to the panel while the page settles, and a reflow between two
    // separate reads would compare a row that has moved meanwhile.
    const failureRow = () =>
      s.execute(
        `const rows = [...(document.querySelector('.xterm-rows')?.children ?? [])].reverse();
         const row = rows.find((r) => r.textContent.replace(/\\u00a0/g, ' ').startsWith('Shell-Fehler: Shell-Start fehlgeschlagen: '));
         return row ? { text: row.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, ''), red: row.querySelector('.xterm-fg-1') !== null } : null;`,
      );
    let before = null;
    const failure = await waitFor(
      async () => {
        const now = await failureRow();
        const settled = now && before && now.text === before.text && now.red === before.red;
        before = now;
        return settled ? now : null;
      },
      { timeout: 20000, interval: 200, what: 'the start failure' },
    );
    assert.equal(failure.red, true, `the failure is red (SGR 31): ${failure.text}`);
    await shot('terminal-4-start-failure.png');
  } finally {
    await s?.close();
    s = null;
    other.cleanup();
  }
});
