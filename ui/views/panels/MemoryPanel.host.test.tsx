// The memory panel on the real back end (command host) in a temporary HOME
// without a .morvik folder: the folder is made by the real command line,
// index.json written and read back at the next opening, and an entry removed
// while the panel is closed stays removed, also across a restart of the store.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetMemoryStore, saveMemoryToDisk, useMemoryStore, type MemoryEntry } from '../../ai/memoryStore';
import { resetEmbedState } from '../../ai/memoryEmbeddings';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore } from '../../services/workspaces/workspaceStore';
import MemoryPanel from './MemoryPanel';

let host: CommandHost;
let folder: string;
let index: string;

beforeAll(async () => {
  host = await startCommandHost();
  folder = `${host.home}/.morvik/memory`;
  index = `${folder}/index.json`;
}, 30000);
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  setClock(new ManualClock());
  // nothing answers here: the panel searches by words
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  resetEmbedState();
  resetMemoryStore();
  resetWorkspaceStore();
  rmSync(`${host.home}/.morvik`, { recursive: true, force: true, maxRetries: 10 });
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(host.transport);
  resetSettingOverrides();
  resetMemoryStore();
});

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const ids = () => useMemoryStore.getState().entries.map((e) => e.id);
const onDisk = () => JSON.parse(readFileSync(index, 'utf8')) as { entries: MemoryEntry[]; sessions: unknown[]; lastSaved: number };
const change = (el: Element, value: string) => act(() => fireEvent.change(el, { target: { value } }));

async function open(): Promise<void> {
  render(<MemoryPanel />);
  await waitFor(() => expect(q('.memory-header [data-embed]')).not.toBeNull());
  await waitFor(() => expect(useMemoryStore.getState().loading).toBe(false));
  await act(() => settle());
}

async function addThroughForm(title: string): Promise<string> {
  const before = new Set(ids());
  act(() => fireEvent.click(q('.mem-tab[data-tab="add"]')!));
  await change(all('.memory-input')[0], title);
  await change(q('.memory-textarea')!, `Inhalt von ${title}`);
  act(() => fireEvent.click(all('button').find((b) => b.textContent === ' Speichern')!));
  await waitFor(() => expect(existsSync(index) && onDisk().entries.some((e) => e.title === title)).toBe(true));
  return ids().find((id) => !before.has(id))!;
}

describe('index.json on the real back end', () => {
  it('makes the folder, writes the file and reads it back at the next opening', async () => {
    expect(existsSync(`${host.home}/.morvik`)).toBe(false);
    await open();
    expect(q('.memory-header [data-embed]')!.textContent).toBe('lexikalisch');
    const id = await addThroughForm('Docker statt VM');
    expect(onDisk().entries.map((e) => e.id)).toEqual([id]);
    expect(readFileSync(index, 'utf8')).toBe(JSON.stringify(onDisk(), null, 2));

    // a new run: an empty store, the panel opened again
    cleanup();
    resetMemoryStore();
    expect(ids()).toEqual([]);
    await open();
    expect(ids()).toEqual([id]);
    expect(all('.memory-entry .memory-entry-title').map((t) => t.textContent)).toEqual(['Docker statt VM']);
  });

  it('an entry removed while the panel is closed stays removed at the next opening, in this run and the next', async () => {
    await open();
    const keep = await addThroughForm('Bleibt');
    const gone = await addThroughForm('Geht');
    cleanup();
    expect(onDisk().entries.map((e) => e.id)).toEqual([gone, keep]);

    // the assistant's memory tool deletes it while the panel is closed
    useMemoryStore.getState().removeEntry(gone);
    await open();
    expect(ids()).toEqual([keep]);
    cleanup();

    // the store's own file keeps the removal for the next run
    await saveMemoryToDisk();
    resetMemoryStore();
    await open();
    expect(ids()).toEqual([keep]);
    act(() => fireEvent.click(q('.memory-header button[title="Speichern"]')!));
    await waitFor(() => expect(onDisk().entries.map((e) => e.id)).toEqual([keep]));
  });
});
