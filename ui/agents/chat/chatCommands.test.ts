// Chat commands, @-routing and the window events, through handleSend with
// in-memory doubles of the services and a capture server for the trigger.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConnection } from '../../ai/providers';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { selfBridgeService } from '../../ai/selfBridgeService';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { resetActivityStore, useActivityStore } from '../../services/chat/activityStore';
import { recogniseCommand, RUN_HELP } from './chatCommands';
import { attachChatEvents } from './chatEvents';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import { handleSend, resetChatSend } from './chatSend';
import { setChatServices } from './chatServices';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { makeFakeChatServices, type FakeChatServices } from './testing/fakeChatServices';
import type { ChatMessageData } from '../../base/chatTypes';

let fake: FakeChatServices;
let clock: ManualClock;
let detach: () => void;

const workspace = (primary: string, mode = 'agent', extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig =>
  ({
    name: 'Shöp 🛒',
    type: 'local',
    local_paths: ['/home/tester/shöp'],
    servers: [],
    projects: [],
    ki: { primary, provider_config: { [primary]: { model: '', mode } } },
    telegram: { enabled: false },
    ...extra,
  }) as unknown as WorkspaceConfig;
const WS = 'Shöp 🛒';
const connection = (providerId: string, extra: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: 'k',
  selectedModel: '',
  isConnected: true,
  ...extra,
});
const msgs = () => useChatStore.getState().messages[WS] ?? [];
const contents = () => msgs().map((m) => [m.role, m.content]);
const setup = (ws: WorkspaceConfig = workspace('openai'), conns: ProviderConnection[] = [connection('openai')]) => {
  useWorkspaceStore.getState().setActiveWorkspace(ws);
  useProviderStore.setState({ connections: conns });
};
const send = async (text: string) => {
  useChatPanelStore.getState().setInput(text);
  await handleSend();
  await settle();
};

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  setTransport(new MemoryShell().transport);
  fake = makeFakeChatServices();
  setChatServices(fake);
  resetChatStore();
  resetActivityStore();
  resetChatPanelStore();
  resetWorkspaceStore();
  resetProviderStore();
  resetChatSend();
  setSettingOverrides({ DEFAULT_PLAN_FOLDER: '/home/tester/plaene', DEFAULT_BRIDGE_FOLDER: '/home/tester/bridge' });
  detach = attachChatEvents({ setPendingQuestion: (q) => useChatPanelStore.getState().setPendingQuestion(q) });
});

afterEach(() => {
  detach();
  vi.restoreAllMocks();
  resetChatStore();
  setChatServices(null);
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
});

describe('recognition', () => {
  it.each([
    ['COMMIT', 'commit'],
    ['/commit', 'commit'],
    ['/Fix', 'fix'],
    ['/test', 'test'],
    ['/TEST api', 'test'],
    ['/run oeffne excel', 'run'],
    ['/bridge', 'bridge'],
    ['/plan x', 'plan'],
    ['/build', 'build'],
    ['@Server hallo', 'at'],
    ['@plumet', 'at'],
    ['commit now', null],
    ['/commit -a', null],
    ['/tests', null],
    ['/runx', null],
    ['/run', null],
    ['/Run x', null],
    ['/bridged', null],
    ['@servers', 'at'],
    ['hallo @server', null],
  ])('%s', (text, kind) => expect(recogniseCommand(text)).toBe(kind));

  it('a text that is no command goes the normal send', async () => {
    setup(workspace('ollama', 'chat'), [connection('ollama', { authMethod: 'local' })]);
    await send('/tests');
    expect(fake.streams).toHaveLength(1);
    expect(contents()[0]).toEqual(['user', '/tests']);
  });
});

