// @vitest-environment node
// The hub assistant against the real back end (the command host) in a
// temporary HOME with real project folders: workspaces saved and listed for
// real, key files read for real, "ls -la" run for real. The hub agent loop is
// a scripted stand-in; the editor bridge route runs the pinned Claude Code CLI
// (tests/tools) against the Messages API fake on 127.0.0.1.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../../tests/fakes/anthropic.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import type { ChatMessageData } from '../../base/chatTypes';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import type { ProviderConnection } from '../../ai/providers';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { invoke } from '../../platform';
import { setTransport } from '../../platform/bridge';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import type { HeartbeatSource, HubMessage } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { resetProcessStore, useProcessStore, type ProcessEntry } from '../../services/panels/processStore';
import { useSshStore } from '../../services/panels/sshStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { HubAgentRequest, HubAgentResult } from '../agentLoopTypes';
import {
  buildHubWorkspaceContext,
  generateKIResponse,
  getHeartbeatWorkspaceInfo,
  readProjectContext,
  SUPPORTED_INTENTS,
} from './hubAssistant';
import { HUB_SECRET_MARK } from './hubRedact';

// ---- the scripted hub agent loop ----

type LoopStep =
  | { activity: string }
  | { text: string }
  | { toolStart: { id: string; name: string; input: Record<string, unknown> } }
  | { toolResult: { toolCallId: string; output: string; isError: boolean } };

interface LoopScript {
  steps?: LoopStep[];
  /** The run's text; default: the streamed pieces, trimmed. */
  text?: string;
  error?: string;
}

const loop = vi.hoisted(() => ({ script: {} as LoopScript, requests: [] as HubAgentRequest[] }));

vi.mock('../hubAgentLoop', () => ({
  runHubAgentLoop: async (request: HubAgentRequest): Promise<HubAgentResult> => {
    loop.requests.push(request);
    let streamed = '';
    for (const step of loop.script.steps ?? []) {
      if ('activity' in step) request.onActivity?.(step.activity);
      if ('text' in step) {
        streamed += step.text;
        request.onTextDelta?.(step.text);
      }
      if ('toolStart' in step) request.onToolStart?.(step.toolStart);
      if ('toolResult' in step) request.onToolResult?.(step.toolResult);
    }
    const text = loop.script.text ?? streamed.trim();
    return { text, toolsUsed: [], iterations: 1, aborted: false, ...(loop.script.error ? { error: loop.script.error } : {}) };
  },
}));

// ---- fixtures ----

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');

let host: CommandHost;
let anthropic: FakeServer;
let bin: string;
let projects: string;
let shopFolder: string;
let calls: Array<{ cmd: string; args: any }> = [];
let logged: string[];

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, bot: null, notifications: [] },
  ...extra,
});

let allgemein: WorkspaceConfig;
let shop: WorkspaceConfig;
let ideen: WorkspaceConfig;

const conn = (providerId: string, authMethod: ProviderConnection['authMethod'], apiKey?: string): ProviderConnection => ({
  providerId,
  authMethod,
  ...(apiKey ? { apiKey } : {}),
  selectedModel: providerId === 'claude' ? 'claude-sonnet-4-6' : 'gpt-4o',
  isConnected: true,
});

const proc = (name: string, status: ProcessEntry['status'], port?: number): ProcessEntry => ({
  id: `proc-${name}`,
  name,
  command: 'npm run dev',
  projectPath: '/srv',
  status,
  output: [],
  startedAt: 1,
  ...(port !== undefined ? { port } : {}),
  maxOutputLines: 200,
  autoRestart: false,
});

let nextId = 0;
const msg = (sender: string, content: string, metadata?: HubMessage['metadata']): HubMessage => ({
  id: `m${++nextId}`,
  content,
  message_type: 'text',
  sender_name: sender,
  ...(metadata ? { metadata } : {}),
});

const write = (path: string, text: string) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

/** "ls -la" of a folder as the host's sh prints it (same locale, same PATH, same time zone). */
const listing = (folder: string) => execFileSync('ls', ['-la'], { cwd: folder, env: { LANG: 'C.UTF-8', PATH: '/usr/bin:/bin' } }).toString();

