// The send routes against in-memory doubles of the services: history windows,
// prompt assembly, the route table, streamed text, tool calls, errors, aborts,
// the resume runner and the maker task.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConnection } from '../../ai/providers';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { resetActivityStore, useActivityStore } from '../../services/chat/activityStore';
import { cliHistoryBlock } from './chatHistory';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import {
  abortReply,
  CLI_MISSING_TEXT,
  handleSend,
  prepareWorkspace,
  recordErrorDiagnostics,
  resetChatSend,
  resumeRunner,
} from './chatSend';
import { setChatServices } from './chatServices';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import type { ResumeJob } from './resumeQueue';
import { makeFakeChatServices, type FakeChatServices } from './testing/fakeChatServices';
import type { ChatMessageData } from '../../base/chatTypes';

let fake: FakeChatServices;
let clock: ManualClock;
let shell: MemoryShell;

const workspace = (primary: string, mode = 'chat', extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig =>
  ({
    name: 'web',
    local_paths: ['/home/tester/web'],
    servers: [],
    projects: [],
    ki: { primary, provider_config: { [primary]: { model: '', mode } } },
    telegram: { enabled: false },
    ...extra,
  }) as unknown as WorkspaceConfig;
const connection = (providerId: string, extra: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: 'k',
  selectedModel: '',
  isConnected: true,
  ...extra,
});
const msgs = () => useChatStore.getState().messages.web ?? [];
const last = () => msgs()[msgs().length - 1];
const setup = (ws: WorkspaceConfig, conns: ProviderConnection[]) => {
  useWorkspaceStore.getState().setActiveWorkspace(ws);
  useProviderStore.setState({ connections: conns });
};
const type = (text: string) => useChatPanelStore.getState().setInput(text);
const history = (n: number, chars = 5): ChatMessageData[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? 'assistant' : 'user',
    content: `${String(i).padStart(chars, '0')}`.slice(-chars).padStart(chars, 'x'),
    timestamp: i,
  }));

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  shell = new MemoryShell();
  setTransport(shell.transport);
  fake = makeFakeChatServices();
  setChatServices(fake);
  resetChatStore();
  resetActivityStore();
  resetChatPanelStore();
  resetWorkspaceStore();
  resetProviderStore();
  resetChatSend();
  setSettingOverrides({ CHAT_IMAGE_FOLDER: '/home/tester/bilder', DEFAULT_BRIDGE_FOLDER: '/home/tester/bridge' });
});

afterEach(() => {
  resetChatStore();
  setChatServices(null);
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
});

describe('history windows', () => {
  it.each([
    [25, 27, null],
    [27, 28, '[2 aeltere Nachrichten ausgelassen.]'],
  ])('%i earlier messages on the plain route', async (earlier, sent, marker) => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    useChatStore.getState().setMessages('web', history(earlier));
    useChatPanelStore.getState().setSystemPrompt('SYS');
    type('neu');
    await handleSend();
    const messages = fake.streams[0].messages;
    expect(messages[0]).toEqual({ role: 'system', content: 'SYS' });
    expect(messages).toHaveLength(marker ? 28 : sent);
    if (marker) {
      expect(messages.slice(1, 7).map((m) => m.content)).toEqual(history(6).map((m) => m.content));
      expect(messages[7]).toEqual({ role: 'system', content: marker });
      expect(messages[27]).toEqual({ role: 'user', content: 'neu' });
      expect(messages[8].content).toBe(history(27)[8].content);
    }
  });

  it('the agent loop gets the long marker and the new message only as its task', async () => {
    setup(workspace('openai', 'agent'), [connection('openai')]);
    useChatStore.getState().setMessages('web', history(30));
    type('aufgabe');
    await handleSend();
    const run = fake.loopRuns[0];
    expect(run.kind).toBe('openai');
    expect(run.text).toBe('aufgabe');
    expect(run.messages).toHaveLength(27);
    expect(run.messages[6].content).toBe(
      '[4 aeltere Nachrichten ausgelassen. Behalte den Kontext aus den ersten Nachrichten (Zugangsdaten, Projektinfos, Aufgabenstellung) im Gedaechtnis.]',
    );
  });
});

