// End-to-end harness: a private X server (Xvfb 1400x900x24) with a small
// window manager, Debian's WebKitWebDriver on 127.0.0.1, and the real
// program started with a temporary HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR.
// Everything started here is stopped by stopAll() (and on process exit).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD = process.env.MORVIK_BUILD_DIR ?? join(ROOT, 'build');
export const APP = join(BUILD, 'morvik-desktop');
export const TEST_APP = join(BUILD, 'tests', 'morvik-desktop-test');
export const BADICON_APP = join(BUILD, 'tests', 'morvik-desktop-badicon');
export const ARTIFACTS = join(ROOT, 'tests', 'e2e', 'artifacts');
/** The origin of the app's own pages. */
export const APP_ORIGIN = 'app://localhost';

const children = new Set();

function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

export function stopAll() {
  for (const c of [...children]) {
    try {
      process.kill(-c.pid, 'SIGKILL');
    } catch {
      try {
        c.kill('SIGKILL');
      } catch {}
    }
  }
  children.clear();
}
process.on('exit', stopAll);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

export async function waitFor(fn, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

/**
 * Waits until the start-up check (3 s after start, on the active workspace) has
 * written a start-up message dated `since` (ms) or later into the chat of
 * `workspace`: tests that switch workspaces and count messages wait for it
 * first, so it never lands in the workspace they look at.
 */
export function waitForStartupMessage(session, since, workspace = 'Allgemein') {
  return waitFor(
    () =>
      session.execute(
        `const list = window.__morvikTest?.chatStore.getState().messages[arguments[0]] ?? [];
         return list.some((m) => m.role === 'system' && m.timestamp >= arguments[1] && m.content.startsWith('Morvik Desktop gestartet'));`,
        workspace,
        since,
      ),
    { what: `the start-up message in ${workspace}`, timeout: 60000 },
  );
}

/**
 * The whole lines a stand-in opener has written to its log so far (the log
 * exists as soon as the opener's shell opens it, before the line is written).
 */
export function openerLines(log) {
  if (!existsSync(log)) return [];
  const text = readFileSync(log, 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean);
}

/** A private X display with openbox; returns {display, stop}. */
export async function startDisplay() {
  const xvfb = track(
    spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    }),
  );
  const num = await new Promise((res, rej) => {
    let buf = '';
    xvfb.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) res(buf.trim());
    });
    xvfb.on('exit', (code) => rej(new Error(`Xvfb ended (${code})`)));
    setTimeout(() => rej(new Error('Xvfb did not start')), 10000);
  });
  const display = `:${num}`;
  // Openbox without decorations, so a 1400x900 window fits the 1400x900 screen as it is.
  const rc = join(mkdtempSync(join(tmpdir(), 'morvik-openbox-')), 'rc.xml');
  writeFileSync(
    rc,
    '<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc"><theme><keepBorder>no</keepBorder></theme>' +
      '<applications><application class="*"><decor>no</decor></application></applications></openbox_config>',
  );
  // A window manager that has not answered after 15 s is started once more (seen on a loaded machine).
  let wm;
  for (let attempt = 1; ; attempt++) {
    wm = track(spawn('openbox', ['--sm-disable', '--config-file', rc], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true }));
    try {
      await waitFor(() => x11(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id'), {
        timeout: 15000,
        what: 'window manager',
      });
      break;
    } catch (err) {
      try {
        process.kill(-wm.pid, 'SIGKILL');
      } catch {}
      if (attempt === 3) throw err;
    }
  }
  return {
    display,
    stop() {
      for (const c of [wm, xvfb]) {
        try {
          process.kill(-c.pid, 'SIGKILL');
        } catch {}
      }
    },
  };
}

/** Runs an X client against the display: whether it succeeded and what it printed. */
function runX11(display, cmd, args) {
  const run = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 10000 });
  return { ok: run.status === 0, stdout: run.stdout ?? '', stderr: run.stderr ?? '' };
}

export function x11(display, cmd, args) {
  const run = runX11(display, cmd, args);
  return run.ok ? run.stdout : run.stdout + run.stderr;
}

/**
 * Writes the general workspace "Allgemein" into a home made by makeHome: a
 * local workspace without servers, with the fields given replacing those.
 */
export function writeGeneralWorkspace(home, fields) {
  const folder = join(home.home, '.morvik', 'workspaces', 'Allgemein');
  mkdirSync(folder, { recursive: true });
  const workspace = {
    name: 'Allgemein',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, bot: null, notifications: [] },
    ...fields,
  };
  writeFileSync(join(folder, 'workspace.json'), JSON.stringify(workspace, null, 2));
}

/**
 * A fresh temporary home for one program run. With `firstRunDone`, it holds the
 * provider settings of a user who has finished the first-run wizard, so the
 * wizard does not cover the layout.
 */