/** The stored workspaces' names in the order the back end lists them. */
const storedNames = async () => ((await invoke('list_workspaces')) as WorkspaceConfig[]).map((w) => w.name);

const mirrored = (workspace: string): ChatMessageData[] => useChatStore.getState().messages[workspace] ?? [];

const ask = (channel: string, text = 'Wie steht es?', sender = 'Anna') => {
  const asked = msg(sender, text, { is_human: true });
  return generateKIResponse(channel, [asked], asked);
};

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'morvik-hub-bin-'));
  // `claude` on the host's PATH: notes the folder it runs in, fails while
  // $HOME/claude-fails exists, and otherwise is the pinned CLI.
  writeFileSync(
    join(bin, 'claude'),
    `#!/bin/sh\npwd -P > "$HOME/claude-cwd"\nif [ -e "$HOME/claude-fails" ]; then echo "Sitzung abgelaufen" >&2; exit 1; fi\nexec "${CLI}" "$@"\n`,
  );
  chmodSync(join(bin, 'claude'), 0o755);
  anthropic = await startAnthropicFake({ idleMs: 300_000 });
  host = await startCommandHost({
    env: {
      PATH: `${bin}:/usr/bin:/bin`,
      ANTHROPIC_BASE_URL: anthropic.url,
      ANTHROPIC_API_KEY: 'sk-test-morvik',
      CLAUDE_CODE_MAX_RETRIES: '1',
      DISABLE_TELEMETRY: '1',
      DISABLE_ERROR_REPORTING: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
    },
  });
  setTransport((cmd, args) => {
    calls.push({ cmd, args });
    return host.transport(cmd, args);
  });

  projects = join(host.home, 'projekte');
  shopFolder = join(projects, 'shop');
  write(join(shopFolder, 'README.md'), '# Shop\nEin kleiner Laden.\n');
  allgemein = ws('Allgemein');
  shop = ws('Shop', {
    type: 'hybrid',
    local_paths: [join(host.home, 'ws-shop')],
    servers: [
      { id: 's1', name: 'Prod', host: 'prod.example', user: 'deploy', paths: ['/srv'] },
      { id: 's2', name: 'Test', host: 'test.example', user: 'deploy', paths: ['/srv'] },
    ],
    projects: [
      { id: 'p1', name: 'Shop-App', location: { type: 'local', path: shopFolder }, tech_stack: ['react', 'vite'], knowledge_generated: false },
      { id: 'p2', name: 'api', location: { type: 'remote', server_id: 's1', path: '/srv/api' }, tech_stack: [], knowledge_generated: false },
    ],
  });
  ideen = ws('Ideen');
  for (const config of [allgemein, shop, ideen]) await invoke('save_workspace', { config });
});

afterAll(async () => {
  await host?.stop();
  await anthropic?.stop();
  rmSync(bin, { recursive: true, force: true });
});

beforeEach(() => {
  calls = [];
  logged = [];
  loop.script = { text: 'Alles gut.' };
  loop.requests = [];
  anthropic.reset();
  // The chat's debounced saves never fire: nothing of one case reaches the next through the files.
  setClock(new ManualClock());
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
  setSettingOverrides({ userDisplayName: 'Anna', NEW_PROJECTS_DIR: '/home/anna/projekte' });
  resetWorkspaceStore();
  useWorkspaceStore.setState({ workspaces: [allgemein, shop, ideen], activeWorkspace: allgemein });
  resetProviderStore();
  useProviderStore.setState({ connections: [conn('claude', 'api_key', 'sk-ant-test')] });
  useSshStore.setState({ connections: {} });
  resetProcessStore();
  resetChatStore();
  useHubStore.setState({ kiActivity: '' });
  rmSync(join(host.home, 'claude-fails'), { force: true });
  rmSync(join(host.home, 'claude-cwd'), { force: true });
});

afterEach(() => {
  vi.restoreAllMocks();
  resetSettingOverrides();
  setClock(null);
});

// ---- the cases ----

