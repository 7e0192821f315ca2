// Chat archive, file intake and a direct command in the real window (test
// build, temporary HOME): a chat of three messages archived, opened again from
// "Chat-Verlauf" and an entry deleted, with the files on disk checked; files
// picked through the file picker and dropped through the test-only command
// that sends the window's "drag-drop" event; "/run wechsle zu Workspace X".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, TEST_APP, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, waitForStartupMessage } from './harness.mjs';

let display, home, s;

const record = (name) => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  projects: [],
  ki: { primary: 'gemini', provider_config: { gemini: { model: '', mode: 'chat' } } },
  telegram: { enabled: false, bot: null, notifications: [] },
});
const wsDir = (name) => join(home.home, '.morvik', 'workspaces', name);
const chatsDir = (name) => join(wsDir(name), 'chats');
const archiveDir = (name) => join(chatsDir(name), 'archive');
const archiveFiles = (name) => (existsSync(archiveDir(name)) ? readdirSync(archiveDir(name)).sort() : []);
const currentChat = (name) => {
  const file = join(chatsDir(name), 'current.json');
  if (!existsSync(file)) return null;
  const data = JSON.parse(readFileSync(file, 'utf8'));
  return Array.isArray(data) ? data : data.messages;
};
const THREE = [
  { id: 'u1', role: 'user', content: 'Erste Frage', timestamp: 1 },
  { id: 'a1', role: 'assistant', content: 'Erste Antwort', timestamp: 2, provider: 'gemini' },
  { id: 'u2', role: 'user', content: 'Zweite Frage', timestamp: 3 },
];

function writeWorkspace(name, chat) {
  mkdirSync(chatsDir(name), { recursive: true });
  writeFileSync(join(wsDir(name), 'workspace.json'), JSON.stringify(record(name), null, 2));
  if (chat) writeFileSync(join(chatsDir(name), 'current.json'), JSON.stringify(chat, null, 2));
}

