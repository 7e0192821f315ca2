// The start-up check in the real window: a few seconds after start the chat of
// "Allgemein" shows the start-up message with the maker's fake online (and its
// latency) and the model server's fake with its models; the message is stored
// with the chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s, maker, ollama;

const HEADLINE = 'Morvik Desktop gestartet — Workspace: Allgemein';
const chatFile = () => join(home.home, '.morvik', 'workspaces', 'Allgemein', 'chats', 'current.json');
const shownSystemMessages = () =>
  s.execute(`return [...document.querySelectorAll('[data-testid=chat-message].system')].map((m) => m.innerText.trim());`);

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker');
  ollama = await startFake('ollama', ['--allow-origin', 'morvik://localhost']);
  home = makeHome('startupcheck', { firstRunDone: true });
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url, MORVIK_OLLAMA_BASE_URL: ollama.url },
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('after start the chat of Allgemein shows the start-up message with the server online and the local models', async () => {
  await waitFor(async () => (await s.execute(`return document.querySelector('.chat-header-title')?.textContent`)) === 'Allgemein', {
    what: 'Allgemein open',
  });
  await waitFor(async () => (await shownSystemMessages()).some((t) => t.startsWith(HEADLINE)), {
    what: 'the start-up message',
    timeout: 60000,
  });
  const shown = (await shownSystemMessages()).filter((t) => t.startsWith(HEADLINE));
  assert.equal(shown.length, 1);
  assert.match(shown[0], /Server: Online \(\d+ms\)/);
  assert.match(shown[0], /Ollama: Aktiv \(llama3\.3:70b, qwen2\.5-coder:7b\)/);

  const held = await s.execute('return window.__morvikTest.chatStore.getState().messages.Allgemein.map((m) => m.content);');
  const text = held.find((t) => t.startsWith(HEADLINE));
  const lines = text.split('\n');
  assert.equal(lines[0], HEADLINE);
  assert.equal(lines[1], '');
  assert.match(lines[2], /^Server: Online \(\d+ms\)$/);
  assert.match(lines[3], /^Hub: (Verbunden \(\d+ Kanaele\)|Nicht verbunden)$/);
  assert.equal(lines[4], 'Ollama: Aktiv (llama3.3:70b, qwen2.5-coder:7b)');
  assert.equal(lines[5], 'Git: Kein Repository');
  assert.equal(lines.length, 6);

  const health = (await maker.requests()).filter((r) => r.path === '/api/v1/heart/herz/');
  assert.ok(health.length >= 1, 'the health request reached the maker fake');
  const tags = (await ollama.requests()).filter((r) => r.path === '/api/tags');
  assert.ok(tags.length >= 1, 'the page asked the model server for its models');

  await waitFor(() => existsSync(chatFile()) && readFileSync(chatFile(), 'utf8').includes(HEADLINE), {
    what: 'the start-up message stored with the chat',
    timeout: 20000,
  });
  const stored = JSON.parse(readFileSync(chatFile(), 'utf8'));
  const message = stored.find((m) => m.content.startsWith(HEADLINE));
  assert.equal(message.role, 'system');

  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await s.screenshot(join(ARTIFACTS, 'startup-message.png'));
});