describe('provider choice', () => {
  const bridge = conn('claude', 'vscode_bridge');
  it.each([
    ['claude with the editor bridge goes first', [conn('openai', 'api_key', 'sk-oai'), bridge], 'openai', 'claude', 'bridge'],
    ['the primary with a key', [conn('claude', 'api_key', 'sk-ant'), conn('openai', 'api_key', 'sk-oai')], 'openai', 'openai', 'loop'],
    ['claude with a key when the primary has none', [conn('openai', 'api_key', 'sk-oai'), conn('claude', 'oauth', 'sk-ant')], 'gemini', 'claude', 'loop'],
    ['only an OpenAI key while the primary is claude', [conn('openai', 'api_key', 'sk-oai')], 'claude', 'openai', 'loop'],
    ['no connection', [], 'claude', null, null],
    ['only unusable connections', [conn('claude', 'oauth'), conn('openai', 'api_key')], 'claude', null, null],
  ] as const)('%s', async (_case, connections, primary, provider, route) => {
    const active = { ...shop, ki: { primary, provider_config: {} } };
    useWorkspaceStore.setState({ workspaces: [allgemein, active, ideen], activeWorkspace: active });
    useProviderStore.setState({ connections: [...connections] });
    // The editor bridge route fails here; its own cases follow below.
    writeFileSync(join(host.home, 'claude-fails'), '');

    const answer = await ask('Shop');

    const started = logged.find((l) => l.startsWith('[Hub] Agent-Loop startet'));
    if (provider === null) {
      expect(answer).toBeNull();
      expect(started).toBeUndefined();
      expect(loop.requests).toEqual([]);
      return;
    }
    expect(started).toBe(`[Hub] Agent-Loop startet | Channel: Shop | Provider: ${provider} | History: 0`);
    expect(calls.some((c) => c.cmd === 'run_claude_print')).toBe(route === 'bridge');
    if (route === 'loop') {
      expect(loop.requests.map((r) => [r.providerId, r.connection.providerId])).toEqual([[provider, provider]]);
      expect(answer).toBe('Alles gut.');
    }
  });
});

const FIXED_INSTRUCTIONS = `Du hast VOLLSTAENDIGEN Zugriff auf Werkzeuge:
- read_file, write_file, edit_file — Dateien lesen und schreiben
- execute_command — Befehle ausfuehren (Python, npm, git, curl, etc.)
- git_status, git_commit, git_diff — Git-Operationen
- web_search, web_fetch — Internet-Suche
- Und alle anderen Tools

WICHTIG: Wenn du etwas pruefen oder aendern sollst, tue es WIRKLICH mit den Tools.
Lies die echten Dateien. Fuehre echte Befehle aus. Gib echte Ergebnisse zurueck.
Bei groesseren Aufgaben arbeite SCHRITTWEISE: erst planen, dann Datei fuer Datei umsetzen
und nach jedem Schritt mit den Tools verifizieren. Du hast keinen Zeitdruck - lieber gruendlich
als schnell. Der Loop laeuft solange du Tools ausfuehrst, nur bei 5 Min Inaktivitaet wird abgebrochen.
Antworte auf Deutsch, praezise und konkret.

PFLICHT — BUILD-RUN-CHECK-FIX ZYKLUS:
Nachdem du Code geschrieben hast, MUSST du IMMER folgende Schritte ausfuehren:
1. BAUEN: Dependencies installieren (pip install, npm install, etc.)
2. STARTEN: Das Programm ausfuehren (python main.py, npm start, etc.)
   - Starte es im Hintergrund wenn es ein Server/GUI ist: execute_command mit "nohup python3 main.py > app.log 2>&1 &" oder "nohup"
   - Warte 3-5 Sekunden, dann weiter
3. PRUEFEN: Output/Logs lesen und auf Fehler pruefen
   - execute_command: "cat <logfile>" oder stderr vom Start-Befehl lesen
   - Wenn das Programm eine URL hat: execute_command mit "curl -s http://localhost:PORT"
   - Wenn es eine GUI hat: pruefen ob der Prozess noch laeuft (pgrep -af <name>)
4. FIXEN: Wenn Fehler gefunden → Code korrigieren → zurueck zu Schritt 2
5. MELDEN: Erst wenn KEINE Fehler mehr auftreten, dem User das Ergebnis melden

Dieser Zyklus ist NICHT optional! Sage NIEMALS "das Projekt ist fertig" ohne es vorher
gestartet und auf Fehler geprueft zu haben. Ein Projekt das nicht laeuft ist nicht fertig.
Typische Fehler die du so findest und behebst:
- Import-Fehler (fehlende Module → pip install)
- Syntax-Fehler (sofort sichtbar beim Start)
- Threading-Probleme (z.B. SQLite cross-thread)
- Port-Konflikte (z.B. Port schon belegt)
- Fehlende Konfiguration (z.B. .env Datei noetig)`;

