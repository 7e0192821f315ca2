// The chat panel in the real window: a workspace opened against the fake of
// the maker's server (policy) and the fakes of the Anthropic API and the local
// model server; typed messages streamed into the chat and stored on disk, the
// not-configured answer, Escape stopping a held stream, an image through the
// file picker, a stored cost line, auto-scroll, and the chat back after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, waitForStartupMessage } from './harness.mjs';

let display, home, s, maker, anthropic, ollama, env;

const workspaceRecord = (name, primary, mode) => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  projects: [],
  ki: { primary, provider_config: { [primary]: { model: '', mode } } },
  telegram: { enabled: false, bot: null, notifications: [] },
});

function writeWorkspace(record, chat) {
  const dir = join(home.home, '.morvik', 'workspaces', record.name);
  mkdirSync(join(dir, 'chats'), { recursive: true });
  writeFileSync(join(dir, 'workspace.json'), JSON.stringify(record, null, 2));
  if (chat) writeFileSync(join(dir, 'chats', 'current.json'), JSON.stringify(chat, null, 2));
}

const chatFile = (name) => join(home.home, '.morvik', 'workspaces', name, 'chats', 'current.json');
const readChat = (name) => (existsSync(chatFile(name)) ? JSON.parse(readFileSync(chatFile(name), 'utf8')) : null);

async function open(name) {
  await waitFor(async () => s.execute(`return !!document.querySelector('[data-workspace="${name}"]')`), { what: `${name} in the sidebar` });
  await s.click(`[data-workspace="${name}"]`);
  await waitFor(async () => (await s.execute(`return document.querySelector('.chat-header-title')?.textContent`)) === name, {
    what: `${name} open`,
  });
}

async function typeAndEnter(text) {
  const el = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.cmd('POST', `/element/${el}/value`, { text: `${text}\uE007` });
}

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(300);
  await s.screenshot(join(ARTIFACTS, name));
}

const messagesShown = () =>
  s.execute(`return [...document.querySelectorAll('[data-testid=chat-message]')].map(m => [m.className, (m.querySelector('.message-content') || m.querySelector('pre')).innerText.trim()])`);

