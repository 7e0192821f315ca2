// Benchmark (not a test): one new message in a conversation of 5,000 messages
// (about 2.9 MB as stored), in the real window. Prints `name: value` lines:
// - the render of the new message: from adding it to the store until the page
//   holds it and has laid it out (a frame is 16 ms), and the page's element count;
// - its save: from `saveChat` until the file is written, against Node writing
//   the same bytes (`fs.writeFileSync` of the stored file's text), and the
//   longest stall of the page's main thread meanwhile (the largest gap of a
//   0 ms timer chain).
//   node bench/long_chat.mjs
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const COUNT = Number(process.env.BENCH_MESSAGES ?? 5000);
const RUNS = 5;

const display = await startDisplay();
const home = makeHome('bench-long-chat', { firstRunDone: true });
const s = await startSession(APP, { display: display.display, env: home.env });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  await waitFor(async () => s.execute('return !!window.__morvikTest && !!document.querySelector(".chat-header-title")'), {
    timeout: 20000,
    what: 'chat panel',
  });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
    const [count, runs] = [arguments[0], arguments[1]];
    (async () => {
      const chat = window.__morvikTest.chatStore;
      const ws = window.__morvikTest.workspaceStore.getState().activeWorkspace.name;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const code = '\\n\\n\`\`\`ts\\n' + Array.from({ length: 6 }, (_, i) => 'const wert' + i + ' = berechne(' + i + ', optionen);').join('\\n') + '\\n\`\`\`\\n';
      const history = Array.from({ length: count }, (_, i) => {
        if (i % 2 === 0) return { id: 'h' + i, role: 'user', timestamp: 1700000000000 + i, content: 'Frage ' + i + ': Wie aendere ich die Funktion in src/modul' + i + '.ts, damit sie schneller wird?' };
        const m = { id: 'h' + i, role: 'assistant', timestamp: 1700000000000 + i, provider: 'claude',
          content: 'Antwort ' + i + ' mit **Markdown**, einer Liste\\n\\n- erster Punkt\\n- zweiter Punkt\\n\\nund Code:' + code + 'Danach laeuft die Funktion in etwa der halben Zeit, weil sie die Zwischenergebnisse nur noch einmal berechnet und die Schleife ueber die Eintraege frueher verlaesst, sobald das Ergebnis feststeht. Die Tests bleiben gruen.' };
        if (i % 10 === 1) m.toolCalls = [{ id: 't' + i, name: 'read_file', input: { path: '/home/nutzer/projekt/src/modul' + i + '.ts' }, inputPreview: 'src/modul' + i + '.ts', status: 'done', output: 'export function berechne() { return 42; }', startedAt: 1700000000000 + i, completedAt: 1700000000050 + i }];
        return m;
      });
      chat.getState().setMessages(ws, history);
      // Until the list has been drawn and the answers' renderer is loaded.
      for (let i = 0; i < 20; i++) await frame();
      await new Promise((r) => setTimeout(r, 1000));
      for (let i = 0; i < 5; i++) await frame();
      const elements = document.getElementsByTagName('*').length;

      const renders = [];
      for (let run = 0; run < runs; run++) {
        const id = 'neu' + run;
        const t0 = performance.now();
        chat.getState().addMessage(ws, { id, role: 'user', timestamp: Date.now(), content: 'NEUE-NACHRICHT-' + run });
        while (!document.body.textContent.includes('NEUE-NACHRICHT-' + run)) await new Promise((r) => setTimeout(r, 0));
        void document.body.offsetHeight;
        renders.push(performance.now() - t0);
        for (let i = 0; i < 3; i++) await frame();
      }
      const elementsAfter = document.getElementsByTagName('*').length;

      const saves = [];
      const stalls = [];
      for (let run = 0; run < runs; run++) {
        let maxGap = 0, last = performance.now(), sampling = true;
        const tick = () => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; if (sampling) setTimeout(tick, 0); };
        setTimeout(tick, 0);
        await new Promise((r) => setTimeout(r, 20));
        const t0 = performance.now();
        const ok = await chat.getState().saveChat(ws);
        saves.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
        sampling = false;
        stalls.push(maxGap);
        if (!ok) return { error: 'save failed' };
      }
      return { ws, elements, elementsAfter, renders, saves, stalls };
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
    RUNS,
  );
  if (r.error) throw new Error(r.error);
  const file = join(home.home, '.morvik', 'workspaces', r.ws, 'chats', 'current.json');
  const bytes = readFileSync(file);
  const target = join(home.base, 'node-write.json');
  const nodeWrites = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    writeFileSync(target, bytes);
    nodeWrites.push(performance.now() - t0);
  }
  const render = median(r.renders);
  const save = median(r.saves);
  const nodeWrite = median(nodeWrites);
  console.log(`long_chat_messages: ${COUNT + RUNS}`);
  console.log(`long_chat_file_bytes: ${statSync(file).size}`);
  console.log(`long_chat_page_elements: ${r.elements}`);
  console.log(`long_chat_page_elements_after_new_messages: ${r.elementsAfter}`);
  console.log(`long_chat_new_message_render_ms: ${render.toFixed(1)}`);
  console.log(`long_chat_frame_ms: 16`);
  console.log(`long_chat_render_ratio: ${(render / 16).toFixed(2)}`);
  console.log(`long_chat_save_ms: ${save.toFixed(1)}`);
  console.log(`long_chat_save_longest_main_thread_stall_ms: ${median(r.stalls).toFixed(1)}`);
  console.log(`node_write_same_bytes_ms: ${nodeWrite.toFixed(2)}`);
  console.log(`long_chat_save_ratio: ${(save / nodeWrite).toFixed(1)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