export function makeHome(label = 'e2e', { firstRunDone = false } = {}) {
  const base = mkdtempSync(join(tmpdir(), `morvik-${label}-`));
  const home = join(base, 'home');
  const runtime = join(base, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  chmodSync(runtime, 0o700);
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    MORVIK_OPENER: '/bin/true',
  };
  if (firstRunDone) {
    mkdirSync(join(home, '.morvik'), { recursive: true });
    writeFileSync(join(home, '.morvik', 'providers.json'), '{"connections": [], "wizardCompleted": true}\n');
  }
  const cleanup = () => {
    try {
      rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (e) {
      console.log(`# could not remove ${base}: ${e.message}`);
    }
  };
  return { base, home, env, cleanup };
}

/** Starts the program directly (no WebDriver). */
export function launch(binary, { display, env, args = [] }) {
  const child = track(
    spawn(binary, args, {
      env: { ...process.env, ...env, DISPLAY: display },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    }),
  );
  // Killing the program ends its whole process group (its web processes too).
  const killOne = child.kill.bind(child);
  child.kill = (signal = 'SIGTERM') => {
    try {
      process.kill(-child.pid, signal);
      return true;
    } catch {
      return killOne(signal);
    }
  };
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  child.exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
  return child;
}

/** Top-level windows titled `title` on the display: [{id, width, height}]. */
export function findWindows(display, title) {
  // xwininfo gives up ("Can't query window tree") when a window goes away while it walks
  // the tree, as the toolkit's short-lived windows do at start-up: it is asked again.
  let out = '';
  for (let attempt = 0; attempt < 10; attempt++) {
    const run = runX11(display, 'xwininfo', ['-root', '-tree']);
    out = run.stdout;
    if (run.ok) break;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
  }
  const wins = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "([^"]*)":.*?\s(\d+)x(\d+)\+/);
    if (m && m[2] === title) wins.push({ id: m[1], width: Number(m[3]), height: Number(m[4]) });
  }
  return wins;
}

// ---- WebDriver ----

/** WebDriver's codes of keys without a character, for `Session.chord` and `Session.type`. */
export const KEYS = Object.freeze({
  Backspace: '\uE003',
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Escape: '\uE00C',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Delete: '\uE017',
  Meta: '\uE03D',
});

export class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body; `done(value)` is the last argument. */
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  /** Calls a command or platform operation through the real channel. */
  async invoke(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.morvik.postMessage({cmd: arguments[0], args: arguments[1]})
         .then(v => done({ok: true, value: v}), e => done({ok: false, error: e.message}));`,
      cmd,
      args,
    );
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }

  async text(css) {
    return this.cmd('GET', `/element/${await this.find(css)}/text`);
  }

  async click(css) {
    return this.cmd('POST', `/element/${await this.find(css)}/click`, {});
  }

  url() {
    return this.cmd('GET', '/url');
  }

  /** Types `text` into the element (focusing it); with `clear`, empties it first. A "\n" is the Enter key. */
  async type(css, text, { clear = false } = {}) {
    const el = await this.find(css);
    if (clear) await this.cmd('POST', `/element/${el}/clear`, {});
    return this.cmd('POST', `/element/${el}/value`, { text });
  }

  /**
   * Presses a key chord on the focused element: every key down in the order
   * given, then up in reverse, e.g. `chord(KEYS.Control, KEYS.Enter)` or
   * `chord(KEYS.Control, '3')`. Keys are KEYS entries or single characters.
   */
  async chord(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  async screenshot(file) {
    const b64 = await this.cmd('GET', '/screenshot');
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(20000) });
    } catch {}
    try {
      process.kill(-this.driver.pid, 'SIGKILL');
    } catch {}
  }
}

/** Starts WebKitWebDriver with the program's environment and opens a session. */
export async function startSession(binary, { display, env, args = [] }) {
  if (!existsSync(binary)) throw new Error(`program not built: ${binary}`);
  const port = await freePort();
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...env, DISPLAY: display },
      stdio: 'ignore',
      detached: true,
    }),
  );
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: 'WebKitWebDriver' });
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    }),
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json();
  if (!json.value?.sessionId) throw new Error(`no session: ${JSON.stringify(json)}`);
  const session = new Session(base, json.value.sessionId, driver);
  await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
    what: 'page load',
  });
  return session;
}

/**
 * Starts a fake of an outside service (tests/fakes/<name>.mjs) as a program and
 * returns {url, child, script(items, route), requests(), reset()}; stopped by stopAll().
 */
export async function startFake(name, args = []) {
  const child = track(
    spawn(process.execPath, [join(ROOT, 'tests', 'fakes', `${name}.mjs`), '--idle-ms', '60000', ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true,
    }),
  );
  const url = await new Promise((res, rej) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) res(buf.slice(0, nl).trim());
    });
    child.on('exit', (code) => rej(new Error(`fake ${name} ended (${code})`)));
    setTimeout(() => rej(new Error(`fake ${name} printed no address`)), 10000);
  });
  const control = async (method, path, body) => {
    const r = await fetch(`${url}/__fake/${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
    if (!r.ok) throw new Error(`fake ${name}: ${method} ${path} answered ${r.status}`);
    return r.status === 204 ? null : r.json();
  };
  return {
    url,
    child,
    script: (items, route) => control('POST', 'script', { items, route }),
    requests: () => control('GET', 'requests'),
    reset: () => control('POST', 'reset', {}),
  };
}

/**
 * Runs an async body in the page (`t` is window.__morvikTest); answers
 * {value} or {error} with the rejection's message.
 */
export function runInPage(session, body, ...args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t = window.__morvikTest;
     (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`,
    ...args,
  );
}

/** Like runInPage, but a rejection in the page fails the test. */
export async function pageValue(session, body, ...args) {
  const out = await runInPage(session, body, ...args);
  if (out.error !== undefined) throw new Error(out.error);
  return out.value;
}