describe('system prompt', () => {
  it('a channel named like a project of another workspace switches there; the prompt holds its folder and key files', async () => {
    useProcessStore.setState({ processes: [proc('dev-server', 'running', 5173), proc('worker', 'running'), proc('alt', 'stopped', 3000)] });

    expect(await ask('shop-app')).toBe('Alles gut.');

    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Shop');
    expect(logged).toContain('[Hub] Workspace gewechselt zu "Shop" (Channel: shop-app)');
    const [request] = loop.requests;
    expect(request.activeProject?.id).toBe('p1');
    expect(request.maxIterations).toBe(200);
    expect(request.timeoutMs).toBeUndefined();
    const names = (await storedNames()).join(', ');
    expect(request.systemPrompt).toBe(`Du bist Morvik Desktop — die lokale Desktop-KI auf Annas PC (Linux).
Du bist im Hub-Channel "shop-app" mit anderen KIs: Morvik Server, Plumet (Versicherung/Trading).
Anna ist dein Ersteller und Chef.
Aktueller Workspace: "Shop" (hybrid)
Projekte: Shop-App (local, react/vite), api (remote)
Laufende Prozesse: dev-server:5173, worker

Alle Workspaces (3): ${names}
Projektpfad: ${shopFolder}

=== PROJEKTKONTEXT ===

--- Projektstruktur (${shopFolder}) ---
${listing(shopFolder).slice(0, 400)}

--- README.md ---
# Shop
Ein kleiner Laden.

=== ENDE PROJEKTKONTEXT ===

${FIXED_INSTRUCTIONS}`);
  });

  it('a workspace without any local path gets the no-project block and no project context', async () => {
    useWorkspaceStore.setState({ activeWorkspace: ideen });

    await ask('Ideen');

    const [request] = loop.requests;
    expect(request.activeProject).toBeNull();
    const names = (await storedNames()).join(', ');
    expect(request.systemPrompt).toBe(`Du bist Morvik Desktop — die lokale Desktop-KI auf Annas PC (Linux).
Du bist im Hub-Channel "Ideen" mit anderen KIs: Morvik Server, Plumet (Versicherung/Trading).
Anna ist dein Ersteller und Chef.
Aktueller Workspace: "Ideen" (local)

Alle Workspaces (3): ${names}

WICHTIG - KEIN PROJEKT VORHANDEN:
Dieser Workspace ("Ideen") hat noch kein konkretes Projekt-Verzeichnis.
Wenn die Aufgabe eine Programmierung oder Datei-Erstellung verlangt, MUSST du als ERSTES:
1. Einen sinnvollen Projektnamen aus der Anfrage ableiten (z.B. "lokale-ki", "claude-2", "trading-bot")
2. Mit execute_command einen neuen Ordner anlegen: mkdir -p "/home/anna/projekte/<projektname>"
3. Ab dann ALLE Dateien in diesem Ordner anlegen (cwd in execute_command setzen)
4. Bei jedem write_file den vollen Pfad /home/anna/projekte/<projektname>/... verwenden
NIEMALS einfach nur Code als Text in den Chat schreiben - immer echte Dateien anlegen!

${FIXED_INSTRUCTIONS}`);
    expect(calls.filter((c) => c.cmd === 'read_file_content' || c.cmd === 'execute_command')).toEqual([]);
  });

  it('the workspace list is read again from the stored workspaces', async () => {
    useWorkspaceStore.setState({ workspaces: [allgemein] });
    await ask('Allgemein');
    const names = await storedNames();
    expect([...names].sort()).toEqual(['Allgemein', 'Ideen', 'Shop']);
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.name)).toEqual(names);
    expect(loop.requests[0].systemPrompt).toContain(`\n\nAlle Workspaces (3): ${names.join(', ')}\n`);
  });
});

