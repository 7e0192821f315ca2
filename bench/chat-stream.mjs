// Benchmark (not a test): a 50 KB answer streamed in 2,000 pieces into a chat
// of 300 messages with code blocks, in the real window. Prints the time until
// the whole answer is on screen and the longest stall of the page's main
// thread meanwhile (the largest gap of a 0 ms timer chain), as `name: value`;
// as the baseline, the same loop of 2,000 yields without streaming, in the
// same page, and the ratio of the two.
//   node bench/chat-stream.mjs   (BENCH_HISTORY: messages before the answer)
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const display = await startDisplay();
const home = makeHome('bench-chat', { firstRunDone: true });
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  await waitFor(async () => s.execute('return !!window.__morvikTest && !!document.querySelector(".chat-header-title")'), {
    timeout: 20000,
    what: 'chat panel',
  });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const r = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const chat = window.__morvikTest.chatStore;
      const ws = window.__morvikTest.workspaceStore.getState().activeWorkspace.name;
      const code = '\\n\\n\`\`\`ts\\n' + Array.from({length: 8}, (_, i) => 'const v' + i + ' = compute(' + i + ');').join('\\n') + '\\n\`\`\`\\n';
      const history = Array.from({length: Number(arguments[0])}, (_, i) => ({
        id: 'h' + i, role: i % 2 ? 'assistant' : 'user', timestamp: i,
        content: i % 2 ? 'Antwort ' + i + ' mit **Markdown** und C:\\\\Projekte\\\\app\\\\main.ts' + code : 'Frage ' + i,
      }));
      chat.getState().setMessages(ws, history);
      await new Promise((r) => setTimeout(r, 1000));

      // 2,000 pieces of 25 characters; a code fence opens and closes now and then.
      const pieces = [];
      for (let i = 0; i < 2000; i++) {
        let p = (i % 200 === 0 ? '\\n\\n\`\`\`js\\n' : i % 200 === 100 ? '\\n\`\`\`\\n\\n' : '') + 'wort' + String(i).padStart(4, '0') + ' ';
        pieces.push(p.padEnd(25, '.').slice(0, 25));
      }
      pieces[1999] = 'ENDE-DER-ANTWORT'.padEnd(25, '!');

      let maxGap = 0, last = performance.now(), sampling = true;
      const tick = () => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; if (sampling) setTimeout(tick, 0); };
      setTimeout(tick, 0);

      // The baseline: the same loop of yields, nothing streamed.
      const y0 = performance.now();
      for (const p of pieces) {
        await Promise.resolve();
        await new Promise((r) => setTimeout(r, 0));
      }
      const yieldLoop = performance.now() - y0;
      maxGap = 0;
      last = performance.now();

      const t0 = performance.now();
      chat.getState().setStreaming(true);
      let content = '';
      let inUpdate = 0;
      for (const p of pieces) {
        content += p;
        const u0 = performance.now();
        chat.getState().updateStreamingMessage(ws, 'bench-answer', content, 'claude');
        await Promise.resolve();
        inUpdate += performance.now() - u0;
        await new Promise((r) => setTimeout(r, 0));
      }
      chat.getState().setStreaming(false);
      await new Promise((resolve) => {
        const check = () => (document.body.innerText.includes('ENDE-DER-ANTWORT') ? resolve() : requestAnimationFrame(check));
        check();
      });
      const total = performance.now() - t0;
      sampling = false;
      const stored = chat.getState().messages[ws].find((m) => m.id === 'bench-answer').content;
      return { total, maxGap, chars: content.length, inUpdate, yieldLoop, identical: stored === content };
    })().then(done, (e) => done({ error: String(e) }));`, Number(process.env.BENCH_HISTORY ?? 300));
  if (r.error) throw new Error(r.error);
  console.log(`chat_stream_answer_chars: ${r.chars}`);
  console.log(`chat_stream_50kb_2000_pieces_ms: ${Math.round(r.total)}`);
  console.log(`chat_stream_longest_main_thread_stall_ms: ${Math.round(r.maxGap)}`);
  console.log(`chat_stream_store_and_render_ms: ${Math.round(r.inUpdate)}`);
  console.log(`yield_loop_2000_ms: ${Math.round(r.yieldLoop)}`);
  console.log(`chat_stream_ratio: ${(r.total / r.yieldLoop).toFixed(2)}`);
  console.log(`chat_stream_final_text_identical: ${r.identical}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
