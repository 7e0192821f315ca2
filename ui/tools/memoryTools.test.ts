// memory_save and memory_search through executeTool on the command host,
// without a model server and against the Ollama fake (word-bag vectors).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOllamaFake } from '../../tests/fakes/ollama.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { resetEmbedState } from '../ai/memoryEmbeddings';
import { resetMemoryStore, useMemoryStore } from '../ai/memoryStore';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import type { CommandHost } from '../platform/testing/commandHost';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;
let ollama: FakeServer & { installed: Array<Record<string, unknown>> };
let clock: ManualClock;

beforeAll(async () => {
  host = await startToolHost();
  ollama = await startOllamaFake({ models: [] });
});
afterAll(async () => {
  await ollama.stop();
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock(Date.UTC(2026, 11, 17, 6, 15, 0));
  setClock(clock);
  resetMemoryStore();
  resetEmbedState();
  ollama.reset();
  ollama.installed.length = 0;
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  useWorkspaceStore.setState({ activeWorkspace: { name: 'Allgemein' } as WorkspaceConfig });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  resetMemoryStore();
  setClock(null);
  resetSettingOverrides();
  useWorkspaceStore.setState({ activeWorkspace: null });
  vi.restoreAllMocks();
});

describe('memory_save', () => {
  it.each([
    ['tags with blanks and an empty piece', { tags: ' css, , styling ' }, ['css', 'styling'], 'css, styling'],
    ['no tags', {}, [], 'keine'],
    ['only commas', { tags: ' , ,' }, [], 'keine'],
  ])('%s', async (_name, extra, tags, shown) => {
    const result = await runTool('memory_save', { title: 'Farben', content: 'Dunkles Thema', ...extra });
    expect(result.isError).toBe(false);
    const [entry] = useMemoryStore.getState().entries;
    expect(entry).toMatchObject({
      type: 'context',
      title: 'Farben',
      content: 'Dunkles Thema',
      tags,
      workspace: 'Allgemein',
      createdAt: clock.now(),
      lastAccessed: clock.now(),
      accessCount: 0,
      relevanceScore: 50,
    });
    expect(entry.id).toMatch(/^mem-\d+-[0-9a-z]{4}$/);
    expect(result.output).toBe(
      ['Gespeichert in Langzeit-Gedaechtnis:', 'Typ: context', 'Titel: Farben', `Tags: ${shown}`, `ID: ${entry.id}`].join('\n'),
    );
  });

  it('keeps the given type, saves without a workspace when none is active, and needs title and content', async () => {
    useWorkspaceStore.setState({ activeWorkspace: null });
    expect((await runTool('memory_save', { type: 'decision', title: 't', content: 'c' })).output.split('\n')[1]).toBe('Typ: decision');
    expect('workspace' in useMemoryStore.getState().entries[0]).toBe(false);
    expect((await runTool('memory_save', { title: 't' })).output).toBe('Fehler: title and content are required');
  });
});

describe('memory_search', () => {
  async function save(title: string, content: string, tags = '') {
    await runTool('memory_save', { title, content, tags });
  }

  it('searches lexically without a model server: no "(semantisch)", no similarity; marks results accessed', async () => {
    await save('Docker Setup', `docker compose ${'x'.repeat(250)}`, 'docker, infra');
    const [entry] = useMemoryStore.getState().entries;
    const result = await runTool('memory_search', { query: 'docker' });
    expect(result.output).toBe(
      [
        '1 Eintraege gefunden:',
        '',
        '1. [context] Docker Setup',
        `   ${`docker compose ${'x'.repeat(250)}`.slice(0, 200)}...`,
        `   Tags: docker, infra | Relevanz: 50 | ${new Date(clock.now()).toLocaleString('de-DE')}`,
      ].join('\n'),
    );
    expect(new Date(clock.now()).toLocaleString('de-DE')).toMatch(/^17\.12\.2026, \d\d:15:00$/);
    expect(useMemoryStore.getState().entries[0]).toMatchObject({ id: entry.id, accessCount: 1, relevanceScore: 52 });
    expect(useMemoryStore.getState().searchEntries('docker')[0].relevanceScore).toBe(52);
  });

  it('searches semantically against the model server: "(semantisch)" and the similarity', async () => {
    setSettingOverrides({ OLLAMA_BASE_URL: ollama.url });
    ollama.installed.push({ name: 'bge-m3:latest' });
    await save('docker compose', 'setup');
    await vi.waitFor(() => expect(useMemoryStore.getState().entries[0].embedding).toBeDefined());
    const out = (await runTool('memory_search', { query: 'docker compose setup' })).output.split('\n');
    expect(out[0]).toBe('1 Eintraege gefunden (semantisch):');
    expect(out[4]).toBe(`   Tags:  | Relevanz: 50 | Aehnlichkeit: 100% | ${new Date(clock.now()).toLocaleString('de-DE')}`);
  });

  it('answers when nothing is found and needs a query', async () => {
    expect((await runTool('memory_search', { query: 'nichts' })).output).toBe('Keine Eintraege gefunden fuer: "nichts"');
    expect((await runTool('memory_search', {})).output).toBe('Fehler: query is required');
  });
});
