import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { startOllamaFake } from '../../tests/fakes/ollama.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import {
  cosine,
  embedCache,
  embedText,
  ensureEmbedModelPulled,
  extractEntities,
  findNearDuplicate,
  getEmbedStatus,
  pickEmbedModel,
  proactiveRecall,
  resetEmbedState,
  semanticSearch,
} from './memoryEmbeddings';
import { resetMemoryStore, useMemoryStore, type MemoryEntry } from './memoryStore';

const DAY = 86_400_000;
let shell: MemoryShell;
let clock: ManualClock;
let ollama: FakeServer & { installed: Array<Record<string, unknown>> };
let commands: Array<Record<string, unknown>>;
let failExecute: boolean;

beforeAll(async () => {
  ollama = await startOllamaFake({ models: [] });
});
afterAll(() => ollama.stop());

beforeEach(() => {
  shell = new MemoryShell();
  commands = [];
  failExecute = false;
  setTransport(async (cmd, args) => {
    if (cmd === 'execute_command') {
      commands.push(args as Record<string, unknown>);
      if (failExecute) throw 'Prozess konnte nicht gestartet werden';
      return { stdout: 'success\n', stderr: '', exit_code: 0, timed_out: false };
    }
    return shell.transport(cmd, args);
  });
  clock = new ManualClock();
  setClock(clock);
  resetMemoryStore();
  resetEmbedState();
  ollama.reset();
  ollama.installed.length = 0;
  // unreachable unless a test points at the fake: no pull starts in the background
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  resetMemoryStore();
  setTransport(null);
  setClock(null);
  resetSettingOverrides();
  vi.restoreAllMocks();
});

function entry(id: string, extra: Partial<MemoryEntry> = {}): MemoryEntry {
  return { id, type: 'context', title: id, content: '', tags: [], createdAt: 0, lastAccessed: 0, accessCount: 0, relevanceScore: 0, ...extra };
}
const tagsRequests = () => ollama.requests.filter((r) => r.path === '/api/tags').length;
const embedRequests = () => ollama.requests.filter((r) => r.path === '/api/embeddings');

