// The editor panel in the real window, with a temporary HOME and a real
// OpenSSH server on 127.0.0.1: typing and Ctrl+S write a local file byte for
// byte, a failed write leaves the tab dirty, a remote tab saves over SSH, the
// diff view's baseline, the quick-action bar, the theme's token colours,
// that the editor, its styles and its workers come from the app itself, in
// the panel's own chunk fetched on first use, and what a tab holds in memory:
// a closed tab leaves no model behind, and a large file stays away from the
// TypeScript worker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSshd } from '../support/sshd.mjs';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, sshd, s, project;
let firstScreenFiles;

const SERVER = () => ({ id: 'srv1', name: 'Testserver', host: '127.0.0.1', port: sshd.port, user: sshd.user, key: sshd.userKey, paths: [] });

before(async () => {
  display = await startDisplay();
  sshd = await startSshd();
  home = makeHome('editor', { firstRunDone: true });
  project = join(home.base, 'Projekt');
  mkdirSync(project);
  s = await startSession(APP, { display: display.display, env: { ...home.env, PATH: sshd.path } });
  await waitFor(() => s.execute('return !!window.__morvikTest && !!document.querySelector(\'[data-testid="main-layout"]\');'), { what: 'the layout' });
  // Before any file is open: what the document has loaded, and a record of
  // every worker, console error and file-refresh request from now on.
  firstScreenFiles = await documentFiles();
  await s.execute(`
    window.__seen = { workers: [], ended: [], errors: [], refreshes: 0, autoSend: [] };
    const Original = window.Worker;
    window.Worker = class extends Original {
      constructor(url, options) { const href = new URL(String(url), location.href).href; window.__seen.workers.push(href); super(url, options); this.href = href; }
      terminate() { window.__seen.ended.push(this.href); super.terminate(); }
    };
    const error = console.error.bind(console);
    console.error = (...args) => { window.__seen.errors.push(args.map((a) => String(a && a.message ? a.message : a)).join(' ')); error(...args); };
    window.addEventListener('morvik:file-refresh', () => window.__seen.refreshes++);
    window.addEventListener('morvik:auto-send', (e) => window.__seen.autoSend.push(e.detail));`);
});
after(async () => {
  await s?.close();
  await sshd?.stop();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const seen = () => s.execute('return window.__seen;');
const documentFiles = () => s.execute("return [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href);");
const tabs = () => s.execute('return window.__morvikTest.editorStore.getState().tabs.map((t) => ({ ...t }));');
const activeTab = () => s.execute('const st = window.__morvikTest.editorStore.getState(); const t = st.tabs.find((x) => x.id === st.activeTabId); return t ? { ...t } : null;');
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);

function writeProjectFile(name, content) {
  const path = join(project, name);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, content);
  return path;
}

/** Opens a file as the explorer does: read here, handed to the editor store. */
async function openFile(path, content, remote = false, serverId) {
  await s.execute('window.__morvikTest.editorStore.getState().openFile(...arguments);', path, content, remote, ...(serverId ? [serverId] : []));
  await waitFor(async () => (await activeTab())?.filePath === path, { what: `the tab of ${path}` });
  await waitFor(() => present('.editor-container .monaco-editor .view-lines .view-line'), { timeout: 60000, what: 'the code editor' });
}