describe('work routes', () => {
  it('commit: golden prompt on the agent loop, earlier messages without the command', async () => {
    setup();
    const earlier: ChatMessageData = { id: 'a', role: 'user', content: 'vorher', timestamp: 1 };
    useChatStore.getState().setMessages(WS, [earlier]);
    await send('COMMIT');
    expect(useChatPanelStore.getState().input).toBe('');
    expect(contents()[1]).toEqual(['user', 'commit']);
    expect(useChatStore.getState().isStreaming).toBe(true);
    expect(fake.loopRuns[0].text).toBe(
      'Bitte committe alle Aenderungen im Projekt Shöp 🛒 (/home/tester/shöp).\n\n' +
        "1. Fuehre 'git status' aus um die Aenderungen zu sehen\n" +
        "2. Fuehre 'git add .' aus\n" +
        '3. Generiere eine passende Commit-Message basierend auf den Aenderungen\n' +
        '4. Fuehre \'git commit -m "message"\' aus\n' +
        '5. Zeige das Ergebnis',
    );
    expect(fake.loopRuns[0].messages.map((m) => m.content)).toEqual(['vorher']);
  });

  it('commit without a connection answers the not-configured message', async () => {
    setup(workspace('openai'), []);
    await send('commit');
    expect(fake.loopRuns).toHaveLength(0);
    expect(contents()).toEqual([
      ['user', 'commit'],
      ['assistant', 'ChatGPT ist nicht konfiguriert. Oeffne die Einstellungen (Zahnrad-Icon) um den Provider einzurichten.'],
    ]);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('fix with 12 errors names (12), lists 10 and puts the editor context first', async () => {
    setup();
    useActivityStore.getState().setDiagnostics([
      ...Array.from({ length: 12 }, (_, i) => ({ file: `src/ä${i}.ts`, line: i + 1, severity: 'Error', message: `kaputt ${i}` })),
      { file: 'w.ts', line: 1, severity: 'Warning', message: 'nur Warnung' },
    ]);
    vi.spyOn((await import('../../ai/editorContextProvider')).editorContextProvider, 'formatContextPrompt').mockReturnValue('EDITOR');
    await send('/Fix');
    const prompt = fake.loopRuns[0].text;
    const list = Array.from({ length: 10 }, (_, i) => `src/ä${i}.ts:${i + 1} — kaputt ${i}`).join('\n');
    expect(prompt).toBe(
      'EDITOR\n\n---\n\nBitte fixe die folgenden Build-Fehler im Projekt Shöp 🛒 (Pfad: /home/tester/shöp).' +
        `\n\nAktuelle Build-Fehler (12):\n${list}` +
        '\n\nAnalysiere die Fehler, oeffne die betroffenen Dateien, und behebe die Probleme. Fuehre danach den Build erneut aus um zu pruefen ob die Fehler behoben sind.',
    );
    expect(contents().filter(([role]) => role === 'user')).toEqual([['user', 'fix']]);
  });

  it.each([
    [
      '/test',
      'Fuehre alle Tests im Projekt Shöp 🛒 (/home/tester/shöp) aus.\n\nErkenne automatisch welches Test-Framework verwendet wird (pytest, jest, vitest, cargo test, etc.), fuehre die Tests aus, und berichte die Ergebnisse uebersichtlich.',
    ],
    [
      '/test api',
      'Fuehre die Tests aus fuer: api\nProjekt: /home/tester/shöp\n\nNutze run_command um die passenden Test-Befehle auszufuehren (pytest, npm test, cargo test, etc.) und berichte die Ergebnisse.',
    ],
  ])('%s', async (text, prompt) => {
    setup();
    await send(text);
    expect(fake.loopRuns[0].text).toBe(prompt);
    expect(contents()[0]).toEqual(['user', text]);
  });

  it('the Claude Code kind runs the CLI, or the API fallback without the CLI', async () => {
    setup(workspace('claude', 'chat'), [connection('claude', { authMethod: 'vscode_bridge' })]);
    await send('commit');
    expect(fake.cliRuns).toHaveLength(1);
    expect(fake.cliRuns[0].prompt).toContain('Bitte committe alle Aenderungen');
  });
});

describe('run, bridge, plan and build', () => {
  it('/run with an unreadable request gives the help text', async () => {
    setup();
    await send('/run tanze Polka');
    expect(contents()).toEqual([
      ['user', '/run tanze Polka'],
      ['assistant', `Konnte den Befehl nicht erkennen: "tanze Polka"${RUN_HELP}`],
    ]);
    expect(msgs()[1].provider).toBeUndefined();
  });

  it('/run with a readable request shows the result', async () => {
    setup();
    await send('/run /build Notizen-App');
    expect(contents()[1]).toEqual(['assistant', 'Command ausgefuehrt: Build-Pipeline gestartet: Notizen-App']);
    expect(useChatPanelStore.getState().buildTask).toBe('Notizen-App');
  });

  it('/build alone opens the view without a task and adds no message', async () => {
    setup();
    await send('/build');
    expect(useChatPanelStore.getState().buildTask).toBe('');
    expect(msgs()).toHaveLength(0);
    await send('/build Shop bauen');
    expect(useChatPanelStore.getState().buildTask).toBe('Shop bauen');
    expect(contents()).toEqual([['user', '/build Shop bauen']]);
  });

  it.each(['/bridge foo', '/bridge send'])('%s adds only the user message', async (text) => {
    setup();
    await send(text);
    expect(contents()).toEqual([['user', text]]);
  });

  it.each([
    [
      { ok: true } as const,
      'Bridge aktiviert!\n\n- Stop-Hook in ~/.claude/settings.json eingetragen\n- Watcher-Script: ~/.morvik/bridge-watcher.js\n' +
        '- Session: (noch keine — sende zuerst eine Nachricht an Claude)\n\n' +
        'Ab jetzt antwortet diese Session auf Morvik Desktop Anfragen automatisch.',
    ],
    [{ ok: false, error: 'settings.json ist kein gueltiges JSON' } as const, 'Bridge-Aktivierung fehlgeschlagen: settings.json ist kein gueltiges JSON'],
  ])('/bridge activate answering %j', async (answer, text) => {
    setup();
    const activate = vi.spyOn(selfBridgeService, 'activate').mockResolvedValue(answer);
    await send('/bridge activate');
    expect(activate).toHaveBeenCalledWith('');
    expect(contents()).toEqual([
      ['user', '/bridge activate'],
      ['system', text],
    ]);
  });

  it('/bridge status and a failing /bridge send', async () => {
    setup(workspace('openai', 'agent', { local_paths: [] }));
    vi.spyOn(selfBridgeService, 'checkStatus').mockResolvedValue({ active: true, sessionId: 'abcdefghijkl' } as never);
    vi.spyOn(selfBridgeService, 'getSetupInstructions').mockReturnValue('ANLEITUNG');
    const sendRequest = vi.spyOn(selfBridgeService, 'sendRequest').mockRejectedValue(new Error('Zeitlimit'));
    await send('/bridge');
    await send('/bridge send  mach was ');
    expect(contents()).toEqual([
      ['user', '/bridge'],
      ['system', 'Self-Bridge Status: AKTIV (Session: abcdefgh)\n\nANLEITUNG'],
      ['user', '/bridge send  mach was'],
      ['system', 'Bridge Fehler: Zeitlimit'],
    ]);
    expect(sendRequest).toHaveBeenCalledWith('mach was', '/home/tester/bridge');
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  const PLAN = [
    'Du bist ein autonomer KI-Programmierer. Erstelle einen strukturierten Entwicklungsplan für folgende Aufgabe:',
    '',
    '**Aufgabe:** Webshop mit Ümlauten 🚀',
    '',
    'Gliedere deinen Plan in diese Abschnitte:',
    '1. **Analyse**: Was soll gebaut werden? Welche Teile sind bereits vorhanden?',
    '2. **Requirements**: Was brauchst du selbst vs. was braucht der User (Credentials, Accounts, Entscheidungen)?',
    '3. **Security**: Welche Sicherheitsaspekte müssen berücksichtigt werden?',
    '4. **Schritte**: Nummerierte Schritt-für-Schritt-Liste mit Abhängigkeiten',
    '5. **Tests**: Wie wird jeder Schritt verifiziert?',
    '6. **Risiken**: Was könnte schiefgehen?',
    '',
    'Antworte auf Deutsch. Stelle am Ende 1-3 konkrete Rückfragen wenn du noch Infos brauchst, sonst beginne direkt.',
    '',
    'Aktueller Workspace: Shöp 🛒',
    'Projekt-Pfad: /home/tester/plaene',
  ].join('\n');

  it('/plan sends the golden prompt on the agent loop of an agent-mode API provider', async () => {
    setup(workspace('claude', 'agent', { local_paths: [] }), [connection('claude')]);
    await send('/plan Webshop mit Ümlauten 🚀');
    expect(contents()).toEqual([
      ['user', '/plan Webshop mit Ümlauten 🚀'],
      ['system', '📋 Plan wird erstellt...'],
      ['assistant', ''],
    ]);
    expect(fake.loopRuns[0]).toMatchObject({ kind: 'claude', text: PLAN });
  });

  it.each([
    ['chat-mode API provider', workspace('openai', 'chat'), [connection('openai')]],
    ['Claude Code kind', workspace('claude', 'agent'), [connection('claude', { authMethod: 'vscode_bridge' })]],
  ])('/plan with a %s sends nothing', async (_name, ws, conns) => {
    setup(ws, conns);
    await send('/plan');
    expect(contents()).toEqual([
      ['user', '/plan'],
      ['system', '📋 Plan wird erstellt...'],
    ]);
    expect(fake.loopRuns).toHaveLength(0);
    expect(fake.cliRuns).toHaveLength(0);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });
});

describe('@-routing', () => {
  interface Captured {
    method?: string;
    url?: string;
    headers: IncomingHttpHeaders;
    body: string;
  }
  let server: Server;
  let base: string;
  let captured: Captured[] = [];
  let answer: 'ok' | 'fail' | 'hang' = 'ok';
  const hanging = new Set<import('node:http').ServerResponse>();

  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => {
        if (body.length < 10_000) body += c;
      });
      req.on('end', () => {
        captured.push({ method: req.method, url: req.url, headers: req.headers, body });
        if (answer === 'hang') {
          hanging.add(res);
          return;
        }
        res.writeHead(answer === 'ok' ? 202 : 500, { 'Content-Type': 'application/json' });
        res.end('{}');
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    for (const res of hanging) res.destroy();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  });
  beforeEach(() => {
    captured = [];
    answer = 'ok';
    setSettingOverrides({ SERVER_BASE_URL: base, COMMUNICATION_AGENT_TOKEN: 'a'.repeat(64) });
  });

  const waitFor = async (check: () => boolean) => {
    for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  };

  it.each([
    ['@Server hallo\nzweite Zeile', 'zavorazirevizivi', 'hallo\nzweite Zeile', 'server'],
    ['@MORVIK  wer da?', 'zavorazirevizivi', 'wer da?', 'morvik'],
    ['@plumet', 'plumet', '@plumet', 'plumet'],
  ])('%s', async (text, target, message, keyword) => {
    setup();
    await send(text);
    await waitFor(() => msgs().length === 2);
    expect(captured).toHaveLength(1);
    expect(captured[0]).toMatchObject({ method: 'POST', url: '/api/v1/communication/trigger/' });
    expect(captured[0].headers['content-type']).toBe('application/json');
    expect(captured[0].headers.authorization).toBe(`Agent ${'a'.repeat(64)}`);
    expect(JSON.parse(captured[0].body)).toEqual({ target, message, source: 'morvik-desktop' });
    expect(contents()).toEqual([
      ['user', text],
      ['system', `→ Nachricht an @${keyword} gesendet. Antwort kommt per Hub.`],
    ]);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('an error status is reported with its code', async () => {
    setup();
    answer = 'fail';
    await send('@server x');
    await waitFor(() => msgs().length === 2);
    expect(contents()[1]).toEqual(['system', '→ Trigger an @server fehlgeschlagen (500)']);
  });

  it('no answer within 5 s is a failure with its text', async () => {
    setup();
    answer = 'hang';
    const sending = send('@plumet warte');
    await waitFor(() => captured.length === 1);
    expect(msgs()).toHaveLength(1);
    await clock.advanceAsync(5_000);
    await sending;
    await waitFor(() => msgs().length === 2);
    expect(contents()[1]).toEqual(['system', '→ Trigger an @plumet fehlgeschlagen: Zeitlimit oder Abbruch']);
  });

  it('without a server address the post fails as a network failure', async () => {
    setup();
    setSettingOverrides({ SERVER_BASE_URL: '' });
    await send('@server x');
    expect(contents()[1]).toEqual(['system', '→ Trigger an @server fehlgeschlagen: Kein Server eingestellt (SERVER_BASE_URL ist leer)']);
    expect(captured).toHaveLength(0);
  });
});

describe('window events', () => {
  const history = (n: number): ChatMessageData[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `m${i}`,
      role: (['user', 'assistant', 'system'] as const)[i % 3],
      content: `${i}:${'x'.repeat(600)}`,
      timestamp: i,
    }));
  const autoSend = (message: string) => window.dispatchEvent(new CustomEvent('morvik:auto-send', { detail: { message } }));

  it('auto-send builds the history of the last 20 user and assistant messages', async () => {
    setup();
    useChatStore.getState().setMessages(WS, history(25));
    autoSend('Fehler im Lauf');
    await settle();
    const lines = history(25)
      .slice(5)
      .filter((m) => m.role !== 'system')
      .map((m) => `[${m.role === 'user' ? 'User' : 'KI'}]: ${m.content.slice(0, 500)}`)
      .join('\n\n');
    expect(fake.loopRuns[0].text).toBe(`Bisheriger Chatverlauf:\n---\n${lines}\n---\n\nNeue Nachricht:\nFehler im Lauf`);
    expect(useChatStore.getState().isStreaming).toBe(true);
  });

  it('auto-send without history sends the message alone', async () => {
    setup();
    autoSend('allein');
    await settle();
    expect(fake.loopRuns[0].text).toBe('allein');
  });

  it.each([
    ['an empty message', () => setup(), ''],
    ['no active workspace', () => {}, 'x'],
    ['a streaming reply', () => (setup(), useChatStore.getState().setStreaming(true)), 'x'],
  ])('auto-send is dropped with %s', async (_name, prepare, message) => {
    prepare();
    autoSend(message);
    await settle();
    expect(fake.loopRuns).toHaveLength(0);
  });

  it('auto-send with a chat-mode provider clears the flag and sends nothing', async () => {
    setup(workspace('openai', 'chat'));
    autoSend('x');
    await settle();
    expect(fake.loopRuns).toHaveLength(0);
    expect(fake.streams).toHaveLength(0);
    expect(useChatStore.getState().isStreaming).toBe(false);
  });

  it('start-build takes a non-empty task only', () => {
    window.dispatchEvent(new CustomEvent('morvik:start-build', { detail: { task: '' } }));
    expect(useChatPanelStore.getState().buildTask).toBeNull();
    window.dispatchEvent(new CustomEvent('morvik:start-build', { detail: { task: 'App' } }));
    expect(useChatPanelStore.getState().buildTask).toBe('App');
  });

  it('ask-user: a question while a reply streams is answered at once and reaches the waiting tool', async () => {
    setup();
    await send('baue etwas');
    expect(useChatStore.getState().isStreaming).toBe(true);
    // a stand-in of the ask_user tool: asks, then waits for the answer with its id
    const answered = new Promise<string>((resolve) => {
      const hear = (e: Event) => {
        const d = (e as CustomEvent).detail as { id: string; answer: string };
        if (d.id !== 'q1') return;
        window.removeEventListener('morvik:user-answer', hear);
        resolve(d.answer);
      };
      window.addEventListener('morvik:user-answer', hear);
    });
    window.dispatchEvent(
      new CustomEvent('morvik:ask-user', { detail: { id: 'q1', question: 'Welche Farbe?', context: 'Logo', placeholder: 'z.B. Blau' } }),
    );
    expect(useChatPanelStore.getState().pendingQuestion).toEqual({ id: 'q1', question: 'Welche Farbe?', context: 'Logo', placeholder: 'z.B. Blau' });
    expect(contents().at(-1)).toEqual(['system', '**KI fragt:**\nWelche Farbe?\n\n*Kontext: Logo*']);
    fake.loopRuns[0].callbacks.onTextDelta('Ich arbeite...');
    await send('Grün');
    expect(await answered).toBe('Grün');
    expect(useChatPanelStore.getState().pendingQuestion).toBeNull();
    expect(contents().at(-1)).toEqual(['user', 'Grün']);
    expect(useChatStore.getState().isStreaming).toBe(true);
  });
});
