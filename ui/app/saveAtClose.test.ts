// A normal close finishes what the stores still hold back: the memory's
// delayed save, queued audit records, lessons, build list and settings
// writes under way, besides the conversations.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { resetSettingOverrides, saveSettings } from '../platform/settings';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { resetMemoryStore, useMemoryStore } from '../ai/memoryStore';
import { morvikLessons } from '../ai/morvikLessons';
import { auditLog } from '../services/audit';
import { saveBuildProjects, type BuildProject } from '../services/orchestrator/orchestratorStore';
import { resetChatStore, useChatStore } from '../services/chat/chatStore';
import { saveAllAtClose } from './startup';

const HOME = '/home/tester';
const APPDATA = `${HOME}/.local/share/com.morvik.desktop`;

let shell: MemoryShell;

beforeEach(() => {
  shell = new MemoryShell({ home: HOME, appData: APPDATA });
  setTransport(shell.transport);
  setClock(new ManualClock(Date.parse('2026-12-01T10:00:00.000Z')));
  resetMemoryStore();
  resetChatStore();
  resetSettingOverrides();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  setClock(null);
  resetMemoryStore();
  vi.restoreAllMocks();
});

const read = (file: string) => shell.readFile(file) ?? '';

describe('saveAllAtClose', () => {
  it('settles only once every waiting and queued save is written', async () => {
    // the memory's save waits 5 s after the change; the clock never gets there
    useMemoryStore.getState().addEntry({
      id: 'kurz-vor-dem-schliessen',
      type: 'context',
      title: 't',
      content: 'c',
      tags: [],
      createdAt: 1,
      lastAccessed: 1,
      accessCount: 0,
      relevanceScore: 50,
    });
    // queued writes, held by the back end until the close is asked for
    const held = ['write_file_content', 'plugin:fs|write_text_file'].map((cmd) => shell.pause(cmd));
    auditLog.record({ actor: 'agent', tool: 'read_file', input: {}, securityLevel: 'green', status: 'ok', outputLen: 0, durationMs: 1 });
    void morvikLessons.add({ id: 'lesson_neu', title: 'Neu', trigger: ['neu'], rule: 'r' });
    void saveBuildProjects([{ id: 'build-1' } as BuildProject]);
    void saveSettings({ userDisplayName: 'Ada' });
    useChatStore.getState().addMessage('Web', { id: 'm1', role: 'user', content: 'hallo', timestamp: 1 });

    let closed = false;
    const closing = saveAllAtClose().then(() => (closed = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(closed).toBe(false);
    for (const gate of held) gate.releaseAll();
    await closing;

    expect(read(`${HOME}/.morvik/memory/entries.json`)).toContain('kurz-vor-dem-schliessen');
    expect(read(`${APPDATA}/audit/audit-2026-12-01.jsonl`)).toContain('"tool":"read_file"');
    expect(read(`${APPDATA}/morvik-lessons/morvik-lessons.json`)).toContain('lesson_neu');
    expect(read(`${HOME}/.morvik/builds.json`)).toContain('build-1');
    expect(read(`${HOME}/.morvik/settings.json`)).toContain('Ada');
    expect(read(`${shell.workspacesDir}/Web/chats/current.json`)).toContain('hallo');
  });
});