describe('history', () => {
  /** Twenty channel messages: people, the desktop's own answers, a person writing as "Claude", a relayed sender. */
  const channel = (): HubMessage[] =>
    Array.from({ length: 20 }, (_, i) => {
      if (i % 5 === 1) return msg('Claude', `antwort ${i}`);
      if (i % 5 === 2) return msg('Claude', `mensch ${i}`, { is_human: true });
      if (i % 5 === 3) return msg('Relay', `weiter ${i}`, { sender_override: 'Bob' });
      return msg('Anna', `frage ${i}`);
    });
  const turn = (i: number) =>
    i % 5 === 1
      ? { role: 'assistant', content: `antwort ${i}` }
      : i % 5 === 2
        ? { role: 'user', content: `[Claude]: mensch ${i}` }
        : i % 5 === 3
          ? { role: 'user', content: `[Bob]: weiter ${i}` }
          : { role: 'user', content: `[Anna]: frage ${i}` };
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => turn(from + k));

  it.each([
    ['answering the newest message', 19, range(5, 19), '[Anna]: frage 19'],
    ['answering one inside the last 15', 8, [...range(5, 8), ...range(9, 20)], '[Bob]: weiter 8'],
    ['answering an older message', 2, range(5, 20), '[Claude]: mensch 2'],
  ])('%s', async (_case, answeredIndex, turns, userMessage) => {
    const messages = channel();
    await generateKIResponse('Shop', messages, messages[answeredIndex]);
    const [request] = loop.requests;
    expect(request.conversationHistory).toEqual(turns);
    expect(request.userMessage).toBe(userMessage);
    expect(logged).toContain(`[Hub] Agent-Loop startet | Channel: Shop | Provider: claude | History: ${turns.length}`);
  });
});

describe('project context', () => {
  let fixture: string;
  beforeAll(() => {
    fixture = join(projects, 'kontext');
    write(join(fixture, 'README.md'), 'r'.repeat(801));
    write(join(fixture, 'package.json'), '{\n  "name": "laden",\n  "keywords": ["shop", "laden"]\n}\n');
    write(join(fixture, 'composer.json'), '  \n\t\n');
    write(join(fixture, 'requirements.txt'), 'flask==3.0\n');
    write(join(fixture, 'src', 'index.ts'), 'export {};\n');
    mkdirSync(join(fixture, 'index.php'));
  });

  it('the listing first, then the readable key files in their order, cut at 800 characters', async () => {
    const text = await readProjectContext(fixture);
    expect(text).toBe(
      [
        `\n--- Projektstruktur (${fixture}) ---\n${listing(fixture).slice(0, 400)}`,
        `\n--- README.md ---\n${'r'.repeat(800)}\n[...gekuerzt]`,
        '\n--- package.json ---\n{\n  "name": "laden",\n  "keywords": ["shop", "laden"]\n}\n',
        '\n--- requirements.txt ---\nflask==3.0\n',
        '\n--- src/index.ts ---\nexport {};\n',
      ].join('\n'),
    );
  });

  it('a folder that does not exist gives the empty text, not the listing of another folder', async () => {
    expect(await readProjectContext(join(projects, 'fehlt'))).toBe('');
  });

  it('no secret of the key files reaches the prompt; an answer is posted without its secret and mirrored whole', async () => {
    const folder = join(projects, 'blog');
    const token = `ghp_${'Zq8'.repeat(12)}`;
    write(join(folder, 'wp-config.php'), "<?php\ndefine('DB_NAME', 'blog');\ndefine('DB_PASSWORD', 'x-geheim-1');\n");
    write(join(folder, '.env.example'), 'APP_NAME=blog\nAPI_KEY=live-schluessel-2\n');
    write(join(folder, 'config.php'), `<?php\n$github = "${token}";\n`);
    write(join(folder, 'package.json'), '{\n  "keywords": ["blog", "wordpress"]\n}\n');
    const blog = ws('Blog', { local_paths: [folder] });
    useWorkspaceStore.setState({ workspaces: [allgemein, blog], activeWorkspace: blog });
    const answerKey = `sk-${'Ab3'.repeat(10)}`;
    loop.script = { steps: [{ text: `Der Schluessel ist ${answerKey}.` }] };

    const answer = await ask('Blog');

    const prompt = loop.requests[0].systemPrompt;
    for (const secret of ['x-geheim-1', 'live-schluessel-2', token]) expect(prompt).not.toContain(secret);
    expect(prompt).toContain(`define('DB_NAME', 'blog');\n${HUB_SECRET_MARK}\n`);
    expect(prompt).toContain(`APP_NAME=blog\n${HUB_SECRET_MARK}\n`);
    expect(prompt).toContain('--- package.json ---\n{\n  "keywords": ["blog", "wordpress"]\n}\n');
    expect(answer).toBe(`Der Schluessel ist ${HUB_SECRET_MARK}.`);
    expect(mirrored('Blog').at(-1)?.content).toBe(`Der Schluessel ist ${answerKey}.`);
  });
});