describe('Claude Code history block', () => {
  it.each([
    [40, 500, 10],
    [40, 100, 30],
  ])('of %i messages of %i characters holds %i', (n, chars, taken) => {
    const block = cliHistoryBlock(history(n, chars));
    expect(block.startsWith(`[Chat-Verlauf (${taken} Nachrichten)]\n`)).toBe(true);
    expect(block.endsWith('\n[/Chat-Verlauf]\n\n')).toBe(true);
    expect(block.split('\n\n').length).toBe(taken + 1);
  });

  it('cuts each message to 800 characters and labels roles', () => {
    const block = cliHistoryBlock([
      { id: '1', role: 'user', content: 'a'.repeat(900), timestamp: 1 },
      { id: '2', role: 'system', content: 'hinweis', timestamp: 2 },
    ]);
    expect(block).toBe(`[Chat-Verlauf (2 Nachrichten)]\nUser: ${'a'.repeat(800)}\n\nAssistant: hinweis\n[/Chat-Verlauf]\n\n`);
  });

  it('is left out with no earlier message, and so is the system block without a system prompt', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge' })]);
    type('hallo');
    await handleSend();
    expect(fake.cliRuns[0].prompt).toBe('hallo');
    expect(fake.cliRuns[0].model).toBe('claude-sonnet-4-6');
    expect(fake.cliRuns[0].cwd).toBe('/home/tester/web');
  });

  it('comes after the system block', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge', selectedModel: 'opus' })]);
    useChatStore.getState().setMessages('web', history(1));
    useChatPanelStore.getState().setSystemPrompt('SYS');
    type('hallo');
    await handleSend();
    expect(fake.cliRuns[0].prompt).toBe('[System-Kontext]\nSYS\n[/System-Kontext]\n\n[Chat-Verlauf (1 Nachrichten)]\nUser: 00000\n[/Chat-Verlauf]\n\nhallo');
    expect(fake.cliRuns[0].model).toBe('opus');
  });
});

describe('prompt assembly and the user message', () => {
  it('orders briefing, recall, editor context and text', async () => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    Object.assign(fake, { briefing: 'BRIEFING', recall: 'RECALL', editor: 'EDITOR' });
    type('  frage  ');
    await handleSend();
    expect(fake.streams[0].messages.at(-1)!.content).toBe('BRIEFING\n\n---\n\nRECALL\n\n---\n\nEDITOR\n\n---\n\nfrage');
    expect(msgs()[0]).toMatchObject({ role: 'user', content: 'frage' });
    expect(useChatPanelStore.getState().input).toBe('');
  });

  it('an image-only message shows "(Bild angehaengt)" and the prompt ends with the note naming the file', async () => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    useChatPanelStore.getState().addImages(['data:image/jpeg;base64,AAEC', 'data:text/html;base64,PGI+', 'data:image/png;base64,']);
    await handleSend();
    const ms = clock.now();
    expect(msgs()[0].content).toBe('(Bild angehaengt)');
    expect(msgs()[0].images).toHaveLength(3);
    expect([...fake.written.keys()]).toEqual([`/home/tester/bilder/screenshot_${ms}_0.jpg`, `/home/tester/bilder/screenshot_${ms}_1.png`]);
    expect([...fake.written.get(`/home/tester/bilder/screenshot_${ms}_0.jpg`)!]).toEqual([0, 1, 2]);
    expect(fake.streams[0].messages.at(-1)!.content).toBe(
      `\n\n[Der User hat 2 Bild(er)/Screenshot(s) angehaengt, gespeichert unter:\n/home/tester/bilder/screenshot_${ms}_0.jpg\n/home/tester/bilder/screenshot_${ms}_1.png\nLies die Bilddateien mit dem Read-Tool (es sind echte Bilder) und beantworte die Frage des Users dazu.]`,
    );
    expect(useChatPanelStore.getState().pendingImages).toEqual([]);
  });

  it('a failed image write leaves a note and the send goes on', async () => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    fake.writeFails = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useChatPanelStore.getState().addImages(['data:image/png;base64,AAEC']);
    type('schau');
    await handleSend();
    expect(warn).toHaveBeenCalledWith('[Chat] Bild-Speicherung fehlgeschlagen:', expect.any(Error));
    expect(fake.streams[0].messages.at(-1)!.content).toBe('schau\n\n[User hat Screenshots angehaengt, aber sie konnten nicht gespeichert werden.]');
    warn.mockRestore();
  });

  it('answers "not configured" without a connection and does not stream', async () => {
    setup(workspace('gemini'), []);
    type('hallo');
    await handleSend();
    expect(last()).toMatchObject({
      role: 'assistant',
      provider: 'gemini',
      content: 'Gemini ist nicht konfiguriert. Oeffne die Einstellungen (Zahnrad-Icon) um den Provider einzurichten.',
    });
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('does nothing while a reply streams; the input keeps its text', async () => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    useChatStore.getState().setStreaming(true);
    type('warte');
    await handleSend();
    expect(msgs()).toEqual([]);
    expect(useChatPanelStore.getState().input).toBe('warte');
  });

  it('a pending question takes the message as its answer, also while streaming', async () => {
    setup(workspace('ollama'), [connection('ollama', { authMethod: 'local' })]);
    useChatStore.getState().setStreaming(true);
    useChatPanelStore.getState().setPendingQuestion({ id: 'q1', question: 'Welcher Port?' });
    const answers: unknown[] = [];
    const listener = (e: Event) => answers.push((e as CustomEvent).detail);
    window.addEventListener('morvik:user-answer', listener);
    type('8080');
    await handleSend();
    window.removeEventListener('morvik:user-answer', listener);
    expect(answers).toEqual([{ id: 'q1', answer: '8080' }]);
    expect(msgs().map((m) => m.content)).toEqual(['8080']);
    expect(useChatPanelStore.getState().pendingQuestion).toBeNull();
    expect(fake.streams).toHaveLength(0);
  });
});