/** A one-page PDF with one line of text. */
function pdfWith(text) {
  const ops = `BT /F1 12 Tf 50 700 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

async function open(name) {
  await waitFor(async () => s.execute(`return !!document.querySelector('[data-workspace="${name}"]')`), { what: `${name} in the sidebar` });
  await s.click(`[data-workspace="${name}"]`);
  await waitFor(async () => (await s.execute(`return document.querySelector('.chat-header-title')?.textContent`)) === name, {
    what: `${name} open`,
  });
}

const shownMessages = () => s.execute(`return [...document.querySelectorAll('[data-testid=chat-message]')].length`);
const historyTitles = () => s.execute(`return [...document.querySelectorAll('.chat-history-item-title')].map(e => e.textContent)`);

/** The history menu closes by itself after its action has finished (a click on its button before then would toggle it). */
const historyClosed = () =>
  waitFor(async () => !(await s.execute('return !!document.querySelector(".chat-history-dropdown")')), { what: 'the history menu closed' });

async function openHistory() {
  await s.click('button[title="Chat-Verlauf"]');
  await waitFor(async () => s.execute('return !!document.querySelector(".chat-history-dropdown")'), { what: 'Chat-Verlauf' });
}

async function typeAndEnter(text) {
  const el = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.cmd('POST', `/element/${el}/value`, { text: `${text}\uE007` });
}

before(async () => {
  display = await startDisplay();
  home = makeHome('chatcommands', { firstRunDone: true });
  writeWorkspace('Archiv', THREE);
  writeWorkspace('Ziel');
  writeFileSync(
    join(home.home, 'a.png'),
    Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'),
  );
  writeFileSync(join(home.home, 'notes.md'), '# Notizen\n\nEine Zeile.\n');
  writeFileSync(join(home.home, 'report.pdf'), pdfWith('Quartalsbericht'));
  const since = Date.now();
  s = await startSession(TEST_APP, { display: display.display, env: home.env });
  await waitFor(async () => s.execute('return !!document.querySelector("[data-testid=chat-panel]")'), { what: 'chat panel' });
  await waitForStartupMessage(s, since);
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('archive a chat of three messages, open it again from Chat-Verlauf, delete an entry', async () => {
  await open('Archiv');
  await waitFor(async () => (await shownMessages()) === 3, { what: 'three messages' });
  await openHistory();
  await s.click('.chat-history-new');
  await waitFor(async () => (await shownMessages()) === 0, { what: 'empty chat' });
  await waitFor(() => archiveFiles('Archiv').length === 2, { what: 'archive files' });
  await historyClosed();
  assert.equal(currentChat('Archiv'), null);
  const [id] = archiveFiles('Archiv')[0].split('.');

  await openHistory();
  await waitFor(async () => (await historyTitles()).length === 1, { what: 'one entry' });
  assert.deepEqual(await historyTitles(), ['Erste Frage']);
  await s.click('.chat-history-item');
  await waitFor(async () => (await shownMessages()) === 3, { what: 'the archived chat back' });
  await waitFor(() => archiveFiles('Archiv').length === 0, { what: 'entry gone from disk' });
  assert.deepEqual(
    currentChat('Archiv').map((m) => m.content),
    THREE.map((m) => m.content),
  );
  await historyClosed();

  await openHistory();
  await waitFor(async () => (await historyTitles()).length === 0, { what: 'empty list' });
  await s.click('.chat-history-new');
  await waitFor(() => archiveFiles('Archiv').length === 2, { what: 'archived again' });
  await historyClosed();
  await openHistory();
  await waitFor(async () => (await historyTitles()).length === 1, { what: 'entry listed' });
  await s.click('.chat-history-item-delete');
  await waitFor(async () => (await historyTitles()).length === 0, { what: 'entry deleted' });
  await waitFor(() => archiveFiles('Archiv').length === 0, { what: 'files deleted' });
  assert.ok(id);
  await s.click('.chat-history-header button[title="Schliessen"]');
});

const attachmentState = () =>
  s.execute(`return {
    images: document.querySelectorAll('.chat-image-thumb').length,
    chips: [...document.querySelectorAll('.chat-pending-file')].map(c => c.textContent.trim()),
  }`);

/** Removes the pending chips and images one at a time, as a user would. */
async function clearPending() {
  await waitFor(
    async () => {
      await s.execute(`document.querySelector('.chat-pending-file .file-remove, .chat-image-remove')?.click()`);
      const state = await attachmentState();
      return state.chips.length === 0 && state.images === 0;
    },
    { what: 'pending files removed' },
  );
}

test('files picked through the file picker: one image and two chips in order', async () => {
  const input = await s.find('[data-testid=file-picker]');
  const paths = ['a.png', 'notes.md', 'report.pdf'].map((n) => join(home.home, n));
  await s.cmd('POST', `/element/${input}/value`, { text: paths.join('\n') });
  await waitFor(async () => (await attachmentState()).chips.length === 2, { what: 'two chips', timeout: 20000 });
  const state = await attachmentState();
  assert.equal(state.images, 1);
  assert.match(state.chips[0], /notes\.md/);
  assert.match(state.chips[1], /report\.pdf/);
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(300);
  await s.screenshot(join(ARTIFACTS, 'chat-input-chips.png'));
  // Sent, the chips' texts join the message: the PDF's text was extracted in the web view.
  await typeAndEnter('Bitte lesen');
  await waitFor(async () => (await attachmentState()).chips.length === 0, { what: 'chips sent' });
  const sent = await s.execute(
    `return [...document.querySelectorAll('[data-testid=chat-message].user')].map(m => m.textContent).at(-1)`,
  );
  assert.match(sent, /Bitte lesen/);
  assert.match(sent, /notes\.md \(MD, 0\.0 KB\)/);
  assert.match(sent, /Quartalsbericht/);
  await clearPending();
});

test('files dropped on the window: one image and two chips, the input focused', async () => {
  await s.execute(`document.activeElement?.blur()`);
  const paths = ['a.png', 'notes.md', 'report.pdf'].map((n) => join(home.home, n));
  const answer = await s.invoke('test_emit_drag_drop', { paths });
  assert.equal(answer.ok, true, answer.error);
  await waitFor(async () => (await attachmentState()).chips.length === 2, { what: 'two dropped chips', timeout: 20000 });
  const state = await attachmentState();
  assert.equal(state.images, 1);
  assert.match(state.chips[0], /notes\.md/);
  assert.match(state.chips[1], /report\.pdf/);
  assert.equal(await s.execute('return document.activeElement === document.querySelector(".chat-input-row textarea")'), true);
  await clearPending();
});

test('"/run wechsle zu Workspace Ziel" switches the workspace', async () => {
  await typeAndEnter('/run wechsle zu Workspace Ziel');
  await waitFor(async () => (await s.execute(`return document.querySelector('.chat-header-title')?.textContent`)) === 'Ziel', {
    what: 'workspace Ziel active',
  });
  await open('Archiv');
  await waitFor(
    async () =>
      (await s.execute(`return [...document.querySelectorAll('[data-testid=chat-message]')].map(m => m.textContent).join('|')`)).includes(
        'Command ausgefuehrt: Workspace gewechselt zu: Ziel',
      ),
    { what: 'the command result in the chat' },
  );
});
