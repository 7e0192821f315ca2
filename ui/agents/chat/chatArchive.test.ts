// The chat archive through the real storage commands of the back end, with
// the files on disk checked after each step.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { claudeCodeService } from '../../ai/claudeCodeService';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { archiveCurrentChat, clearChat, deleteArchivedChat, loadArchivedChat, refreshChatList } from './chatArchive';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import type { ChatMessageData } from '../../base/chatTypes';

let host: CommandHost;
let run = 0;
let ws: string;

const message = (role: ChatMessageData['role'], content: string, i: number): ChatMessageData => ({
  id: `id-${i}`,
  role,
  content,
  timestamp: 1_700_000_000_000 + i,
});
const three = (tag: string) => [message('user', `Frage ${tag}`, 1), message('assistant', `Antwort ${tag}`, 2), message('user', `Nachfrage ${tag}`, 3)];
const chatsDir = () => join(host.home, '.morvik', 'workspaces', ws, 'chats');
const archiveFiles = () => (existsSync(join(chatsDir(), 'archive')) ? readdirSync(join(chatsDir(), 'archive')).sort() : []);
const current = () => useChatStore.getState().messages[ws] ?? [];

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  ws = `Arbeit ${++run}`;
  resetChatStore();
});
afterEach(() => {
  vi.restoreAllMocks();
  resetChatStore();
});

describe('chat archive', () => {
  it('archives three messages, leaving an empty chat and one entry', async () => {
    const reset = vi.spyOn(claudeCodeService, 'resetSession');
    useChatStore.getState().setMessages(ws, three('eins'));
    const list = await archiveCurrentChat(ws);
    expect(current()).toEqual([]);
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ title: 'Frage eins', message_count: 3 });
    expect(archiveFiles()).toEqual([`${list[0].id}.json`, `${list[0].id}.meta.json`]);
    expect(existsSync(join(chatsDir(), 'current.json'))).toBe(false);
    expect(reset).toHaveBeenCalled();
  });

  it('archiving an empty chat does nothing', async () => {
    expect(await archiveCurrentChat(ws)).toEqual([]);
    expect(archiveFiles()).toEqual([]);
  });

  it('loading an entry while the chat holds messages archives the current one first', async () => {
    useChatStore.getState().setMessages(ws, three('alt'));
    const [old] = await archiveCurrentChat(ws);
    useChatStore.getState().setMessages(ws, three('neu'));
    const list = await loadArchivedChat(ws, old.id);
    expect(current().map((m) => m.content)).toEqual(['Frage alt', 'Antwort alt', 'Nachfrage alt']);
    expect(list.map((e) => e.title)).toEqual(['Frage neu']);
    expect(archiveFiles().some((f) => f.startsWith(`${old.id}.`))).toBe(false);
    const saved = JSON.parse(readFileSync(join(chatsDir(), 'current.json'), 'utf8'));
    expect((Array.isArray(saved) ? saved : saved.messages).map((m: ChatMessageData) => m.content)).toEqual([
      'Frage alt',
      'Antwort alt',
      'Nachfrage alt',
    ]);
  });

  it('deletes an entry', async () => {
    useChatStore.getState().setMessages(ws, three('weg'));
    const [entry] = await archiveCurrentChat(ws);
    expect(await deleteArchivedChat(ws, entry.id)).toEqual([]);
    expect(archiveFiles()).toEqual([]);
  });

  it('a failing save leaves the archive entry in place', async () => {
    useChatStore.getState().setMessages(ws, three('bleibt'));
    const [entry] = await archiveCurrentChat(ws);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    // an immutable chats folder: no file can be written into it, not even by root
    execFileSync('chattr', ['+i', chatsDir()]);
    let list;
    try {
      list = await loadArchivedChat(ws, entry.id);
    } finally {
      execFileSync('chattr', ['-i', chatsDir()]);
    }
    expect(list.map((e) => e.id)).toEqual([entry.id]);
    expect(archiveFiles()).toEqual([`${entry.id}.json`, `${entry.id}.meta.json`]);
    expect(errors.mock.calls.some((c) => c[0] === '[ChatPanel] Fehler beim Laden des archivierten Chats:')).toBe(true);
  });

  it('a failing list is logged and gives no entries', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await refreshChatList('../ausserhalb')).toEqual([]);
    expect(errors.mock.calls[0][0]).toBe('[ChatPanel] Fehler beim Laden der Chat-Liste:');
  });

  // A slip of the fingers on "Chat leeren" must not destroy a conversation.
  it.each([
    ['a chat with messages is archived first and can be opened again', true, 1],
    ['an empty chat archives nothing and its stored file goes', false, 0],
  ])('clearing: %s', async (_what, filled, entries) => {
    if (filled) useChatStore.getState().setMessages(ws, three('leer'));
    await useChatStore.getState().saveChat(ws);
    await clearChat(ws);
    expect(current()).toEqual([]);
    expect(existsSync(join(chatsDir(), 'current.json'))).toBe(false);
    const list = await refreshChatList(ws);
    expect(list).toHaveLength(entries);
    if (!filled) return;
    expect(list[0]).toMatchObject({ title: 'Frage leer', message_count: 3 });
    await loadArchivedChat(ws, list[0].id);
    expect(current().map((m) => m.content)).toEqual(['Frage leer', 'Antwort leer', 'Nachfrage leer']);
  });

  it('clearing keeps the chat when it cannot be archived', async () => {
    useChatStore.getState().setMessages(ws, three('bleibt'));
    await useChatStore.getState().saveChat(ws);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    execFileSync('chattr', ['+i', chatsDir()]);
    try {
      await clearChat(ws);
    } finally {
      execFileSync('chattr', ['-i', chatsDir()]);
    }
    expect(current()).toHaveLength(3);
    expect(existsSync(join(chatsDir(), 'current.json'))).toBe(true);
    expect(archiveFiles()).toEqual([]);
    expect(errors.mock.calls.some((c) => c[0] === '[ChatPanel] Fehler beim Archivieren:')).toBe(true);
  });
});