describe('route table', () => {
  it.each([
    ['claude', 'chat', { authMethod: 'vscode_bridge', selfBridgeMode: true }, true, 'self-bridge'],
    ['claude', 'agent', { authMethod: 'vscode_bridge' }, true, 'claude-cli'],
    ['claude', 'chat', { authMethod: 'vscode_bridge', fallbackApiKey: 'fk' }, false, 'fallback'],
    ['claude', 'agent', { authMethod: 'api_key' }, true, 'loop-claude'],
    ['openai', 'agent', { authMethod: 'api_key' }, true, 'loop-openai'],
    ['openai', 'chat', { authMethod: 'api_key' }, true, 'stream'],
    ['ollama', 'agent', { authMethod: 'local' }, true, 'stream'],
  ] as const)('%s in %s mode with %j (tool found: %s) -> %s', async (primary, mode, conn, cliFound, route) => {
    setup(workspace(primary, mode), [connection(primary, conn as Partial<ProviderConnection>)]);
    fake.cliFound = cliFound;
    type('hallo');
    await handleSend();
    await settle();
    const taken = [
      fake.bridgeRequests.length && 'self-bridge',
      fake.cliRuns.length && 'claude-cli',
      fake.loopRuns.length && `loop-${fake.loopRuns[0].kind}`,
      fake.streams.length && (fake.streams[0].providerId === 'claude' && !cliFound ? 'fallback' : 'stream'),
    ].filter(Boolean);
    expect(taken).toEqual([route]);
  });

  it('the self-bridge gets the prompt with the note and answers through finalizeMessage', async () => {
    setup(workspace('claude', 'chat', { local_paths: [] }), [connection('claude', { authMethod: 'vscode_bridge', selfBridgeMode: true })]);
    type('hallo');
    await handleSend();
    expect(fake.bridgeRequests).toEqual([{ text: 'hallo', folder: '/home/tester/bridge' }]);
    expect(last()).toMatchObject({ role: 'assistant', provider: 'claude', content: 'bridge answer' });
    expect(shell.calls.filter((c) => c.cmd === 'save_chat')).toHaveLength(1);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('a failing self-bridge shows its error text', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge', selfBridgeMode: true })]);
    fake.bridgeAnswer = Promise.reject(new Error('Zeitlimit'));
    type('hallo');
    await handleSend();
    expect(last().content).toBe('Self-Bridge Fehler: Zeitlimit\n\nFuehre /bridge aus um Setup-Anweisungen zu sehen.');
  });

  it('without the tool and without a fallback key the message says so', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge' })]);
    fake.cliFound = false;
    type('hallo');
    await handleSend();
    expect(last()).toMatchObject({ provider: 'claude', content: CLI_MISSING_TEXT });
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('the fallback warns, streams with the fallback key and restores the connections', async () => {
    setSettingOverrides({ ANTHROPIC_BASE_URL: 'http://127.0.0.1:9/' });
    const conns = [connection('claude', { authMethod: 'vscode_bridge', fallbackApiKey: 'fk' }), connection('openai')];
    setup(workspace('claude'), conns);
    fake.cliFound = false;
    type('hallo');
    await handleSend();
    expect(fake.notifications).toEqual([{ type: 'warning', title: 'Claude CLI nicht verfuegbar', message: 'Wechsle automatisch zur Anthropic Direct API.' }]);
    expect(fake.loadedConnections.at(-1)).toEqual([
      conns[1],
      { ...conns[0], authMethod: 'api_key', apiKey: 'fk', baseUrl: 'http://127.0.0.1:9/' },
    ]);
    const s = fake.streams[0];
    expect([s.providerId, s.model]).toEqual(['claude', 'claude-sonnet-4-6']);
    s.callbacks.onToken('Hal');
    s.callbacks.onError(new Error('401'));
    expect(last().content).toBe('Hal\n\n[Antwort unvollstaendig] Fehler (Direct API Fallback): 401');
    expect(fake.loadedConnections.at(-1)).toEqual(conns);
  });

  it.each([
    ['text before the error stays, marked incomplete', ['Hal', 'lo'], 'Hallo\n\n[Antwort unvollstaendig] Fehler: Stream ohne Abschluss'],
    ['an error before any text is the error alone', [], 'Fehler: Stream ohne Abschluss'],
  ])('a provider stream that fails: %s', async (_name, tokens, shown) => {
    setup(workspace('openai'), [connection('openai')]);
    type('hallo');
    await handleSend();
    const s = fake.streams[0];
    for (const t of tokens) s.callbacks.onToken(t);
    s.callbacks.onError(new Error('Stream ohne Abschluss'));
    expect(last()).toMatchObject({ role: 'assistant', content: shown });
    expect(useChatStore.getState().isStreaming).toBe(false);
  });
});

describe('streamed text and tool calls', () => {
  const startLoop = async (conns = [connection('openai')]) => {
    setup(workspace('openai', 'agent'), conns);
    type('baue es');
    await handleSend();
    return fake.loopRuns[0].callbacks;
  };

  it('puts a blank line after a tool only when the text does not end in white space', async () => {
    const cb = await startLoop();
    cb.onTextDelta('Ich lese');
    cb.onToolStart({ id: 't1', name: 'read_file', input: { path: 'a.ts' } });
    cb.onToolResult({ toolCallId: 't1', output: 'inhalt', isError: false });
    cb.onTextDelta('Fertig.');
    cb.onTextDelta(' Und mehr ');
    cb.onToolStart({ id: 't2', name: 'read_file', input: { path: 'b.ts' } });
    cb.onTextDelta('weiter');
    expect(last().content).toBe('Ich lese\n\nFertig. Und mehr weiter');
  });

  it('records tool calls, activity entries, diagnostics and the current activity', async () => {
    const cb = await startLoop();
    cb.onToolStart({ id: 't1', name: 'run_command', input: { path: 'x', command: 'tsc' } });
    expect(useChatStore.getState().currentActivity).toBe('run_command: run_command-preview:x');
    expect(useActivityStore.getState().entries[0]).toMatchObject({ type: 'tool_call', title: 'run_command: run_command-preview:x', status: 'active' });
    clock.advance(1500);
    cb.onToolResult({ toolCallId: 't1', output: 'src/main.rs:12:5: expected ;', isError: true });
    expect(last().toolCalls![0]).toMatchObject({ status: 'error', isError: true, output: 'src/main.rs:12:5: expected ;' });
    expect(last().toolCalls![0].completedAt! - last().toolCalls![0].startedAt!).toBe(1500);
    expect(useActivityStore.getState().entries[0]).toMatchObject({ status: 'error', detail: 'src/main.rs:12:5: expected ;' });
    expect(useActivityStore.getState().diagnostics).toEqual([
      { file: 'src/main.rs', line: 12, column: 5, severity: 'Error', message: 'src/main.rs:12:5: expected ;' },
    ]);
    expect(useChatStore.getState().currentActivity).toBeNull();
    cb.onIteration(2, 50);
    expect(useChatStore.getState().currentActivity).toBe('Agent Loop: Iteration 2/50');
  });

  it('marks the activity row of the call whose result arrives, also when calls overlap', async () => {
    const cb = await startLoop();
    cb.onToolStart({ id: 'w', name: 'write_file', input: { path: 'a' } });
    cb.onToolStart({ id: 'c', name: 'manage_certificate', input: { path: 'b' } });
    cb.onToolResult({ toolCallId: 'w', output: 'ok', isError: false });
    cb.onToolResult({ toolCallId: 'c', output: 'BLOCKIERT', isError: true });
    expect(useActivityStore.getState().entries.map((e) => [e.title.split(':')[0], e.status])).toEqual([
      ['manage_certificate', 'error'],
      ['write_file', 'completed'],
    ]);
  });

  it('masks passwords and secret values in the stored records', async () => {
    const cb = await startLoop();
    cb.onToolStart({ id: 't1', name: 'manage_certificate', input: { path: 'c.pfx', pfx_password: 'geheim', nested: { password: 'pw' } } });
    cb.onToolStart({ id: 't2', name: 'env_secret', input: { name: 'TOKEN', value: 's3cret' } });
    cb.onToolResult({ toolCallId: 't2', output: 's3cret', isError: false });
    cb.onDone({ totalText: '', iterations: 1, aborted: false });
    await settle();
    const saved = shell.readFile(`${shell.home}/.morvik/workspaces/web/chats/current.json`)!;
    expect(saved).not.toMatch(/geheim|"pw"|s3cret/);
    expect(JSON.parse(saved)[1].toolCalls[0].input).toEqual({ path: 'c.pfx', pfx_password: '********', nested: { password: '********' } });
  });

  it('a Claude Code run that ends with two calls running leaves both done with an end time and saves the session', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge' })]);
    type('los');
    await handleSend();
    const cb = fake.cliRuns[0].callbacks;
    cb.onText('Hallo');
    cb.onToolStart({ id: 'a', name: 'Read', input: {}, inputPreview: 'x.ts' });
    cb.onToolStart({ id: 'b', name: 'Bash', input: {}, inputPreview: 'ls' });
    clock.advance(10);
    cb.onDone({ content: 'ignoriert', sessionId: 's-1', cost: 0.5, usage: { inputTokens: 3, outputTokens: 4 } });
    await settle();
    expect(last().toolCalls!.map((t) => [t.status, t.completedAt])).toEqual([
      ['done', clock.now()],
      ['done', clock.now()],
    ]);
    expect(last()).toMatchObject({ content: 'Hallo', sessionId: 's-1', cost: 0.5, usage: { inputTokens: 3, outputTokens: 4 } });
    expect(useActivityStore.getState().entries.every((e) => e.status === 'completed')).toBe(true);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('a Claude Code error is appended and becomes a diagnostic', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge' })]);
    type('los');
    await handleSend();
    fake.cliRuns[0].callbacks.onText('Teil');
    fake.cliRuns[0].callbacks.onError(new Error('CLI beendet mit Code 1'));
    expect(last().content).toBe('Teil\n\nFehler: CLI beendet mit Code 1');
    expect(useActivityStore.getState().diagnostics[0]).toMatchObject({ file: 'output', message: 'CLI beendet mit Code 1' });
  });
});

describe('recordErrorDiagnostics', () => {
  it.each([
    ['src/main.rs:12:5: expected ;', [{ file: 'src/main.rs', line: 12, column: 5, severity: 'Error' }]],
    ['app.ts(3,7): warning TS6133', [{ file: 'app.ts', line: 3, column: 7, severity: 'Warning' }]],
    ['main.py:9: oops', [{ file: 'main.py', line: 9, column: 0, severity: 'Error' }]],
    ['fail', []],
    ['  kaputt  ', [{ file: 'output', line: 0, column: 0, severity: 'Error' }]],
  ])('%j', (text, expected) => {
    recordErrorDiagnostics(text);
    expect(useActivityStore.getState().diagnostics.map(({ message: _m, ...d }) => d)).toEqual(expected);
  });

  it('takes at most 10 matches, appends to the list and cuts the message to 200', () => {
    useActivityStore.setState({ diagnostics: [{ file: 'alt.ts', line: 1, column: 1, severity: 'Warning', message: 'alt' }] });
    const text = Array.from({ length: 12 }, (_, i) => `f${i}.ts:${i + 1}:1 error`).join('\n') + 'x'.repeat(300);
    recordErrorDiagnostics(text);
    const list = useActivityStore.getState().diagnostics;
    expect(list).toHaveLength(11);
    expect(list[10].file).toBe('f9.ts');
    expect(list[1].message).toHaveLength(200);
  });
});

describe('agent runs: maker task, clearing, limits', () => {
  const start = async () => {
    setup(workspace('openai', 'agent'), [connection('openai')]);
    useChatStore.getState().setMessages('web', history(30));
    type('  Baue\n\n  die   Seite  ');
    await handleSend();
    return fake.loopRuns[0].callbacks;
  };

  it('creates one maker task on the first tool start and completes it', async () => {
    const cb = await start();
    cb.onToolStart({ id: 't1', name: 'read_file', input: {} });
    cb.onToolStart({ id: 't2', name: 'read_file', input: {} });
    await settle();
    expect(fake.tasksCreated).toEqual([
      { title: 'web: Baue die Seite', description: 'Baue die Seite', status: 'in_progress', priority: 3, source: 'ai' },
    ]);
    cb.onDone({ totalText: '', iterations: 1, aborted: false });
    await settle();
    expect(fake.tasksCompleted).toEqual(['task-1']);
  });

  it('a chat cleared mid-run gets nothing added, yet the maker task is finished', async () => {
    const cb = await start();
    cb.onToolStart({ id: 't1', name: 'read_file', input: {} });
    await settle();
    useChatStore.getState().clearMessages('web');
    cb.onTextDelta('spaet');
    cb.onToolStart({ id: 't2', name: 'read_file', input: {} });
    cb.onError(new Error('kaputt'));
    await settle();
    expect(msgs()).toEqual([]);
    expect(fake.tasksUpdated).toEqual([{ id: 'task-1', fields: { status: 'todo', description: 'Fehler: kaputt' } }]);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('an error naming 429 queues exactly one job with the whole history and a pause note', async () => {
    fake.limitWhen = (e) => /429/.test(String((e as Error).message));
    const cb = await start();
    cb.onToolStart({ id: 't1', name: 'read_file', input: {} });
    await settle();
    cb.onError(new Error('Claude API Fehler: HTTP 429 (nach 3 Retries)'));
    await settle();
    expect(fake.enqueued).toHaveLength(1);
    expect(fake.enqueued[0]).toMatchObject({ workspace: 'web', providerId: 'openai', prompt: 'Baue\n\n  die   Seite', waitMs: 120_000 });
    expect(fake.enqueued[0].history).toHaveLength(30);
    expect(msgs().find((m) => m.role === 'assistant' && m.provider === 'openai')!.content).toMatch(/\n\nFehler: Claude API Fehler: HTTP 429 \(nach 3 Retries\)\n\n\(Wegen API-Limit pausiert - wird automatisch fortgesetzt gegen \d\d:\d\d\)$/);
    expect(fake.tasksUpdated).toEqual([]);
    expect(fake.tasksCompleted).toEqual([]);
  });
});

describe('abort', () => {
  it.each([
    ['the Claude Code route', 'claude', 'chat', { authMethod: 'vscode_bridge' }, () => fake.cliAborts === 1 && fake.aborted.join() === 'claude'],
    ['the agent loop', 'openai', 'agent', {}, () => fake.loopAborts === 1],
    ['the plain stream', 'ollama', 'chat', { authMethod: 'local' }, () => fake.aborted.join() === 'ollama'],
  ] as const)('stops %s and closes running calls', async (_name, primary, mode, conn, stopped) => {
    setup(workspace(primary, mode), [connection(primary, conn as Partial<ProviderConnection>)]);
    type('los');
    await handleSend();
    fake.loopRunning = mode === 'agent';
    const cb = fake.loopRuns[0]?.callbacks;
    cb?.onToolStart({ id: 't', name: 'read_file', input: {} });
    fake.cliRuns[0]?.callbacks.onToolStart({ id: 't', name: 'Read', input: {}, inputPreview: '' });
    await abortReply();
    expect(stopped()).toBe(true);
    expect(useChatStore.getState().isStreaming).toBe(false);
    expect(useActivityStore.getState().entries.every((e) => e.status !== 'active')).toBe(true);
    if (cb || fake.cliRuns[0]) expect(last().toolCalls![0].status).toBe('done');
  });

  it('a stopped fallback stream adds no further text', async () => {
    setup(workspace('claude'), [connection('claude', { authMethod: 'vscode_bridge', fallbackApiKey: 'fk' })]);
    fake.cliFound = false;
    type('los');
    await handleSend();
    fake.streams[0].callbacks.onToken('Teil');
    await abortReply();
    expect(fake.aborted).toEqual(['claude']);
    expect(last().content).toBe('Teil');
  });
});

describe('resume runner', () => {
  const job = (extra: Partial<ResumeJob> = {}): ResumeJob => ({
    id: 'resume_1_1',
    workspace: 'web',
    providerId: 'openai',
    prompt: 'weiter',
    history: history(2),
    resumeAt: 0,
    attempts: 0,
    note: '',
    createdAt: 0,
    ...extra,
  });

  it.each([
    ['another workspace is active', job({ workspace: 'andere' }), [connection('openai')], false],
    ['the job provider has no connection', job({ providerId: 'mistral' }), [connection('openai')], false],
  ])('declines when %s', (_name, j, conns, expected) => {
    setup(workspace('openai', 'agent'), conns);
    expect(resumeRunner(j)).toBe(expected);
    expect(fake.loopRuns).toHaveLength(0);
  });

  it('declines while the loop runs, otherwise runs the job as a new assistant message', () => {
    setup(workspace('openai', 'agent'), [connection('openai')]);
    fake.loopRunning = true;
    expect(resumeRunner(job())).toBe(false);
    fake.loopRunning = false;
    expect(resumeRunner(job())).toBe(true);
    expect(fake.loopRuns[0].text).toBe('weiter');
    expect(fake.loopRuns[0].messages).toHaveLength(2);
    expect(msgs().map((m) => [m.id, m.role])).toEqual([[`resume-${clock.now()}`, 'assistant']]);
    expect(useChatStore.getState().isStreaming).toBe(true);
  });

  it('declines when the workspace primary differs and has no connection, though the job provider has one', () => {
    setup(workspace('gemini', 'agent'), [connection('openai')]);
    expect(resumeRunner(job())).toBe(false);
  });
});

describe('workspace preparation', () => {
  it('builds the system prompt with knowledge and the ten most relevant memory entries, then loads the chat', async () => {
    const { useMemoryStore } = await import('../../ai/memoryStore');
    const entries = Array.from({ length: 12 }, (_, i) => ({
      id: `e${i}`,
      type: 'decision',
      title: `T${i}`,
      content: 'c'.repeat(250),
      workspace: i === 11 ? 'andere' : i % 2 ? '' : 'web',
      relevanceScore: i,
    }));
    useMemoryStore.setState({ entries } as never);
    fake.knowledge.loadWorkspaceKnowledge.mockResolvedValue('WISSEN');
    shell.writeFile(`${shell.home}/.morvik/workspaces/web/chats/current.json`, JSON.stringify(history(2)));
    await prepareWorkspace(workspace('openai'));
    const prompt = useChatPanelStore.getState().systemPrompt!;
    const lines = prompt.split('=== LANGZEIT-GEDAECHTNIS ===\n')[1].split('\n');
    expect(prompt.startsWith('SYSTEM|WISSEN\n\n=== LANGZEIT-GEDAECHTNIS ===\n')).toBe(true);
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe(`[decision] T10: ${'c'.repeat(200)}`);
    expect(msgs()).toHaveLength(2);
    expect(fake.heart.load).toHaveBeenCalled();
  });

  it('loads the policy even without a workspace', async () => {
    await prepareWorkspace(null);
    expect(fake.heart.load).toHaveBeenCalledTimes(1);
    expect(fake.heart.buildSystemPrompt).not.toHaveBeenCalled();
  });
});