/** Presses keys one after the other on the focused element; an array is held together (a chord). */
async function keys(...parts) {
  const actions = [];
  for (const part of parts) {
    if (Array.isArray(part)) {
      for (const k of part) actions.push({ type: 'keyDown', value: k });
      for (const k of [...part].reverse()) actions.push({ type: 'keyUp', value: k });
    } else for (const k of [...part]) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  }
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

const HOME = '\uE011';

async function focusEditor() {
  await s.click('.editor-container .monaco-editor .view-lines');
  await waitFor(() => s.execute("return !!document.activeElement?.closest('.editor-container .monaco-editor');"), { what: 'the focus in the editor' });
  await keys([KEYS.Control, HOME]);
}

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('a local file: typing shows the dirty dot, Ctrl+S writes it byte for byte and asks the explorer to refresh', async () => {
  const original = 'Grüße aus Köln – € 😀\r\nzweite Zeile\r\n';
  const path = writeProjectFile('notiz.txt', original);
  await openFile(path, original);
  assert.equal(await present('.editor-tab-dot'), false);
  await focusEditor();
  // Typing and undoing back to the opened text: clean again.
  await keys('Hallo');
  await waitFor(() => present('.editor-tab.active .editor-tab-dot'), { what: 'the dirty dot' });
  await keys([KEYS.Control, 'z']);
  await waitFor(async () => !(await present('.editor-tab-dot')), { what: 'clean after undo' });
  assert.equal((await activeTab()).content, original);

  await keys('Hallo ');
  await waitFor(() => present('.editor-tab.active .editor-tab-dot'), { what: 'the dirty dot' });
  const edited = await activeTab();
  assert.equal(edited.content, `Hallo ${original}`);
  assert.equal(edited.isDirty, true);
  assert.equal(await present('[title="Speichern (Ctrl+S)"]'), true);

  const refreshesBefore = (await seen()).refreshes;
  await keys([KEYS.Control, 's']);
  await waitFor(async () => !(await present('.editor-tab-dot')), { what: 'the dot gone' });
  const saved = await activeTab();
  assert.deepEqual(readFileSync(path), Buffer.from(saved.content, 'utf8'));
  assert.equal(saved.content, `Hallo ${original}`);
  assert.equal(saved.originalContent, saved.content);
  assert.equal(await present('[title="Speichern (Ctrl+S)"]'), false);
  assert.equal((await seen()).refreshes, refreshesBefore + 1);
});

test('a save that fails (the folder replaced by a file) leaves the tab dirty and says so on the console', async () => {
  const path = writeProjectFile('weg/datei.js', 'let a = 1;\n');
  await openFile(path, 'let a = 1;\n');
  await focusEditor();
  await keys('x');
  await waitFor(() => present('.editor-tab.active .editor-tab-dot'), { what: 'the dirty dot' });
  rmSync(join(project, 'weg'), { recursive: true });
  writeFileSync(join(project, 'weg'), 'eine Datei statt des Ordners\n');
  const errorsBefore = (await seen()).errors.length;
  await s.click('[title="Speichern (Ctrl+S)"]');
  // Other parts of the page (the marketplace without a server) may log errors of their own meanwhile.
  const saveLines = async () => (await seen()).errors.slice(errorsBefore).filter((l) => /Speichern/.test(l));
  await waitFor(async () => (await saveLines()).length > 0, { what: 'the console line' });
  const [line] = await saveLines();
  assert.match(line, /^Fehler beim Speichern: /);
  const tab = await activeTab();
  assert.equal(tab.isDirty, true);
  assert.equal(tab.content, 'xlet a = 1;\n');
  assert.equal(await present('.editor-tab.active .editor-tab-dot'), true);
  assert.equal(readFileSync(join(project, 'weg'), 'utf8'), 'eine Datei statt des Ordners\n');
});

test('a remote tab saves through ssh_write_file to the server, byte for byte', async () => {
  const connected = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.sshManager.connect(arguments[0]).then(() => done('ok'), (e) => done(String(e)));`,
    SERVER(),
  );
  assert.equal(connected, 'ok');
  const remoteDir = join(home.base, 'auf dem Server');
  mkdirSync(remoteDir);
  const remotePath = join(remoteDir, "app's.py");
  const original = 'print("Grüße")  # 😀\n';
  writeFileSync(remotePath, original);
  await openFile(remotePath, original, true, 'srv1');
  await focusEditor();
  await keys('x = 1', KEYS.Enter);
  await waitFor(() => present('.editor-tab.active .editor-tab-dot'), { what: 'the dirty dot' });
  await keys([KEYS.Control, 's']);
  await waitFor(async () => !(await present('.editor-tab.active .editor-tab-dot')), { timeout: 30000, what: 'the remote save' });
  const tab = await activeTab();
  assert.equal(tab.isRemote, true);
  assert.equal(tab.serverId, 'srv1');
  assert.equal(tab.content, `x = 1\n${original}`);
  assert.deepEqual(readFileSync(remotePath), Buffer.from(tab.content, 'utf8'));
});

test('TypeScript and Python show the theme\'s token colours; two tabs', async () => {
  const ts = '// Zaehler\nconst wert: number = 42;\nexport function zaehle(): string {\n  return "ok";\n}\n';
  const py = '# Kommentar\ndef gruss():\n    return "hallo" + str(7)\n';
  const pyPath = writeProjectFile('gruss.py', py);
  const tsPath = writeProjectFile('src/zaehler.ts', ts);
  await openFile(pyPath, py);
  await waitFor(() => s.execute("return [...document.querySelectorAll('.editor-container .view-line span span')].some((e) => e.textContent === 'def');"), { what: 'python tokens' });
  const colour = (text) =>
    s.execute(
      `const e = [...document.querySelectorAll('.editor-container .view-line span span')].find((x) => x.textContent.replace(/\u00a0/g, ' ').trim() === arguments[0]);
       return e ? [getComputedStyle(e).color, getComputedStyle(e).fontStyle] : null;`,
      text,
    );
  const PURPLE = 'rgb(187, 154, 247)';
  const GREEN = 'rgb(158, 206, 106)';
  const ORANGE = 'rgb(255, 158, 100)';
  const COMMENT = ['rgb(86, 95, 137)', 'italic'];
  // The editor colours the lines a few at a time (later ones may still be
  // plain on a busy machine): each token is waited for.
  const shows = (text, [color, fontStyle], what) =>
    waitFor(async () => {
      const seen = await colour(text);
      return seen?.[0] === color && (fontStyle === undefined || seen[1] === fontStyle);
    }, { what });
  await shows('def', [PURPLE], 'the python keyword colour');
  await shows('# Kommentar', COMMENT, 'the python comment');
  await shows('"hallo"', [GREEN], 'the python string');
  await shows('7', [ORANGE], 'the python number');

  await openFile(tsPath, ts);
  await shows('const', [PURPLE], 'the typescript keyword colour');
  await shows('// Zaehler', COMMENT, 'the typescript comment');
  await shows('"ok"', [GREEN], 'the typescript string');
  await shows('42', [ORANGE], 'the typescript number');
  assert.equal(
    await s.execute("return getComputedStyle(document.querySelector('.editor-container .monaco-editor .monaco-editor-background')).backgroundColor;"),
    'rgb(26, 27, 38)',
  );
  await s.execute('const st = window.__morvikTest.editorStore.getState(); for (const t of st.tabs) if (!/gruss|zaehler/.test(t.fileName)) st.closeTab(t.id);');
  await waitFor(async () => (await tabs()).length === 2, { what: 'two tabs' });
  await shot('editor-1-two-tabs.png');
});

test('a selection of five characters shows no bar; a longer one does, and "Erklaeren" posts to the conversation, then auto-send', async () => {
  const tab = await activeTab();
  assert.equal(tab.fileName, 'zaehler.ts');
  const workspace = await s.execute('return window.__morvikTest.workspaceStore.getState().activeWorkspace?.name ?? null;');
  assert.ok(workspace, 'an active workspace');
  await focusEditor();
  await keys(KEYS.ArrowDown);
  await keys([KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight]);
  await sleep(300);
  assert.equal(await present('.editor-quick-actions'), false, 'five characters: no bar');
  await keys([KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight], [KEYS.Shift, KEYS.ArrowRight]);
  await waitFor(() => present('.editor-quick-actions'), { what: 'the quick-action bar' });
  assert.deepEqual(await s.execute("return [...document.querySelectorAll('.editor-quick-actions button')].map((b) => b.textContent);"), [
    'Erklaeren',
    'Bugs finden',
    'Refactoren',
    'Tests schreiben',
  ]);
  // 30 px below the top of the selection's start, at its left.
  const place = await s.execute(`
    const bar = document.querySelector('.editor-quick-actions').getBoundingClientRect();
    const line = [...document.querySelectorAll('.editor-container .view-line')].find((l) => l.textContent.replace(/\u00a0/g, ' ').startsWith('const wert'));
    const lines = document.querySelector('.editor-container .view-lines').getBoundingClientRect();
    const box = line.getBoundingClientRect();
    const container = document.querySelector('.editor-container').getBoundingClientRect();
    return { top: bar.top - box.top, left: bar.left - lines.left, barLeftInContainer: bar.left - container.left };`);
  assert.equal(Math.round(place.top), 30);
  assert.ok(place.barLeftInContainer > 0);
  await shot('editor-2-quick-actions.png');

  await s.click('.editor-quick-actions button:first-child');
  const message = 'Erklaere diesen Code:\n```\nconst wert\n```';
  assert.equal(await present('.editor-quick-actions'), false);
  const posted = await s.execute('return window.__morvikTest.chatStore.getState().messages[arguments[0]].at(-1);', workspace);
  assert.equal(posted.role, 'user');
  assert.equal(posted.content, message);
  await waitFor(async () => (await seen()).autoSend.length === 1, { what: 'morvik:auto-send' });
  assert.deepEqual((await seen()).autoSend, [{ message }]);
});

test('after switching tabs the diff view compares against the content the tab had when it became active', async () => {
  await focusEditor();
  await keys('// erste Aenderung', KEYS.Enter);
  await waitFor(async () => (await activeTab()).isDirty, { what: 'the edit' });
  await s.click('.editor-tab:not(.active)');
  await waitFor(async () => (await activeTab()).fileName === 'gruss.py', { what: 'the other tab' });
  await s.click('.editor-tab:not(.active)');
  await waitFor(async () => (await activeTab()).fileName === 'zaehler.ts', { what: 'back' });
  await waitFor(() => present('.editor-container .monaco-editor .view-lines .view-line'), { what: 'the new editor' });
  await focusEditor();
  await keys('// zweite Aenderung', KEYS.Enter);
  await waitFor(async () => (await activeTab()).content.startsWith('// zweite'), { what: 'the second edit' });

  await s.click('[title="Diff anzeigen"]');
  await waitFor(() => present('.editor-container .monaco-diff-editor .editor.modified .view-line'), { timeout: 60000, what: 'the diff editor' });
  const side = (which) =>
    s.execute(`return [...document.querySelectorAll('.editor-container .monaco-diff-editor .editor.${which} .view-line')]
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((l) => l.textContent.replace(/\\u00a0/g, ' '));`);
  await waitFor(async () => (await side('original'))[0] === '// erste Aenderung', { what: 'the baseline on the left' });
  assert.equal((await side('modified'))[0], '// zweite Aenderung');
  const saved = readFileSync(join(project, 'src', 'zaehler.ts'), 'utf8');
  assert.ok(!saved.includes('Aenderung'), 'the file on disk was never the baseline');
  await waitFor(() => present('.editor-container .monaco-diff-editor .line-insert, .editor-container .monaco-diff-editor .char-insert'), { what: 'the change marks' });
  await shot('editor-3-diff.png');

  // Edits in the diff view stay there.
  const before = (await activeTab()).content;
  await s.click('.editor-container .monaco-diff-editor .editor.modified .view-lines');
  await keys('ZZ');
  await sleep(300);
  assert.equal((await activeTab()).content, before);

  // Another tab turns diff mode off.
  await s.click('.editor-tab:not(.active)');
  await waitFor(() => present('.editor-container .monaco-editor .view-lines .view-line'), { what: 'the code editor' });
  assert.equal(await present('.editor-container .monaco-diff-editor'), false);
});

test('the editor, its styles and its workers come from app://localhost, in the panel\'s own chunk', async () => {
  // The TypeScript worker answers: a type error gets its mark.
  await openFile(writeProjectFile('fehler.ts', 'const zahl: number = "kein";\n'), 'const zahl: number = "kein";\n');
  await waitFor(() => present('.editor-container .squiggly-error'), { timeout: 60000, what: 'the type error from the TypeScript worker' });

  const { workers } = await seen();
  const names = workers.map((u) => new URL(u).pathname.split('/').pop().replace(/-[\w-]{8}\.js$/, ''));
  assert.ok(names.includes('editor.worker'), `the editor worker: ${names}`);
  assert.ok(names.includes('ts.worker'), `the TypeScript worker: ${names}`);
  for (const u of workers) assert.match(u, /^app:\/\/localhost\/assets\//);

  const files = await documentFiles();
  for (const u of files) assert.match(u, /^app:\/\/localhost\//);
  const resources = await s.execute("return performance.getEntriesByType('resource').map((e) => e.name);");
  for (const u of resources) assert.match(u, /^app:\/\/localhost\//);
  const sheets = await s.execute('return [...document.styleSheets].map((x) => x.href).filter(Boolean);');
  for (const u of sheets) assert.match(u, /^app:\/\/localhost\//);

  // The editor's code and styles arrived with the panel, not with the first screen.
  const isEditor = (u) => /\/(EditorPanel|monacoEditor)-/.test(u);
  assert.deepEqual(firstScreenFiles.filter(isEditor), []);
  assert.ok(files.some((u) => /\/monacoEditor-[\w-]+\.css$/.test(u)), 'the editor styles');
  assert.ok(files.some((u) => /\/monacoEditor-[\w-]+\.js$/.test(u)), 'the editor chunk');
});

const openModels = () =>
  s.executeAsync('const done = arguments[0]; window.__morvikTest.codeEditor().then((m) => done(m.openModels()), (e) => done(String(e)));');
const isTsWorker = (u) => /\/ts\.worker-[\w-]+\.js$/.test(u);
const closeAllTabs = async () => {
  await s.execute('const st = window.__morvikTest.editorStore.getState(); for (const t of st.tabs) st.closeTab(t.id);');
  await waitFor(async () => (await tabs()).length === 0, { what: 'no tab' });
};

test('closed tabs and diff views leave no model, and the TypeScript worker ends with the last TypeScript tab', async () => {
  await closeAllTabs();
  const text = 'export const eins: number = 1;\n';
  for (const name of ['eins.ts', 'zwei.ts', 'drei.txt']) await openFile(writeProjectFile(name, text), text);
  await waitFor(async () => (await seen()).workers.some(isTsWorker), { timeout: 60000, what: 'the TypeScript worker' });
  // Only the shown tab has a model: the others' models went when their editors did.
  assert.deepEqual(await openModels(), [{ language: 'plaintext', languageServices: true }]);
  const endedBefore = (await seen()).ended.filter(isTsWorker).length;

  await openFile(join(project, 'eins.ts'), text);
  assert.deepEqual(await openModels(), [{ language: 'typescript', languageServices: true }]);
  // The diff view's two models go with it too.
  await s.click('[title="Diff anzeigen"]');
  await waitFor(() => present('.editor-container .monaco-diff-editor .editor.modified .view-line'), { timeout: 60000, what: 'the diff editor' });
  assert.equal((await openModels()).length, 2);
  await closeAllTabs();
  await waitFor(async () => (await openModels()).length === 0, { what: 'no model left' });
  await waitFor(async () => (await seen()).ended.filter(isTsWorker).length > endedBefore, { what: 'the TypeScript worker ended' });
});

test('a TypeScript file of more than 300,000 lines opens as TypeScript without the TypeScript worker', async () => {
  await closeAllTabs();
  const big = 'let a = 1;\n'.repeat(300_001);
  const { workers: before } = await seen();
  await openFile(writeProjectFile('gross.ts', big), big);
  assert.deepEqual(await openModels(), [{ language: 'typescript', languageServices: false }]);
  // Typing goes on as usual; the worker is neither started nor handed the text.
  await focusEditor();
  await keys('x');
  await waitFor(async () => (await activeTab())?.isDirty === true, { what: 'the edit' });
  const { workers, errors } = await seen();
  assert.deepEqual(workers.slice(before.length).filter(isTsWorker), []);
  assert.deepEqual(errors.filter((e) => /source file|worker/i.test(e)), []);
  await closeAllTabs();
  await waitFor(async () => (await openModels()).length === 0, { what: 'no model left' });
});
