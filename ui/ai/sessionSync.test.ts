// @vitest-environment node
// Session sync on the real back end (command host with a temporary HOME), a
// temporary CLAUDE_MEMORY_DIR and the real chat and workspace stores.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { ManualClock } from '../base/testing/manualClock';
import { resetChatStore, useChatStore } from '../services/chat/chatStore';
import type { ChatMessageData, ToolCallRecord } from '../base/chatTypes';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { SessionSyncService } from './sessionSync';

const WS = 'Web';
let host: CommandHost;
let memoryDir: string;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let logged: Array<[string, string, string]>;
let service: SessionSyncService;
let dirCount = 0;

beforeAll(async () => {
  host = await startCommandHost({ install: false });
}, 30000);
afterAll(async () => {
  await host?.stop();
});

beforeEach(() => {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    return host.transport(cmd, args);
  });
  // 2026-03-05 14:07 UTC
  setClock(new ManualClock(Date.parse('2026-03-05T14:07:42.000Z')));
  memoryDir = join(host.home, '.claude', 'projects', `-home-projekt-${++dirCount}`, 'memory');
  setSettingOverrides({ CLAUDE_MEMORY_DIR: memoryDir });
  resetChatStore();
  resetWorkspaceStore();
  useWorkspaceStore.getState().setActiveWorkspace(workspace(WS));
  logged = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => {
      logged.push([level, category, message]);
    });
  }
  service = new SessionSyncService();
});
afterEach(async () => {
  service.stop();
  await service.idle();
  vi.restoreAllMocks();
  resetChatStore();
  resetWorkspaceStore();
  resetSettingOverrides();
  setClock(null);
  setTransport(null);
});

// ---- fixtures ----

function workspace(name: string): WorkspaceConfig {
  return { name, type: 'local', local_paths: [], servers: [], ki: {} as WorkspaceConfig['ki'], telegram: {} as WorkspaceConfig['telegram'] };
}

let idCount = 0;
function msg(role: string, content: string, tools: Array<[string, Record<string, unknown>]> = []): ChatMessageData {
  const id = `m${++idCount}`;
  const message: ChatMessageData = { id, role, content, timestamp: 0 };
  if (tools.length > 0) {
    message.toolCalls = tools.map(([name, input], i): ToolCallRecord => ({ id: `${id}-t${i}`, name, input, status: 'done' }));
  }
  return message;
}

const sessionPath = () => join(memoryDir, 'current_session.md');
const feedbackPath = () => join(memoryDir, 'feedback_auto.md');
const sessionWrites = () => calls.filter((c) => c.cmd === 'write_file_content' && c.args.path === `${memoryDir}/current_session.md`);
const chat = () => useChatStore.getState();

function session(parts: { count: number; conversation: string[]; tools: string; files: string[]; output: string }): string {
  return [
    '---',
    'name: current_session',
    'description: Aktueller Session-Stand — wird automatisch aktualisiert',
    'type: project',
    'updated: 2026-03-05 14:07',
    '---',
    '',
    '# Aktuelle Session — 2026-03-05 14:07',
    '',
    `**Workspace:** ${WS}`,
    `**Nachrichten in Session:** ${parts.count}`,
    '',
    '## Letzte Konversation',
    ...parts.conversation,
    '',
    '## Letzte Tool-Calls',
    parts.tools,
    '',
    '## Bearbeitete Dateien',
    ...parts.files,
    '',
    '## Letzter Assistent-Output (Zusammenfassung)',
    parts.output,
    '',
    '**How to apply:** Beim naechsten Session-Start diese Datei lesen um sofort Kontext zu haben.',
    '',
  ].join('\n');
}

const FEEDBACK_HEADER =
  '---\nname: feedback_auto\ndescription: Automatisch erkannte Korrekturen vom User\ntype: feedback\n---\n\n' +
  '# Automatische Feedback-Korrekturen\n\nDiese Datei wird automatisch aktualisiert wenn der User eine Korrektur gibt.';

function feedbackSection(correction: string, context: string, ws = WS): string {
  return (
    `## 2026-03-05 — Workspace: ${ws}\n\n**User-Korrektur:** ${correction}\n\n**Was Claude davor gemacht hat:** ${context}\n\n` +
    '**How to apply:** Diesen Ansatz vermeiden bei aehnlichen Situationen.\n\n---\n'
  );
}

// ---- current_session.md ----