describe('scores', () => {
  it('scores lexically: 0.26 for a fresh entry of relevance 50, about 0.027 after 90 days', async () => {
    const now = clock.now();
    useMemoryStore.setState({
      entries: [
        entry('fresh', { lastAccessed: now, relevanceScore: 50, title: 'Docker' }),
        entry('old', { lastAccessed: now - 90 * DAY, relevanceScore: 0, title: 'Kubernetes' }),
      ],
    });
    const results = await semanticSearch('Wetter morgen', { minScore: 0 });
    const score = Object.fromEntries(results.map((r) => [r.entry.id, r]));
    expect(score.fresh.score).toBeCloseTo(0.26, 10);
    expect(score.fresh.semantic).toBe(-1);
    expect(score.old.score).toBeCloseTo(0.2 * Math.exp(-2), 10);
    expect(score.old.score).toBeCloseTo(0.027, 3);
    expect((await semanticSearch('Wetter morgen')).map((r) => r.entry.id)).toEqual(['fresh']);
  });

  it('uses the vector formula per entry: same-length vectors semantically, others lexically with -1', async () => {
    setSettingOverrides({ OLLAMA_BASE_URL: ollama.url });
    ollama.installed.push({ name: 'bge-m3:latest' });
    const now = clock.now();
    const q = (await embedText('docker compose setup', 'query'))!;
    useMemoryStore.setState({
      entries: [
        entry('vec', { embedding: q, lastAccessed: now }),
        entry('short', { embedding: [1, 0, 0], lastAccessed: now, title: 'docker' }),
        entry('none', { lastAccessed: now, createdAt: now, title: 'nichts' }),
      ],
    });
    const results = await semanticSearch('docker compose setup', { minScore: 0 });
    const byId = Object.fromEntries(results.map((r) => [r.entry.id, r]));
    expect(byId.vec.semantic).toBeCloseTo(1, 10);
    expect(byId.vec.score).toBeCloseTo(0.6 + 0.1, 10);
    expect(byId.short.semantic).toBe(-1);
    expect(byId.short.score).toBeCloseTo(0.6 / 3 + 0.2, 10);
    expect(byId.none.semantic).toBe(-1);
    expect(results.map((r) => r.entry.id)).toEqual(['vec', 'short', 'none']);
  });

  it.each([
    [[1, 2], [1, 2, 3], 0],
    [[0, 0], [1, 1], 0],
    [null, [1], 0],
    [[1, 0], [0, 1], 0],
    [[1, 1], [2, 2], 1],
    [[1, 0], [-1, 0], -1],
  ])('cosine(%j, %j) = %d', (a, b, expected) => {
    expect(cosine(a as number[] | null, b as number[])).toBeCloseTo(expected, 10);
  });

  it('has no query words for stop words and single letters', async () => {
    useMemoryStore.setState({ entries: [entry('a', { title: 'und der die', entities: ['und'] })] });
    const [r] = await semanticSearch('und der a b error auto', { minScore: 0 });
    expect(r.score).toBeCloseTo(0.2 * Math.exp(-clock.now() / DAY / 45), 10);
  });

  it('extracts tags, workspace, project folder, file names and camel-case words', () => {
    expect(
      extractEntities(
        entry('e', {
          tags: ['Docker', '', 'auto', 'x'],
          workspace: 'Shop',
          projectPath: 'C:\\Projekte\\WebShop\\',
          title: 'Fix in server.ts',
          content: 'MemoryStore und useEffect, siehe package.json und Readme.md',
        }),
      ),
    ).toEqual(['docker', 'shop', 'webshop', 'server.ts', 'package.json', 'readme.md', 'memorystore']);
  });
});

