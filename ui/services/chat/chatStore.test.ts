// The chat store's saving rules and its record handling, on the manual clock
// against the in-memory shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { CHAT_SAVE_DEBOUNCE_MS, pendingChatSaves, resetChatStore, useChatStore } from './chatStore';
import type { ChatMessageData } from '../../base/chatTypes';

let clock: ManualClock;
let shell: MemoryShell;
const store = () => useChatStore.getState();
const saves = () => shell.calls.filter((c) => c.cmd === 'save_chat');
/** The list a save carried (a save carries the list as its JSON text). */
const savedList = (i: number): ChatMessageData[] => {
  const messages = saves()[i].args.messages;
  return typeof messages === 'string' ? JSON.parse(messages) : (messages as ChatMessageData[]);
};
const msg = (id: string, extra: Partial<ChatMessageData> = {}): ChatMessageData => ({
  id,
  role: 'user',
  content: `text ${id}`,
  timestamp: 1,
  ...extra,
});

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  shell = new MemoryShell();
  setTransport(shell.transport);
  resetChatStore();
});

afterEach(() => {
  resetChatStore();
  setClock(null);
  setTransport(null);
});

describe('debounced saving', () => {
  it('saves a burst of three messages once, 2 s after the last', async () => {
    store().addMessage('web', msg('1'));
    await clock.advanceAsync(400);
    store().addMessage('web', msg('2'));
    await clock.advanceAsync(400);
    store().addMessage('web', msg('3'));
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS - 1);
    expect(saves()).toHaveLength(0);
    await clock.advanceAsync(1);
    expect(saves()).toHaveLength(1);
    expect(savedList(0).map((m) => m.id)).toEqual(['1', '2', '3']);
    expect(pendingChatSaves.size).toBe(0);
  });

  it('does not save during 10 s of streaming, then once with the last content', async () => {
    for (let i = 1; i <= 100; i++) {
      store().updateStreamingMessage('web', 'a1', 'x'.repeat(i), 'claude');
      await clock.advanceAsync(100);
    }
    expect(saves()).toHaveLength(0);
    await clock.advanceAsync(1900);
    expect(saves()).toHaveLength(1);
    expect(savedList(0)[0].content).toHaveLength(100);
  });

  it('keeps workspaces apart', async () => {
    store().addMessage('a', msg('1'));
    await clock.advanceAsync(1500);
    store().addMessage('b', msg('2'));
    await clock.advanceAsync(500);
    expect(saves().map((c) => c.args.workspace)).toEqual(['a']);
    await clock.advanceAsync(1500);
    expect(saves().map((c) => c.args.workspace)).toEqual(['a', 'b']);
  });

  it('logs a failed debounced save and keeps the list', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('save_chat', 'platte voll');
    store().addMessage('web', msg('1'));
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
    expect(error).toHaveBeenCalledWith('[ChatStore] Fehler beim Speichern:', 'platte voll');
    expect(store().messages.web).toHaveLength(1);
    error.mockRestore();
  });
});

describe('immediate saving', () => {
  it('finalizeMessage cancels the pending save and writes the patched message at once', async () => {
    store().updateStreamingMessage('web', 'a1', 'fertig', 'claude');
    const patch = { sessionId: 's-1', cost: 0.5, usage: { inputTokens: 10, outputTokens: 20 } };
    await store().finalizeMessage('web', 'a1', patch);
    expect(saves()).toHaveLength(1);
    expect(savedList(0)[0]).toMatchObject({ content: 'fertig', ...patch });
    await clock.advanceAsync(5000);
    expect(saves()).toHaveLength(1);
  });

  it('tool-call changes alone never save; they reach the file with the next save', async () => {
    store().setMessages('web', [msg('a1', { role: 'assistant' })]);
    store().addToolCall('web', 'a1', { id: 't1', name: 'read_file', input: {}, status: 'running', startedAt: 5 });
    store().updateToolCall('web', 'a1', 't1', { status: 'done', completedAt: 9 });
    await clock.advanceAsync(10_000);
    expect(saves()).toHaveLength(0);
    await store().saveChat('web');
    expect(savedList(0)[0].toolCalls).toEqual([
      { id: 't1', name: 'read_file', input: {}, status: 'done', startedAt: 5, completedAt: 9 },
    ]);
  });

  it('clearMessages deletes the file, saves nothing, and an empty list is never saved', async () => {
    store().addMessage('web', msg('1'));
    store().clearMessages('web');
    await clock.advanceAsync(5000);
    // The first change read the stored chat; clearing deletes it and saves nothing.
    expect(shell.calls.map((c) => c.cmd)).toEqual(['load_chat', 'delete_chat']);
    expect(await store().saveChat('web')).toBe(true);
    expect(saves()).toHaveLength(0);
  });

  it('a rating set through setMessages is not saved by itself', async () => {
    store().setMessages('web', [msg('1', { rating: 'up' })]);
    await clock.advanceAsync(5000);
    expect(saves()).toHaveLength(0);
  });
});