describe('current_session.md', () => {
  it('summarises a scripted chat', async () => {
    const longAnswer = `Erste Zeile\nZweite Zeile\n${'z'.repeat(450)}`;
    const list = [
      msg('user', 'alt eins'),
      msg('assistant', 'alt zwei', [['write_file', { path: 'alt.ts' }], ['run_command', { command: 'ls' }]]),
      msg('user', 'Zeile eins\nZeile zwei'),
      msg('assistant', 'A'.repeat(210), [['read_file', { path: 'src/a.ts' }], ['edit_file', { path: 'src/b.ts' }]]),
      msg('system', 'Build fehlgeschlagen'),
      msg('assistant', 'Kurz', [['list_directory', { path: 'src' }], ['write_file', { path: '' }]]),
      msg('user', 'Weiter\r\nbitte'),
      msg('assistant', longAnswer, [['read_file', { path: 'src/c.ts' }], ['edit_file', { path: 'src/d.ts' }]]),
    ];
    chat().setMessages(WS, list);
    await service.forcSync();
    expect(readFileSync(sessionPath(), 'utf8')).toBe(
      session({
        count: 7,
        conversation: [
          '**Jorlen:** Zeile eins Zeile zwei',
          `**Claude:** ${'A'.repeat(200)}...`,
          '**Claude:** Kurz',
          '**Jorlen:** Weiter bitte',
          `**Claude:** Erste Zeile Zweite Zeile ${'z'.repeat(200 - 25)}...`,
        ],
        tools: 'read_file, edit_file, list_directory, write_file, read_file, edit_file',
        files: ['- src/a.ts', '- src/b.ts', '- src/c.ts', '- src/d.ts'],
        output: `${longAnswer.slice(0, 400)}...`,
      }),
    );
    expect(logged).toContainEqual(['info', 'session', 'Session-Sync: 8 Nachrichten']);
  });

  it('says "(noch keine Nachrichten)" when the last six are system messages', async () => {
    const list = [msg('user', 'Hallo'), msg('assistant', 'Hi'), ...Array.from({ length: 6 }, (_, i) => msg('system', `Hinweis ${i}`))];
    chat().setMessages(WS, list);
    await service.forcSync();
    expect(readFileSync(sessionPath(), 'utf8')).toBe(
      session({ count: 2, conversation: ['(noch keine Nachrichten)'], tools: '(keine)', files: ['(keine)'], output: 'Hi' }),
    );
  });

  it('is written when an answer arrives while not streaming and again when streaming ends', async () => {
    service.start();
    expect(logged).toContainEqual(['info', 'session', 'SessionSyncService gestartet']);
    chat().addMessage(WS, msg('user', 'Bau mir was'));
    chat().addMessage(WS, msg('assistant', 'Fertig'));
    await service.idle();
    expect(sessionWrites()).toHaveLength(1);
    expect(service.lastSyncedMsgId).toBe(chat().messages[WS][1].id);

    chat().setStreaming(true);
    const streamed = msg('assistant', '');
    chat().addMessage(WS, streamed);
    chat().updateStreamingMessage(WS, streamed.id, 'Neue Antwort');
    await service.idle();
    expect(sessionWrites()).toHaveLength(1);
    chat().setStreaming(false);
    await service.idle();
    expect(sessionWrites()).toHaveLength(2);
    expect(readFileSync(sessionPath(), 'utf8')).toContain('\n**Claude:** Neue Antwort\n');

    // messages of another workspace are not the active chat
    chat().addMessage('Anderer', msg('assistant', 'anderswo'));
    await service.idle();
    expect(sessionWrites()).toHaveLength(2);
  });

  it('handles only the last of two messages appended at once', async () => {
    service.start();
    chat().setMessages(WS, [msg('assistant', 'Ich habe die Datei geloescht.')]);
    await service.idle();
    const written = sessionWrites().length;
    const answer = msg('assistant', 'Wiederhergestellt');
    chat().setMessages(WS, [...chat().messages[WS], msg('user', 'nein, falsch'), answer]);
    await service.idle();
    expect(sessionWrites()).toHaveLength(written + 1);
    expect(service.lastSyncedMsgId).toBe(answer.id);
    expect(existsSync(feedbackPath())).toBe(false);
  });

  it('follows nothing after stop; forcSync without an active workspace writes nothing', async () => {
    service.start();
    service.stop();
    chat().addMessage(WS, msg('assistant', 'Antwort'));
    await service.idle();
    useWorkspaceStore.getState().setActiveWorkspace(null);
    await service.forcSync();
    expect(calls).toEqual([]);
    expect(existsSync(memoryDir)).toBe(false);
  });

  it('logs a failed write and tries again with the next answer', async () => {
    mkdirSync(join(memoryDir, '..'), { recursive: true });
    writeFileSync(memoryDir, 'eine Datei, kein Ordner');
    service.start();
    chat().addMessage(WS, msg('assistant', 'eins'));
    await service.idle();
    expect(logged.filter(([level]) => level === 'error').map(([, c, m]) => [c, m.split(':')[0]])).toEqual([
      ['session', 'Session-Sync fehlgeschlagen'],
    ]);
    rmSync(memoryDir);
    chat().addMessage(WS, msg('assistant', 'zwei'));
    await service.idle();
    expect(readFileSync(sessionPath(), 'utf8')).toContain('\n**Claude:** zwei\n');
  });
});

// ---- feedback_auto.md ----