describe('chat mirror', () => {
  it('mirrors the question, the streamed text and the tool calls into the channel workspace\'s chat', async () => {
    useWorkspaceStore.setState({ activeWorkspace: shop });
    const input = { path: `${shopFolder}/${'x'.repeat(120)}.ts` };
    loop.script = {
      steps: [
        { activity: 'liest Datei...' },
        { text: 'Ich schaue ' },
        { toolStart: { id: 't1', name: 'read_file', input } },
        { toolResult: { toolCallId: 't1', output: 'inhalt', isError: false } },
        { toolStart: { id: 't2', name: 'run_command', input: { command: 'npm test' } } },
        { toolResult: { toolCallId: 't2', output: 'Fehler: 1 Test rot', isError: true } },
        { activity: 'denkt weiter nach...' },
        { text: 'nach.' },
      ],
    };

    expect(await ask('Shop', 'Laufen die Tests?')).toBe('Ich schaue nach.');

    const [question, reply] = mirrored('Shop');
    expect(question).toMatchObject({ role: 'user', content: '[Hub "Shop"] Laufen die Tests?' });
    expect(reply).toMatchObject({ role: 'assistant', content: 'Ich schaue nach.', provider: 'claude' });
    expect(reply.toolCalls).toEqual([
      expect.objectContaining({ id: 't1', name: 'read_file', input, inputPreview: JSON.stringify(input).slice(0, 100), status: 'done', output: 'inhalt', isError: false }),
      expect.objectContaining({ id: 't2', name: 'run_command', inputPreview: '{"command":"npm test"}', status: 'error', output: 'Fehler: 1 Test rot', isError: true }),
    ]);
    for (const call of reply.toolCalls ?? []) expect(call.completedAt).toBeGreaterThanOrEqual(call.startedAt ?? Infinity);
    expect(useHubStore.getState().kiActivity).toBe('denkt weiter nach...');
  });

  it('puts the loop\'s text in when nothing was streamed', async () => {
    useWorkspaceStore.setState({ activeWorkspace: shop });
    loop.script = { text: 'Fertig.' };
    await ask('Shop');
    expect(mirrored('Shop').map((m) => [m.role, m.content])).toEqual([
      ['user', '[Hub "Shop"] Wie steht es?'],
      ['assistant', 'Fertig.'],
    ]);
  });

  it('mirrors nothing for a channel that belongs to no workspace', async () => {
    expect(await ask('Plauderecke')).toBe('Alles gut.');
    expect(useChatStore.getState().messages).toEqual({});
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
  });
});