describe('model and vectors', () => {
  beforeEach(() => setSettingOverrides({ OLLAMA_BASE_URL: ollama.url }));

  it('picks bge-m3:latest over nomic-embed-text and keeps the pick for the run', async () => {
    ollama.installed.push({ name: 'nomic-embed-text' }, { name: 'bge-m3:latest' }, { name: 'llama3' });
    expect(await pickEmbedModel()).toBe('bge-m3:latest');
    ollama.installed.length = 0;
    expect(await pickEmbedModel()).toBe('bge-m3:latest');
    expect(tagsRequests()).toBe(1);
    expect(await getEmbedStatus()).toEqual({ available: true, model: 'bge-m3:latest', ollamaUp: true });
  });

  it('waits 60 s after an unreachable server before listing again', async () => {
    ollama.script({ status: 500 }, 'tags');
    expect(await pickEmbedModel()).toBeNull();
    clock.advance(59_999);
    expect(await pickEmbedModel()).toBeNull();
    expect(tagsRequests()).toBe(1);
    ollama.installed.push({ name: 'mxbai-embed-large' });
    clock.advance(1);
    expect(await pickEmbedModel()).toBe('mxbai-embed-large');
  });

  it('without a preferred model: pulls once per run through execute_command and backs off 120 s', async () => {
    ollama.installed.push({ name: 'llama3:8b' });
    expect(await pickEmbedModel()).toBeNull();
    for (let i = 0; i < 100 && commands.length === 0; i++) await new Promise((r) => setTimeout(r, 5));
    expect(commands).toEqual([{ command: 'ollama pull paraphrase-multilingual', cwd: '.', timeoutMs: null }]);
    expect(await pickEmbedModel()).toBe('paraphrase-multilingual');

    resetEmbedState();
    failExecute = true;
    const warn = vi.mocked(console.warn);
    expect(await pickEmbedModel()).toBeNull();
    for (let i = 0; i < 100 && !warn.mock.calls.length; i++) await new Promise((r) => setTimeout(r, 5));
    expect(warn).toHaveBeenCalledWith('[Gedaechtnis] Modell-Pull fehlgeschlagen:', 'Prozess konnte nicht gestartet werden');
    const listed = tagsRequests();
    clock.advance(119_999);
    expect(await pickEmbedModel()).toBeNull();
    expect(tagsRequests()).toBe(listed);
    clock.advance(1);
    expect(await pickEmbedModel()).toBeNull();
    expect(tagsRequests()).toBe(listed + 1);
    await ensureEmbedModelPulled();
    expect(commands).toHaveLength(2);
  });

  it('prefixes texts for nomic models and caches query and document vectors apart', async () => {
    ollama.installed.push({ name: 'nomic-embed-text:latest' });
    const q = await embedText('  Hallo Welt  ', 'query');
    const d = await embedText('Hallo Welt');
    await embedText('Hallo Welt', 'query');
    expect(embedRequests().map((r) => r.body)).toEqual([
      { model: 'nomic-embed-text:latest', prompt: 'search_query: Hallo Welt' },
      { model: 'nomic-embed-text:latest', prompt: 'search_document: Hallo Welt' },
    ]);
    expect([...embedCache().keys()]).toEqual(['nomic-embed-text:latest|search_query: Hallo Welt', 'nomic-embed-text:latest|search_document: Hallo Welt']);
    expect(q).not.toEqual(d);
    expect(await embedText('   ')).toBeNull();
    expect(embedRequests()).toHaveLength(2);
  });

  it('finds a near duplicate among entries with vectors of the same length', async () => {
    ollama.installed.push({ name: 'bge-m3' });
    const v = (await embedText('alpha beta gamma'))!;
    useMemoryStore.setState({ entries: [entry('short', { embedding: [1] }), entry('same', { embedding: v }), entry('other', { embedding: v.map((x, i) => (i === 0 ? x + 5 : 0)) })] });
    expect((await findNearDuplicate('alpha beta gamma'))?.id).toBe('same');
    expect(await findNearDuplicate('ganz anderer text hier')).toBeNull();
  });
});

describe('proactiveRecall', () => {
  it('builds the recall text and raises the recalled entries by 2', async () => {
    const now = clock.now();
    useMemoryStore.setState({
      entries: [
        entry('a', { type: 'decision', title: 'Docker statt VM', content: 'Zeile eins\nZeile zwei ' + 'x'.repeat(300), lastAccessed: now, relevanceScore: 80, workspace: 'Shop' }),
        entry('b', { type: 'pattern', title: 'Anderer Workspace', content: 'docker', lastAccessed: now, relevanceScore: 80, workspace: 'Blog' }),
        entry('c', { type: 'context', title: 'Ueberall', content: 'kurz', lastAccessed: now, relevanceScore: 50 }),
      ],
    });
    const text = await proactiveRecall('docker', 'Shop');
    const content = ('Zeile eins\nZeile zwei ' + 'x'.repeat(300)).slice(0, 240).replace(/\n/g, ' ');
    expect(text).toBe(
      [
        '=== RELEVANTES WISSEN AUS DEM GEDAECHTNIS ===',
        '(automatisch abgerufen – nutze es, wenn hilfreich)',
        '1. [decision] Docker statt VM',
        `   ${content}`,
        '2. [context] Ueberall',
        '   kurz',
      ].join('\n'),
    );
    const score = Object.fromEntries(useMemoryStore.getState().entries.map((e) => [e.id, e.relevanceScore]));
    expect(score).toEqual({ a: 82, b: 80, c: 52 });
  });

  it('returns "" when the workspace has no entries', async () => {
    useMemoryStore.setState({ entries: [entry('b', { workspace: 'Blog', lastAccessed: clock.now(), relevanceScore: 90 })] });
    expect(await proactiveRecall('irgendwas', 'Shop')).toBe('');
  });
});