describe('feedback_auto.md', () => {
  const ANSWER = 'Ich habe die Tabelle geloescht.';
  it.each([
    { text: 'nicht', correction: true },
    { text: 'stoppen bitte', correction: true },
    { text: 'Das stimmt nicht!', correction: true },
    { text: 'nochmal bitte', correction: true },
    { text: '  ABBRECHEN  ', correction: true },
    { text: 'Sieht gut aus, danke', correction: false },
    { text: 'nichts weiter', correction: false },
  ])('"$text" is a correction: $correction', async ({ text, correction }) => {
    service.start();
    chat().setMessages(WS, [msg('user', 'Raeum auf'), msg('assistant', ANSWER)]);
    chat().addMessage(WS, msg('user', text));
    await service.idle();
    if (correction) {
      expect(readFileSync(feedbackPath(), 'utf8')).toBe(`${FEEDBACK_HEADER}\n\n${feedbackSection(text, ANSWER)}`);
      expect(logged).toContainEqual(['info', 'session', `Korrektur erkannt: "${text}"`]);
    } else {
      expect(existsSync(feedbackPath())).toBe(false);
    }
  });

  it('cuts the correction at 200 and the answer at 300 characters; without an answer it writes nothing', async () => {
    const text = `nein ${'x'.repeat(300)}`;
    const answer = 'a'.repeat(400);
    expect(service.checkForCorrection(text, [msg('user', 'Hallo')])).toBe(false);
    await service.idle();
    expect(existsSync(memoryDir)).toBe(false);

    expect(service.checkForCorrection(text, [msg('assistant', answer), msg('user', text)])).toBe(true);
    await service.idle();
    expect(readFileSync(feedbackPath(), 'utf8')).toBe(`${FEEDBACK_HEADER}\n\n${feedbackSection(text.slice(0, 200), answer.slice(0, 300))}`);
    expect(logged).toContainEqual(['info', 'session', `Korrektur erkannt: "${text.slice(0, 50)}"`]);
  });

  it('keeps both of two corrections given in the same tick, the header once', async () => {
    service.start();
    chat().setMessages(WS, [msg('assistant', ANSWER)]);
    chat().addMessage(WS, msg('user', 'falsch'));
    chat().addMessage(WS, msg('user', 'vergiss das'));
    await service.idle();
    expect(readFileSync(feedbackPath(), 'utf8')).toBe(
      `${FEEDBACK_HEADER}\n\n${feedbackSection('falsch', ANSWER)}\n${feedbackSection('vergiss das', ANSWER)}`,
    );
  });

  it('appends to an existing file and names "unbekannt" without an active workspace', async () => {
    mkdirSync(memoryDir, { recursive: true });
    writeFileSync(feedbackPath(), '# Eigene Notizen\n\nalt\n\n\n');
    useWorkspaceStore.getState().setActiveWorkspace(null);
    await service.saveFeedbackMemory({ correction: 'zu viel', context: ANSWER, timestamp: Date.parse('2026-03-05T23:59:00Z') });
    expect(readFileSync(feedbackPath(), 'utf8')).toBe(`# Eigene Notizen\n\nalt\n\n${feedbackSection('zu viel', ANSWER, 'unbekannt')}`);
  });

  it('leaves a feedback file that cannot be read as it is and logs the failure', async () => {
    mkdirSync(join(feedbackPath(), 'inhalt'), { recursive: true });
    service.checkForCorrection('falsch', [msg('assistant', ANSWER)]);
    await service.idle();
    expect(readdirSync(feedbackPath())).toEqual(['inhalt']);
    expect(calls.filter((c) => c.cmd === 'write_file_content')).toEqual([]);
    const errors = logged.filter(([level]) => level === 'error');
    expect(errors).toHaveLength(1);
    expect(errors[0].slice(0, 2)).toEqual(['error', 'session']);
    expect(errors[0][2]).toMatch(/^Feedback-Memory schreiben fehlgeschlagen: .+/);
  });
});

// ---- no memory folder ----

describe('without CLAUDE_MEMORY_DIR', () => {
  it('writes nothing anywhere and says so once', async () => {
    setSettingOverrides({ CLAUDE_MEMORY_DIR: '' });
    service.start();
    chat().addMessage(WS, msg('assistant', ANSWER_TEXT));
    chat().addMessage(WS, msg('user', 'falsch'));
    chat().addMessage(WS, msg('assistant', 'zweite Antwort'));
    await service.forcSync();
    await service.saveFeedbackMemory({ correction: 'nein', context: 'x', timestamp: 0 });
    await service.idle();
    expect(calls).toEqual([]);
    expect(existsSync('/current_session.md')).toBe(false);
    expect(existsSync('/feedback_auto.md')).toBe(false);
    expect(logged.filter(([level]) => level === 'warn')).toEqual([
      ['warn', 'session', 'CLAUDE_MEMORY_DIR ist nicht gesetzt - Session-Sync und Feedback-Memory schreiben nichts'],
    ]);
  });
});

const ANSWER_TEXT = 'Erledigt.';
