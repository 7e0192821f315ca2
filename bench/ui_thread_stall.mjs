// Benchmark (not a test): the longest stall of the window's UI (GTK) thread
// while the back end works on the disk, in the real window. The shell is
// started with MORVIK_BENCH_UI_TICK=1: a 1 ms timer ticks on the GTK main loop
// and keeps the longest gap between two ticks, which the page reads with the
// call "bench:ui_stall". Prints `name: value` lines for
// - the save of a conversation of 5,000 messages (`saveChat`, five saves),
// - 100 audit records written one after the other,
// and, as the baseline, the same loop left alone for a second (the timer's
// own jitter on this machine). Goal: 5 ms for both.
//   node bench/ui_thread_stall.mjs
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const COUNT = Number(process.env.BENCH_MESSAGES ?? 5000);
const RECORDS = 100;

const display = await startDisplay();
const home = makeHome('bench-ui-stall', { firstRunDone: true });
const s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_BENCH_UI_TICK: '1' } });
try {
  await waitFor(async () => s.execute('return !!window.__morvikTest && !!document.querySelector(".chat-header-title")'), {
    timeout: 20000,
    what: 'chat panel',
  });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
    const [count, records] = [arguments[0], arguments[1]];
    (async () => {
      const stall = async () => (await window.__morvikCallHandler.postMessage({ cmd: 'bench:ui_stall' })).longest_ms;
      const chat = window.__morvikTest.chatStore;
      const ws = window.__morvikTest.workspaceStore.getState().activeWorkspace.name;
      const code = '\\n\\n\`\`\`ts\\n' + Array.from({ length: 6 }, (_, i) => 'const wert' + i + ' = berechne(' + i + ', optionen);').join('\\n') + '\\n\`\`\`\\n';
      const history = Array.from({ length: count }, (_, i) => i % 2 === 0
        ? { id: 'h' + i, role: 'user', timestamp: 1700000000000 + i, content: 'Frage ' + i + ': Wie aendere ich src/modul' + i + '.ts?' }
        : { id: 'h' + i, role: 'assistant', timestamp: 1700000000000 + i, provider: 'claude',
            content: 'Antwort ' + i + ' mit **Markdown**, einer Liste\\n\\n- erster Punkt\\n- zweiter Punkt\\n\\nund Code:' + code + 'Danach laeuft die Funktion schneller, weil sie die Zwischenergebnisse nur noch einmal berechnet.' });
      chat.getState().setMessages(ws, history);
      await new Promise((r) => setTimeout(r, 1500));

      await stall();
      await new Promise((r) => setTimeout(r, 1000));
      const idle = await stall();

      const saves = [];
      for (let run = 0; run < 5; run++) {
        await stall();
        const t0 = performance.now();
        if (!(await chat.getState().saveChat(ws))) return { error: 'save failed' };
        saves.push({ ms: performance.now() - t0, stall: await stall() });
      }

      const log = window.__morvikTest.auditLog;
      const base = { actor: 'agent', outputLen: 10, durationMs: 3, securityLevel: 'green', securityRule: 'read-only', status: 'ok' };
      log.record({ ...base, tool: 'read_file', input: { path: '/tmp/vorher.txt' } });
      await log.idle();
      await stall();
      const t0 = performance.now();
      for (let i = 0; i < records; i++) log.record({ ...base, tool: 'read_file', input: { path: '/tmp/datei' + i + '.txt' } });
      await log.idle();
      const auditMs = performance.now() - t0;
      const auditStall = await stall();
      return { idle, saves, auditMs, auditStall };
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
    RECORDS,
  );
  if (r.error) throw new Error(r.error);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`ui_thread_idle_longest_stall_ms: ${r.idle.toFixed(1)}`);
  console.log(`chat_save_${COUNT}_messages_ms: ${median(r.saves.map((x) => x.ms)).toFixed(1)}`);
  console.log(`ui_thread_longest_stall_during_chat_save_ms: ${Math.max(...r.saves.map((x) => x.stall)).toFixed(1)} (median of five saves ${median(r.saves.map((x) => x.stall)).toFixed(1)})`);
  console.log(`audit_${RECORDS}_records_ms: ${r.auditMs.toFixed(1)}`);
  console.log(`ui_thread_longest_stall_during_audit_records_ms: ${r.auditStall.toFixed(1)}`);
  console.log(`ui_thread_stall_goal_ms: 5`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