async function start() {
  const since = Date.now();
  s = await startSession(APP, { display: display.display, env });
  await waitFor(async () => s.execute('return !!window.__morvikTest && !!document.querySelector("[data-testid=chat-panel]")'), {
    what: 'chat panel',
  });
  await waitForStartupMessage(s, since);
}

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker');
  anthropic = await startFake('anthropic');
  ollama = await startFake('ollama');
  home = makeHome('chat');
  mkdirSync(join(home.home, '.morvik'), { recursive: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [
        { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e', selectedModel: 'claude-sonnet-4-5', isConnected: true },
        { providerId: 'ollama', authMethod: 'local', selectedModel: 'llama3.3:70b', isConnected: true },
      ],
      wizardCompleted: true,
    }),
  );
  writeWorkspace(workspaceRecord('Web', 'claude', 'chat'));
  writeWorkspace(workspaceRecord('Lokal', 'ollama', 'chat'));
  writeWorkspace(workspaceRecord('Agent', 'claude', 'agent'));
  writeWorkspace(workspaceRecord('Ohne', 'gemini', 'chat'));
  writeWorkspace(workspaceRecord('Kosten', 'claude', 'chat'), [
    { id: 'u1', role: 'user', content: 'Was kostet das?', timestamp: 1 },
    {
      id: 'a1', role: 'assistant', content: 'So viel.', timestamp: 2, provider: 'claude',
      cost: 0.01234, usage: { inputTokens: 1234, outputTokens: 567 },
    },
    {
      id: 'a2', role: 'assistant', timestamp: 3, provider: 'claude',
      content: 'Siehe /home/ich/app/main.ts:\n\n```ts\nconst a = 1;\nfunction f() {\n  return a;\n}\nexport { f };\nf();\n```\n\n<b>kein HTML</b>',
      toolCalls: [
        { id: 't1', name: 'write_file', input: { path: 'a.ts', content: 'x' }, inputPreview: 'a.ts', status: 'done', output: 'geschrieben', startedAt: 1, completedAt: 2 },
        { id: 't2', name: 'custom_deploy_check', input: {}, inputPreview: 'prod', status: 'error', output: 'kaputt', isError: true, startedAt: 1, completedAt: 2 },
      ],
    },
  ]);
  writeWorkspace(
    workspaceRecord('Lang', 'claude', 'chat'),
    Array.from({ length: 5000 }, (_, i) => ({
      id: `l${i}`,
      role: i % 2 ? 'assistant' : 'user',
      content: `Nachricht ${i}${i % 7 === 0 ? '\n\n' + 'etwas mehr Text '.repeat(30) : ''}`,
      timestamp: i + 1,
    })),
  );
  env = {
    ...home.env,
    MORVIK_SERVER_BASE_URL: maker.url,
    MORVIK_ANTHROPIC_BASE_URL: anthropic.url,
    MORVIK_OLLAMA_BASE_URL: ollama.url,
  };
  await start();
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('opening a workspace caches the policy; a typed message streams the answer, which is stored', async () => {
  await open('Web');
  const cache = join(home.home, '.morvik', 'herz_cache.json');
  await waitFor(() => existsSync(cache), { what: 'herz_cache.json' });
  await anthropic.reset();
  await anthropic.script([{ text: ['Hallo ', 'aus ', 'dem ', 'Fake.'], delayMs: 30 }]);
  await typeAndEnter('Sag Hallo');
  await waitFor(async () => JSON.stringify(await messagesShown()).includes('Hallo aus dem Fake.'), { what: 'streamed answer' });
  assert.deepEqual(await messagesShown(), [
    ['chat-message user', 'Sag Hallo'],
    ['chat-message assistant', 'Hallo aus dem Fake.'],
  ]);
  const [request] = await anthropic.requests();
  const system = typeof request.body.system === 'string' ? request.body.system : JSON.stringify(request.body.system);
  assert.match(system, /GG_001 - Schutz des Besitzers:/, 'the policy text opens the system prompt');
  assert.equal(request.body.messages.at(-1).content, 'Sag Hallo');
  await waitFor(() => readChat('Web')?.length === 2, { timeout: 5000, what: 'chats/current.json with both messages' });
  const stored = readChat('Web');
  assert.deepEqual(stored.map((m) => [m.role, m.content]), [
    ['user', 'Sag Hallo'],
    ['assistant', 'Hallo aus dem Fake.'],
  ]);
  await shot('chat-streamed.png');
});