describe('records', () => {
  it('updateStreamingMessage appends an assistant message for an unknown id and changes only content otherwise', () => {
    store().updateStreamingMessage('web', 'a1', 'hallo', 'ollama');
    expect(store().messages.web[0]).toEqual({ id: 'a1', role: 'assistant', content: 'hallo', timestamp: clock.now(), provider: 'ollama' });
    store().updateStreamingMessage('web', 'a1', 'hallo welt', 'claude');
    expect(store().messages.web[0]).toMatchObject({ content: 'hallo welt', provider: 'ollama' });
  });

  it('keeps unchanged messages and other workspaces as the same objects', () => {
    store().setMessages('a', [msg('1')]);
    store().setMessages('b', [msg('2'), msg('3')]);
    const [other, first] = [store().messages.a, store().messages.b[0]];
    store().updateStreamingMessage('b', '3', 'neu');
    expect(store().messages.a).toBe(other);
    expect(store().messages.b[0]).toBe(first);
  });

  it('ignores ids it does not find', () => {
    store().setMessages('web', [msg('1')]);
    const before = store().messages.web;
    store().addToolCall('web', 'nope', { id: 't', name: 'x', input: {}, status: 'running' });
    store().updateToolCall('web', '1', 'nope', { status: 'done' });
    expect(store().messages.web).toEqual(before);
  });
});

describe('loadChat', () => {
  it('closes records left running, with completedAt at their start', async () => {
    shell.writeFile(
      `${shell.home}/.morvik/workspaces/web/chats/current.json`,
      JSON.stringify([
        msg('a1', { role: 'assistant', toolCalls: [{ id: 't', name: 'x', input: {}, status: 'running', startedAt: 1000 }] }),
        msg('u2'),
      ]),
    );
    await store().loadChat('web');
    expect(store().messages.web[0].toolCalls![0]).toMatchObject({ status: 'done', completedAt: 1000 });
    expect(store().messages.web).toHaveLength(2);
  });

  it('keeps messages added before an empty answer, and logs a failed load', async () => {
    store().setMessages('web', [msg('1')]);
    expect(await store().loadChat('web')).toBe(true);
    expect(store().messages.web).toHaveLength(1);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('load_chat', 'kaputt');
    expect(await store().loadChat('web')).toBe(false);
    expect(error).toHaveBeenCalledWith('[ChatStore] Fehler beim Laden:', 'kaputt');
    expect(store().messages.web).toHaveLength(1);
    error.mockRestore();
    await settle();
  });
});

describe('the stored conversation is read before the first change', () => {
  const stored = [msg('s1'), msg('s2', { role: 'assistant' })];
  const storeFile = () => shell.writeFile(`${shell.home}/.morvik/workspaces/web/chats/current.json`, JSON.stringify(stored));
  const ids = () => (store().messages.web ?? []).map((m) => m.id);

  it('a message added while the read is held follows the stored ones, and the debounced save waits for the read', async () => {
    storeFile();
    const reads = shell.pause('load_chat');
    store().addMessage('web', msg('neu'));
    expect(ids()).toEqual(['neu']);
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
    expect(reads.held).toBe(1);
    expect(saves()).toHaveLength(0);
    reads.releaseAll();
    await settle();
    expect(ids()).toEqual(['s1', 's2', 'neu']);
    expect(savedList(0).map((m) => m.id)).toEqual(['s1', 's2', 'neu']);
    expect(shell.callsOf('load_chat')).toHaveLength(1);
  });

  it('an immediate save and an explicit load share the one read', async () => {
    storeFile();
    const reads = shell.pause('load_chat');
    store().updateStreamingMessage('web', 'a1', 'fertig', 'claude');
    const finalized = store().finalizeMessage('web', 'a1', { cost: 1 });
    const loaded = store().loadChat('web');
    await settle();
    expect(saves()).toHaveLength(0);
    reads.releaseAll();
    await Promise.all([finalized, loaded]);
    expect(shell.callsOf('load_chat')).toHaveLength(1);
    expect(savedList(0).map((m) => [m.id, m.content])).toEqual([
      ['s1', 'text s1'],
      ['s2', 'text s2'],
      ['a1', 'fertig'],
    ]);
  });

  it('a later load keeps what was added since and takes the held copy of a stored message', async () => {
    storeFile();
    await store().loadChat('web');
    store().updateStreamingMessage('web', 's2', 'weiter geschrieben');
    store().addMessage('web', msg('neu'));
    await store().loadChat('web');
    expect(ids()).toEqual(['s1', 's2', 'neu']);
    expect(store().messages.web[1].content).toBe('weiter geschrieben');
  });

  it('clearing while the read is held brings nothing stored back', async () => {
    storeFile();
    const reads = shell.pause('load_chat');
    store().addMessage('web', msg('neu'));
    store().clearMessages('web');
    reads.releaseAll();
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
    expect(store().messages.web).toEqual([]);
    expect(saves()).toHaveLength(0);
  });

  it('a failed read is logged and the message is saved on its own', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('load_chat', 'kaputt');
    store().addMessage('web', msg('neu'));
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
    expect(error).toHaveBeenCalledWith('[ChatStore] Fehler beim Laden:', 'kaputt');
    expect(savedList(0).map((m) => m.id)).toEqual(['neu']);
    error.mockRestore();
  });
});
