// Crash loop over the memory store's saves: the real store writes a memory
// of about 2 MB through the real back end (the command host), and the back
// end is killed with SIGKILL at a random point of the save; a new back end is
// started on the same HOME and the store loads again. After every crash
// entries.json must parse as the store's file, nothing may be set aside as
// damaged, and at most the change whose save was cut off may be missing.
//
// Run by tests/crash/memory-saves.sh (MORVIK_CRASH_ROUNDS rounds, default 30).
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { loadMemoryFromDisk, resetMemoryStore, saveMemoryToDisk, useMemoryStore, type MemoryEntry } from '../../ui/ai/memoryStore';
import { setClock } from '../../ui/base/clock';
import { useNotificationStore } from '../../ui/services/notifications';
import { ManualClock } from '../../ui/base/testing/manualClock';
import { setTransport } from '../../ui/platform';
import { setSettingOverrides } from '../../ui/platform/settings';
import { startCommandHost, type CommandHost } from '../../ui/platform/testing/commandHost';

const ROUNDS = Number(process.env.MORVIK_CRASH_ROUNDS ?? 30);
const SEED_ENTRIES = 600;
const home = mkdtempSync(join(tmpdir(), 'morvik-crash-'));
const folder = join(home, '.morvik', 'memory');
const file = join(folder, 'entries.json');

afterAll(() => {
  setTransport(null);
  setClock(null);
  rmSync(home, { recursive: true, force: true });
});

function entry(id: string): MemoryEntry {
  return {
    id,
    type: 'context',
    title: `Eintrag ${id}`,
    content: `${id}: ${'Inhalt mit Umlauten äöü und Zeichen "\\ {} []. '.repeat(70)}`,
    tags: ['crash', id],
    createdAt: 1,
    lastAccessed: 1,
    accessCount: 0,
    relevanceScore: 50,
  };
}

/** Starts a back end on the shared HOME; `saved` learns which entries.json writes were answered. */
async function start(saved: Set<number>): Promise<{ host: CommandHost; nextWrite: () => number }> {
  const host = await startCommandHost({ home, install: false });
  let writes = 0;
  setTransport(async (cmd, args) => {
    const isSave = cmd === 'write_file_content' && (args as { path?: string }).path === file;
    const n = isSave ? ++writes : 0;
    const answer = await host.transport(cmd, args);
    if (isSave) saved.add(n);
    return answer;
  });
  return { host, nextWrite: () => writes + 1 };
}

const ids = () => useMemoryStore.getState().entries.map((e) => e.id);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('kill -9 during memory saves', () => {
  it(`${ROUNDS} rounds: entries.json always parses and at most the last change is lost`, async () => {
    setClock(new ManualClock());
    setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
    // the store's own lines ("geladen", a save cut off by the kill) would drown the summary
    for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
    const say = (line: string) => process.stdout.write(`${line}\n`);

    // A memory of about 2 MB, saved once without a crash.
    let saved = new Set<number>();
    let back = await start(saved);
    resetMemoryStore();
    await loadMemoryFromDisk();
    for (let i = SEED_ENTRIES; i > 0; i--) useMemoryStore.getState().addEntry(entry(`seed-${i}`));
    const began = performance.now();
    await saveMemoryToDisk();
    const saveMs = performance.now() - began;
    expect(saved.size).toBe(1);
    await back.host.stop();
    let confirmed = ids();
    say(`memory: ${readFileSync(file).length} bytes, one save ${saveMs.toFixed(0)} ms`);

    let lost = 0;
    for (let round = 1; round <= ROUNDS; round++) {
      saved = new Set();
      back = await start(saved);
      resetMemoryStore();
      useNotificationStore.setState({ notifications: [] });

      const text = readFileSync(file, 'utf8');
      let parsed: { entries?: unknown };
      try {
        parsed = JSON.parse(text);
      } catch (err) {
        throw new Error(`round ${round}: entries.json does not parse (${text.length} characters): ${String(err)}`);
      }
      expect(Array.isArray(parsed.entries)).toBe(true);
      await loadMemoryFromDisk();
      expect(useMemoryStore.getState().loadError).toBeNull();
      expect(useNotificationStore.getState().notifications).toEqual([]);
      expect(readdirSync(folder).filter((n) => n.includes('.defekt-'))).toEqual([]);
      const loaded = ids();
      const missing = confirmed.filter((id) => !loaded.includes(id));
      expect(missing).toEqual([]);

      // One change, its save, and a kill at a random point of it.
      const change = `r${round}`;
      useMemoryStore.getState().addEntry(entry(change));
      const write = back.nextWrite();
      const saving = saveMemoryToDisk();
      await sleep(Math.random() * saveMs * 1.5);
      await back.host.kill();
      await saving;
      const after = ids();
      if (saved.has(write)) confirmed = after;
      else {
        // The cut-off change may or may not have reached the disk; nothing else may be lost.
        lost += 1;
        confirmed = after.filter((id) => id !== change);
      }
      await back.host.stop();
    }
    const leftovers = readdirSync(folder).filter((n) => n.includes('.tmp-'));
    say(`rounds: ${ROUNDS}, saves cut off: ${lost}, temporary files left by the kills: ${leftovers.length}`);
  }, 600_000);
});