test('an agent run writes a file through a tool call; cards, activity and the stored chat follow, the password masked', async () => {
  await open('Agent');
  const target = join(home.home, 'proj', 'hallo.txt');
  await anthropic.reset();
  await anthropic.script([
    {
      text: ['Ich schreibe ', 'die Datei.'],
      toolCalls: [
        { id: 'toolu_w', name: 'write_file', input: { path: target, content: 'Hallo Datei\n' } },
        { id: 'toolu_c', name: 'manage_certificate', input: { operation: 'import', pfx_path: '/tmp/x.pfx', pfx_password: 'GeheimesPasswort' } },
      ],
    },
    { text: ['Fertig.'], delayMs: 400 },
  ]);
  // Records every value the activity badge shows while the run goes.
  await s.execute(`window.__badges = [];
    new MutationObserver(() => {
      const b = document.querySelector('[data-tab=activity] .tab-badge');
      window.__badges.push(b ? b.textContent : null);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await typeAndEnter('Schreib hallo.txt');
  await waitFor(async () => (await s.execute('return window.__morvikTest.chatStore.getState().isStreaming')) === false && JSON.stringify(await messagesShown()).includes('Fertig.'), {
    timeout: 20000,
    what: 'agent run finished',
  });
  assert.equal(readFileSync(target, 'utf8'), 'Hallo Datei\n');
  const shown = await messagesShown();
  assert.equal(shown.length, 3);
  assert.match(shown[1][1], /^Ich schreibe die Datei\.\n\nFertig\.\n2 Tool-Aufrufe · 1 Fehler/);
  // The refused certificate call is a failed tool: its text becomes a diagnostic and the notice follows.
  assert.equal(shown[2][0], 'chat-message system');
  assert.match(shown[2][1], /^Build-Fehler erkannt \(1\): output:0 — BLOCKIERT/);
  // A notice of the refused call may lie over the group for its few seconds: the click is made in the page.
  await s.execute('document.querySelector(".tool-calls-group-header").click()');
  await waitFor(async () => s.execute('return document.querySelectorAll(".tool-call-block").length === 2'), { what: 'cards' });
  assert.equal(await s.execute('return document.querySelector(".tool-call-block").className'), 'tool-call-block done');
  const badges = await s.execute('return window.__badges');
  assert.ok(badges.includes('1') || badges.includes('2'), `the activity badge counted running tools (${JSON.stringify(badges.filter(Boolean))})`);
  assert.equal(await s.execute('return document.querySelector("[data-tab=activity] .tab-badge")'), null);
  await s.click('[data-tab=activity]');
  await waitFor(async () => s.execute('return document.querySelectorAll(".activity-entry").length === 2'), { what: 'activity rows' });
  const rows = await s.execute('return [...document.querySelectorAll(".activity-entry")].map(e => [e.dataset.status, e.querySelector(".activity-title").textContent])');
  assert.deepEqual(rows.map((r) => r[1].split(':')[0]), ['manage_certificate', 'write_file']);
  assert.equal(rows[1][0], 'completed');
  const requests = await anthropic.requests();
  assert.match(JSON.stringify(requests[0].body.system), /GG_001 - Schutz des Besitzers:/);
  await waitFor(() => (readChat('Agent') ?? []).length === 3, { timeout: 5000, what: 'agent chat stored' });
  const raw = readFileSync(chatFile('Agent'), 'utf8');
  assert.ok(!raw.includes('GeheimesPasswort'), 'the password never reaches the chat file');
  const stored = JSON.parse(raw);
  assert.deepEqual(stored[1].toolCalls.map((t) => [t.id, t.name, t.status]), [
    ['toolu_w', 'write_file', 'done'],
    ['toolu_c', 'manage_certificate', stored[1].toolCalls[1].status],
  ]);
  assert.equal(stored[1].toolCalls[1].input.pfx_password, '********');
  assert.ok(stored[1].toolCalls[0].completedAt >= stored[1].toolCalls[0].startedAt);
  await shot('chat-agent-run.png');
  await s.click('[data-tab=terminal]');
});

test('the plain route answers from the local model server', async () => {
  await open('Lokal');
  await ollama.script([{ text: ['Lokal ', 'geantwortet.'] }]);
  await typeAndEnter('Hallo lokal');
  await waitFor(async () => JSON.stringify(await messagesShown()).includes('Lokal geantwortet.'), { what: 'local answer' });
  const chats = (await ollama.requests()).filter((r) => r.path === '/api/chat');
  // Recalled memory (the agent run above left entries) may stand in front of the text.
  assert.match(chats.at(-1).body.messages.at(-1).content, /(^|\n\n---\n\n)Hallo lokal$/);
});

test('a workspace without a connection answers with the not-configured text', async () => {
  await open('Ohne');
  assert.equal(await s.text('.connection-badge'), 'KI nicht konfiguriert');
  await typeAndEnter('Hallo?');
  await waitFor(async () => (await messagesShown()).length === 2, { what: 'answer' });
  assert.deepEqual((await messagesShown())[1], [
    'chat-message assistant',
    'Gemini ist nicht konfiguriert. Oeffne die Einstellungen (Zahnrad-Icon) um den Provider einzurichten.',
  ]);
});

test('Escape stops a held stream; the streamed text stays', async () => {
  await open('Web');
  await anthropic.reset();
  await anthropic.script([{ text: ['Halb '], hold: true }]);
  await typeAndEnter('Erzaehl lange');
  await waitFor(async () => JSON.stringify(await messagesShown()).includes('Halb'), { what: 'held text' });
  assert.equal(await s.execute('return window.__morvikTest.chatStore.getState().isStreaming'), true);
  assert.equal(await s.execute('return document.querySelector(".send-btn").className'), 'send-btn abort-btn');
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await waitFor(async () => (await s.execute('return window.__morvikTest.chatStore.getState().isStreaming')) === false, {
    what: 'streaming stopped',
  });
  const shown = await messagesShown();
  assert.equal(shown.at(-1)[1], 'Halb');
});

test('an image picked through the file picker becomes a thumbnail', async () => {
  const png = join(home.home, 'bild.png');
  writeFileSync(
    png,
    Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'),
  );
  const input = await s.find('[data-testid=file-picker]');
  await s.cmd('POST', `/element/${input}/value`, { text: png });
  await waitFor(async () => s.execute('return document.querySelectorAll(".chat-image-thumb").length === 1'), { what: 'thumbnail' });
  assert.equal(await s.text('.chat-image-hint'), '1 Bild(er) angehaengt');
  assert.match(await s.execute('return document.querySelector(".chat-image-thumb").src'), /^data:image\/png;base64,iVBOR/);
  await shot('chat-image-thumb.png');
  await s.click('.chat-image-remove');
});

test('a stored message with cost shows its cost line', async () => {
  await open('Kosten');
  await waitFor(async () => s.execute('return !!document.querySelector(".message-meta")'), { what: 'cost line' });
  // The token counts follow the web view's locale (digit grouping where it has one).
  const text = await s.execute('return document.querySelector(".message-meta").textContent');
  assert.match(text, /^\$0\.0123 · 1[.,]?234 in \/ 567 out$/);
});

test('a stored answer renders highlighted code with line numbers, a path link, tool calls and raw HTML as text', async () => {
  await open('Kosten');
  await waitFor(async () => s.execute('return !!document.querySelector(".code-block")'), { what: 'code block' });
  const look = await s.execute(`
    const kw = document.querySelector('.code-block .token.keyword');
    return {
      keyword: kw && getComputedStyle(kw).color,
      numbers: document.querySelectorAll('.code-block .linenumber').length,
      link: document.querySelector('.file-path-link')?.dataset.filepath,
      html: document.querySelector('.message-text b') === null && document.body.innerText.includes('<b>kein HTML</b>'),
      group: document.querySelector('.tool-calls-group-text')?.textContent,
    };`);
  assert.deepEqual(look, {
    keyword: 'rgb(198, 120, 221)',
    numbers: 6,
    link: '/home/ich/app/main.ts',
    html: true,
    group: '2 Tool-Aufrufe · 1 Fehler',
  });
  await s.click('.tool-calls-group-header');
  await waitFor(async () => s.execute('return document.querySelectorAll(".tool-call-block").length === 2'), { what: 'cards' });
  assert.equal(await s.execute('return document.querySelectorAll(".tool-call-name")[1].textContent'), 'deploy_check');
  await s.click('.tool-call-block.error .tool-call-header');
  await shot('chat-rendering.png');
});

test('auto-scroll stops after the user scrolls up 200 px', async (t) => {
  await open('Kosten');
  await s.execute(`
    const t = window.__morvikTest;
    const list = Array.from({length: 80}, (_, i) => ({id: 'x' + i, role: i % 2 ? 'assistant' : 'user', content: 'Zeile ' + i + '\\n\\n' + 'text '.repeat(40), timestamp: i}));
    t.chatStore.getState().setMessages('Kosten', list);`);
  await sleep(300);
  await s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); l.scrollTop = l.scrollHeight;`);
  await s.execute('window.__morvikTest.chatStore.getState().setStreaming(true)');
  // the next test sends a message: a failed check here must not leave the chat streaming
  t.after(() => s.execute('window.__morvikTest.chatStore.getState().setStreaming(false)'));
  await sleep(1200);
  const bottom = await s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); return l.scrollHeight - l.scrollTop - l.clientHeight;`);
  assert.ok(bottom < 150, `near the end while streaming (${bottom})`);
  await s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); l.scrollTop = l.scrollTop - 200; l.dispatchEvent(new Event('scroll'));`);
  // What the user sees at the top of the view: the first message reaching into it and how far
  // above the view's top it begins. (The scroll offset itself moves while messages above the view
  // are measured, which keeps what is shown in place.)
  const topOfView = () =>
    s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); const top = l.getBoundingClientRect().top;
      const slot = [...l.querySelectorAll('.chat-message-slot')].find((e) => e.getBoundingClientRect().bottom > top + 1);
      return slot ? [slot.dataset.index, Math.round(slot.getBoundingClientRect().top - top)] : null;`);
  await sleep(500);
  const held = await topOfView();
  await s.execute(`const t = window.__morvikTest; const list = t.chatStore.getState().messages.Kosten; t.chatStore.getState().updateStreamingMessage('Kosten', 'x79', list[79].content + '\\n\\nmehr '.repeat(30));`);
  await sleep(1500);
  assert.deepEqual(await topOfView(), held, 'the view stays where the user put it');
  const away = await s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); return l.scrollHeight - l.scrollTop - l.clientHeight;`);
  assert.ok(away > 200, `the view did not follow the streamed text (${away})`);
  await s.execute('window.__morvikTest.chatStore.getState().setStreaming(false)');
});