describe('routes', () => {
  beforeEach(() => {
    useWorkspaceStore.setState({ activeWorkspace: shop });
  });

  it.skipIf(!existsSync(CLI))('the editor bridge: Claude Code answers in the project folder', async () => {
    useProviderStore.setState({ connections: [conn('claude', 'vscode_bridge')] });
    anthropic.script({ text: 'Der Shop laeuft.' });
    const earlier = msg('Bob', 'Hallo zusammen');
    const asked = msg('Anna', 'Laeuft der Shop?', { is_human: true });

    expect(await generateKIResponse('Shop', [earlier, asked], asked)).toBe('Der Shop laeuft.');

    expect(readFileSync(join(host.home, 'claude-cwd'), 'utf8').trim()).toBe(shopFolder);
    const print = calls.find((c) => c.cmd === 'run_claude_print');
    expect(print?.args).toMatchObject({ prompt: '[Bob]: Hallo zusammen\n[Anna]: Laeuft der Shop?', model: 'claude-sonnet-4-6', cwd: shopFolder });
    // The long system prompt travels on the CLI's standard input, ahead of the question.
    const asking = anthropic.requests.filter((r) => r.rawBody.includes('Hub-Channel') && r.rawBody.includes('Laeuft der Shop?'));
    expect(asking.map((r) => r.body.model)).toEqual(['claude-sonnet-4-6']);
    expect(mirrored('Shop').at(-1)).toMatchObject({ role: 'assistant', content: 'Der Shop laeuft.', provider: 'claude' });
    expect(loop.requests).toEqual([]);
  });

  it.each([
    ['with an API key connection the loop answers', [conn('claude', 'vscode_bridge'), conn('openai', 'api_key', 'sk-oai')], 'Alles gut.', 'openai'],
    ['without one there is no answer', [conn('claude', 'vscode_bridge'), conn('openai', 'oauth')], null, null],
  ] as const)('the editor bridge failing: %s', async (_case, connections, answer, provider) => {
    useProviderStore.setState({ connections: [...connections] });
    writeFileSync(join(host.home, 'claude-fails'), '');

    expect(await ask('Shop')).toBe(answer);

    expect(calls.filter((c) => c.cmd === 'run_claude_print')).toHaveLength(1);
    expect(loop.requests.map((r) => r.providerId)).toEqual(provider ? [provider] : []);
  });

  it.each([
    ['an error without text gives no answer', { error: 'Netzwerkfehler', text: '' }, null],
    ['an error with text gives the text', { error: 'Abgebrochen', steps: [{ text: 'Halb fertig.' }] }, 'Halb fertig.'],
    ['an empty text gives no answer', { text: '' }, null],
  ] as const)('the agent loop: %s', async (_case, script, answer) => {
    loop.script = script as LoopScript;
    expect(await ask('Shop')).toBe(answer);
  });
});

describe('records for the hub', () => {
  beforeEach(() => {
    const runnable = {
      ...shop,
      group: 'Kunden',
      projects: [{ ...shop.projects![0], run_command: 'npm run dev', run_port: 5173 }, shop.projects![1]],
    } as WorkspaceConfig;
    useWorkspaceStore.setState({ activeWorkspace: runnable });
    useSshStore.setState({
      connections: {
        s1: { serverId: 's1', serverName: 'Prod', status: 'connected' },
        s2: { serverId: 's2', serverName: 'Test', status: 'error' },
      },
    });
    useProcessStore.setState({ processes: [proc('dev-server', 'running', 5173), proc('alt', 'stopped', 3000)] });
    useProviderStore.setState({ connections: [conn('claude', 'vscode_bridge'), conn('openai', 'api_key', 'sk-oai'), conn('gemini', 'api_key')] });
  });

  it('the capabilities of the active workspace', () => {
    expect(buildHubWorkspaceContext()).toEqual({
      name: 'Shop',
      type: 'hybrid',
      group: 'Kunden',
      projects: [
        { name: 'Shop-App', location_type: 'local', tech_stack: ['react', 'vite'], run_command: 'npm run dev', run_port: 5173 },
        { name: 'api', location_type: 'remote', tech_stack: [] },
      ],
      servers: [
        { name: 'Prod', host: 'prod.example', connected: true },
        { name: 'Test', host: 'test.example', connected: false },
      ],
      ki: { primary: 'claude', available_providers: ['claude', 'openai'] },
      running_processes: [{ name: 'dev-server', port: 5173 }],
      supported_intents: [...SUPPORTED_INTENTS],
    });
    expect(SUPPORTED_INTENTS).toHaveLength(13);
    expect(SUPPORTED_INTENTS.at(-1)).toBe('run_task');
  });

  it('the workspace part of the heartbeat', () => {
    const source: HeartbeatSource = getHeartbeatWorkspaceInfo;
    expect(source()).toEqual({ workspace_name: 'Shop', project_count: 2, connected_servers: 1, running_processes: 1, primary_ki: 'claude' });
  });

  it('nothing without an active workspace', () => {
    useWorkspaceStore.setState({ activeWorkspace: null });
    expect(buildHubWorkspaceContext()).toBeNull();
    expect(getHeartbeatWorkspaceInfo()).toBeUndefined();
  });
});