test('a conversation of 5,000 messages scrolls to the top and back; a sent message lands at its end', async () => {
  const drawn = () =>
    s.execute(`return [...document.querySelectorAll('[data-testid=chat-message]')].map(m => (m.querySelector('.message-content') || m.querySelector('pre')).innerText.trim().split('\\n')[0])`);
  const fromEnd = () => s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); return l.scrollHeight - l.scrollTop - l.clientHeight;`);
  const scrollTo = (top) => s.execute(`const l = document.querySelector('[data-testid=chat-messages]'); l.scrollTop = ${top}; l.dispatchEvent(new Event('scroll'));`);
  await open('Lang');
  await waitFor(async () => (await drawn()).at(-1) === 'Nachricht 4999' && (await fromEnd()) < 150, { timeout: 30000, what: 'the end of the long chat in view' });
  const atEnd = await drawn();
  assert.ok(atEnd.length < 100, `only the messages in view are drawn (${atEnd.length})`);

  // To the top: the first messages, in order.
  await waitFor(
    async () => {
      await scrollTo(0);
      return (await drawn())[0] === 'Nachricht 0';
    },
    { timeout: 30000, what: 'the first message drawn' },
  );
  const top = await drawn();
  assert.deepEqual(top.slice(0, 4), ['Nachricht 0', 'Nachricht 1', 'Nachricht 2', 'Nachricht 3']);
  assert.equal(await s.execute(`return document.querySelector('[data-testid=chat-messages]').scrollTop`), 0);

  // And back to the end.
  await waitFor(
    async () => {
      await scrollTo('l.scrollHeight');
      return (await drawn()).at(-1) === 'Nachricht 4999' && (await fromEnd()) < 150;
    },
    { timeout: 30000, what: 'back at the end' },
  );

  await anthropic.reset();
  await anthropic.script([{ text: ['Antwort ', 'am Ende.'] }]);
  await typeAndEnter('Neue Frage am Ende');
  await waitFor(async () => (await drawn()).at(-1) === 'Antwort am Ende.', { timeout: 30000, what: 'the answer at the end' }).catch(async (err) => {
    const stored = await s.execute(`return (window.__morvikTest.chatStore.getState().messages.Lang ?? []).slice(-3).map((m) => m.role + ': ' + m.content.slice(0, 40))`);
    console.log('drawn at the end:', (await drawn()).slice(-3), 'from the end:', await fromEnd(), 'in the store:', stored);
    throw err;
  });
  assert.deepEqual((await drawn()).slice(-3), ['Nachricht 4999', 'Neue Frage am Ende', 'Antwort am Ende.']);
  await waitFor(async () => (await fromEnd()) < 150, { what: 'the view follows the new messages' });
  await waitFor(() => readChat('Lang')?.length === 5002, { timeout: 30000, what: 'the stored chat with both new messages' });
  assert.deepEqual(readChat('Lang').slice(-2).map((m) => m.content), ['Neue Frage am Ende', 'Antwort am Ende.']);
});

test('after a restart the chat is back', async () => {
  await s.close();
  await start();
  await open('Web');
  await waitFor(async () => (await messagesShown()).length >= 2, { what: 'chat loaded' });
  const shown = await messagesShown();
  assert.deepEqual(shown.slice(0, 2), [
    ['chat-message user', 'Sag Hallo'],
    ['chat-message assistant', 'Hallo aus dem Fake.'],
  ]);
});
