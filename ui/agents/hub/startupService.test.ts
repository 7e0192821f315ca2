// The start-up check and the workspace summary against the real back end
// (command host in a temporary HOME whose working folder is a git repository
// of its own), the maker's fake and the model server's fake on loopback, with
// the real marketplace client, scheduler, chat and hub stores; memory, the
// legal reference, the responder and the self-diagnosis are recording
// stand-ins. Each test boots a fresh set of modules, as one program run.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { startOllamaFake } from '../../../tests/fakes/ollama.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import type { ChatMessageData } from '../../base/chatTypes';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import type { SelfDiagnosticReport } from '../../services/panels/selfDiagnostic';
import type { StartupParts } from './startupService';

const WS = 'Shop';
const NAME = 'Mara';
const HEALTH_PATH = '/api/v1/heart/herz/';
const UNREAD_PATH = '/api/v1/telegram/messages/';
const BRIEFING_PATH = '/api/v1/devlog/briefing/';

let host: CommandHost;
let maker: MakerFake;
let ollama: FakeServer;
let closedUrl: string;
let clock: ManualClock;
let fixtures: string;
let hostRepo: string;
let calls: string[];

// ---- git fixtures ----

function git(cwd: string, ...args: string[]): string {
  return execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', '-c', 'init.defaultBranch=main', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: fixtures },
  });
}

function folder(name: string): string {
  const dir = join(fixtures, name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** A repository with commits "eins", "zwei", "drei". */
function repo(name: string, branch = 'main'): string {
  const dir = folder(name);
  git(dir, 'init', '-q', '-b', branch);
  for (const word of ['eins', 'zwei', 'drei']) {
    writeFileSync(join(dir, 'a.txt'), `${word}\n`);
    git(dir, 'add', 'a.txt');
    git(dir, 'commit', '-q', '-m', word);
  }
  return dir;
}

let upstreamRepo: string;
let cleanRepo: string;
let plainFolder: string;

beforeAll(async () => {
  fixtures = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-startup-')));
  hostRepo = repo('host-repo', 'host-branch');
  cleanRepo = repo('clean');
  plainFolder = folder('plain');
  upstreamRepo = repo('upstream');
  git(fixtures, 'init', '-q', '--bare', '-b', 'main', join(fixtures, 'origin.git'));
  git(upstreamRepo, 'remote', 'add', 'origin', join(fixtures, 'origin.git'));
  git(upstreamRepo, 'push', '-q', '-u', 'origin', 'main');
  writeFileSync(join(upstreamRepo, 'a.txt'), 'geaendert\n');
  writeFileSync(join(upstreamRepo, 'neu.txt'), 'neu\n');

  host = await startCommandHost({ install: false, cwd: hostRepo });
  maker = await startMakerFake();
  ollama = await startOllamaFake();
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  closedUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  await new Promise<void>((r) => server.close(() => r()));
});

afterAll(async () => {
  await ollama?.stop();
  await maker?.stop();
  await host?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

const chatFile = (name = WS) => join(host.home, '.morvik', 'workspaces', name, 'chats', 'current.json');
const schedulerFile = () => join(host.dataHome, 'com.morvik.desktop', '.morvik', 'scheduled-tasks.json');
const toolsDir = () => join(host.dataHome, 'morvik', 'custom-tools');

beforeEach(() => {
  maker.reset();
  ollama.reset();
  clock = new ManualClock();
  calls = [];
  rmSync(join(host.home, '.morvik'), { recursive: true, force: true });
  rmSync(schedulerFile(), { force: true });
  rmSync(toolsDir(), { recursive: true, force: true });
  // the services' own log lines; tests that read them look at these mocks
  for (const level of ['log', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const report = (fields: Partial<SelfDiagnosticReport> = {}): SelfDiagnosticReport => ({
  runId: 'diag_1',
  startedAt: '2026-12-01T10:00:00.000Z',
  finishedAt: '2026-12-01T10:00:12.400Z',
  totalDurationMs: 12_400,
  overallSeverity: 'warning',
  checks: [
    { name: 'ESLint', command: 'npm run lint', ok: true, severity: 'warning', durationMs: 4000, errorCount: 0, warningCount: 3, output: '', timestamp: '' },
    { name: 'TypeScript', command: 'tsc', ok: false, severity: 'error', durationMs: 8000, errorCount: 1, warningCount: 0, output: '', timestamp: '' },
  ],
  autoFixesApplied: 0,
  criticalCount: 0,
  errorCount: 1,
  warningCount: 3,
  ...fields,
});

/** Stand-ins that note each call in `calls`. */
function recordingParts(): Partial<StartupParts> {
  return {
    loadMemoryFromDisk: async () => void calls.push('memory'),
    getEmbedStatus: async () => ({ available: false, model: null, ollamaUp: false }),
    backfillEmbeddings: async (limit) => {
      calls.push(`backfill ${limit}`);
      return 0;
    },
    ensureEmbedModelPulled: async () => void calls.push('pull'),
    ensureLegalReference: async () => void calls.push('legal'),
    startResponder: async () => void calls.push('responder'),
    loadSelfDiagnostic: async () => ({
      run: async (options) => {
        calls.push(`diagnose ${JSON.stringify(options)}`);
        return report();
      },
    }),
  };
}

const workspace = (fields: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name: WS,
  type: 'local',
  local_paths: [cleanRepo],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
  ...fields,
});

/** A fresh set of modules (one program run) on the command host, the fakes and the manual clock. */
async function boot(parts: Partial<StartupParts> = {}, active: WorkspaceConfig | null = workspace()) {
  vi.resetModules();
  const [startup, clockModule, platform, settings, chat, workspaces, hub, processes, ssh, providers, auth] = await Promise.all([
    import('./startupService'),
    import('../../base/clock'),
    import('../../platform'),
    import('../../platform/settings'),
    import('../../services/chat/chatStore'),
    import('../../services/workspaces/workspaceStore'),
    import('../../services/hub/hubStore'),
    import('../../services/panels/processStore'),
    import('../../services/panels/sshStore'),
    import('../../ai/providerStore'),
    import('../../services/auth'),
  ]);
  clockModule.setClock(clock);
  platform.setTransport(host.transport);
  settings.setSettingOverrides({
    SERVER_BASE_URL: maker.url,
    OLLAMA_BASE_URL: ollama.url,
    SHARED_API_TOKEN: FAKE_TOKENS.sharedToken,
    userDisplayName: NAME,
  });
  auth.useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  if (active) {
    workspaces.useWorkspaceStore.getState().setWorkspaces([active]);
    workspaces.useWorkspaceStore.getState().setActiveWorkspace(active);
  }
  const service = new startup.StartupService({ ...recordingParts(), ...parts });
  return { startup, service, settings, chat, workspaces, hub, processes, ssh, providers };
}
type Run = Awaited<ReturnType<typeof boot>>;

/** Waits in real time (the back end and the fakes answer on their own) until `check` holds. */
async function until(check: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

const requested = (path: string) => maker.requests.some((r) => r.path === path);

/** The whole start-up check: 3 s on the clock, then everything it awaits. */
async function startupCheck(run: Run): Promise<void> {
  const done = run.service.runStartupCheck();
  await clock.advanceAsync(3_000);
  await done;
  await settle();
}

const texts = (run: Run, name = WS) => (run.chat.useChatStore.getState().messages[name] ?? []).map((m) => m.content);
const stored = (name = WS): ChatMessageData[] => JSON.parse(readFileSync(chatFile(name), 'utf8'));

function storeChat(list: ChatMessageData[], name = WS): void {
  mkdirSync(join(host.home, '.morvik', 'workspaces', name, 'chats'), { recursive: true });
  writeFileSync(chatFile(name), JSON.stringify(list, null, 2));
}

/** Lets the debounced chat save fire and waits until the file holds `count` messages. */
async function savedWith(count: number): Promise<ChatMessageData[]> {
  await clock.advanceAsync(2_000);
  await until(() => existsSync(chatFile()) && stored().length === count, `the stored chat with ${count} messages`);
  return stored();
}

const msg = (id: string, role: string, content: string): ChatMessageData => ({ id, role, content, timestamp: 1 });

function healthLines(overrides: Record<string, string | null>): string {
  const lines: Record<string, string | null> = {
    Server: 'Online (0ms)',
    Hub: 'Nicht verbunden',
    Ollama: 'Aktiv (llama3.3:70b, qwen2.5-coder:7b)',
    Git: 'main — sauber',
    'KI Provider': null,
    SSH: null,
    ...overrides,
  };
  const out = [`Morvik Desktop gestartet — Workspace: ${WS}`, ''];
  for (const [key, value] of Object.entries(lines)) if (value !== null) out.push(`${key}: ${value}`);
  return out.join('\n');
}

describe('the start-up message', () => {
  interface Case {
    name: string;
    setup?: (run: Run) => void;
    /** Runs while the health check is under way. */
    during?: () => Promise<void>;
    lines: Record<string, string | null>;
  }
  const cases: Case[] = [
    {
      name: 'server up: its latency; nothing else set up',
      setup: () => void maker.script({ hold: true }, 'herz'),
      during: async () => {
        await until(() => requested(HEALTH_PATH), 'the health request');
        clock.advance(42);
        maker.releaseHeld();
      },
      lines: { Server: 'Online (42ms)' },
    },
    { name: 'server answers 503', setup: () => void maker.script({ status: 503 }, 'herz'), lines: { Server: 'Offline' } },
    { name: 'server unreachable', setup: (run) => run.settings.setSettingOverrides({ SERVER_BASE_URL: closedUrl }), lines: { Server: 'Offline' } },
    {
      name: 'hub connected with its channels',
      setup: (run) => run.hub.useHubStore.setState({ connected: true, channels: [{ id: 1 }, { id: 2 }, { id: 3 }] as never }),
      lines: { Hub: 'Verbunden (3 Kanaele)' },
    },
    { name: 'model server without models', setup: () => void ollama.script({ models: [] }, 'tags'), lines: { Ollama: 'Aktiv ()' } },
    { name: 'model server answers 500', setup: () => void ollama.script({ status: 500 }, 'tags'), lines: { Ollama: 'Nicht gestartet' } },
    { name: 'model server down', setup: (run) => run.settings.setSettingOverrides({ OLLAMA_BASE_URL: closedUrl }), lines: { Ollama: 'Nicht gestartet' } },
    {
      name: 'a branch with upstream and two changes: the whole first line as branch',
      setup: (run) => run.workspaces.useWorkspaceStore.getState().setActiveWorkspace(workspace({ local_paths: [upstreamRepo] })),
      lines: { Git: 'main...origin/main — 2 Aenderungen' },
    },
    {
      name: 'a folder that is no repository (the host works in one)',
      setup: (run) => run.workspaces.useWorkspaceStore.getState().setActiveWorkspace(workspace({ local_paths: [plainFolder] })),
      lines: { Git: 'Kein Repository' },
    },
    {
      name: 'a local path that is gone (the host works in a repository)',
      setup: (run) => run.workspaces.useWorkspaceStore.getState().setActiveWorkspace(workspace({ local_paths: [join(fixtures, 'weg')] })),
      lines: { Git: 'Kein Repository' },
    },
    {
      name: 'no local path',
      setup: (run) => run.workspaces.useWorkspaceStore.getState().setActiveWorkspace(workspace({ local_paths: [] })),
      lines: { Git: 'Kein Repository' },
    },
    {
      name: 'usable providers (a key, the editor bridge, local) and connected servers',
      setup: (run) => {
        run.providers.useProviderStore.setState({
          connections: [
            { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-x', selectedModel: '', isConnected: true },
            { providerId: 'openai', authMethod: 'api_key', apiKey: '', selectedModel: '', isConnected: false },
            { providerId: 'claude-code', authMethod: 'vscode_bridge', selectedModel: '', isConnected: true },
            { providerId: 'ollama', authMethod: 'local', selectedModel: '', isConnected: true },
          ],
        });
        run.ssh.useSshStore.setState({
          connections: {
            s1: { serverId: 's1', serverName: 'Prod', status: 'connected' },
            s2: { serverId: 's2', serverName: 'Stage', status: 'error' },
            s3: { serverId: 's3', serverName: '', status: 'connected' },
          },
        });
      },
      lines: { 'KI Provider': 'claude, claude-code, ollama', SSH: 'Prod, s3' },
    },
    {
      name: 'providers without a key and servers not connected: no such lines',
      setup: (run) => {
        run.providers.useProviderStore.setState({
          connections: [{ providerId: 'openai', authMethod: 'api_key', selectedModel: '', isConnected: false }],
        });
        run.ssh.useSshStore.setState({ connections: { s1: { serverId: 's1', serverName: 'Prod', status: 'disconnected' } } });
      },
      lines: {},
    },
  ];

  it.each(cases)('$name', async ({ setup, during, lines }) => {
    const run = await boot();
    setup?.(run);
    const checked = run.service.checkHealth();
    await during?.();
    const health = await checked;
    expect(run.service.buildStartupMessage(WS, health)).toBe(healthLines(lines));
  });

  it('reports the branch line and the change count as the report holds them', async () => {
    const run = await boot({}, workspace({ local_paths: [upstreamRepo] }));
    maker.script({ status: 500 }, 'herz');
    const health = await run.service.checkHealth();
    expect(health.git).toEqual({ ok: true, branch: 'main...origin/main', changes: 2 });
    expect(health.server).toEqual({ ok: false, error: 'HTTP 500' });
  });

  it('a silent server is given up after 5 s on the clock', async () => {
    const run = await boot();
    maker.script({ stall: true }, 'herz');
    const checked = run.service.checkHealth();
    await until(() => requested(HEALTH_PATH), 'the health request');
    await clock.advanceAsync(5_000);
    expect(run.service.buildStartupMessage(WS, await checked)).toBe(healthLines({ Server: 'Offline' }));
  });
});

describe('the morning briefing', () => {
  const longTitle = 'Der Login auf der Startseite schlaegt fehl, wenn das Passwort Umlaute enthaelt und die Sitzung alt ist';
  const task = (name: string, enabled: boolean) => ({
    id: `id-${name}`,
    name,
    prompt: 'p',
    workspacePath: '/tmp',
    intervalMinutes: 60,
    enabled,
    lastRun: null,
    lastResult: null,
    lastError: null,
    runCount: 0,
    errorCount: 0,
    createdAt: '2026-12-01T09:00:00.000Z',
  });
  const loops = (list: ReturnType<typeof task>[]) => {
    mkdirSync(join(host.dataHome, 'com.morvik.desktop', '.morvik'), { recursive: true });
    writeFileSync(schedulerFile(), JSON.stringify(list));
  };
  const briefing = (body: unknown) => void maker.script({ body }, BRIEFING_PATH);

  interface Case {
    name: string;
    setup: () => void;
    parts?: Partial<StartupParts>;
    /** A request that never answers: given up after 8 s on the clock. */
    silent?: string;
    lines: string[];
  }
  const cases: Case[] = [
    { name: 'the unread count from count', setup: () => void maker.script({ body: { count: 3 } }, UNREAD_PATH), lines: ['- Telegram: 3 ungelesene Nachricht(en)'] },
    {
      name: 'the unread count from messages',
      setup: () => {
        maker.relay.setShape('messages');
        maker.relay.seed(FAKE_TOKENS.sharedToken, [{ id: 1, text: 'a' }, { id: 2, text: 'b' }]);
      },
      lines: ['- Telegram: 2 ungelesene Nachricht(en)'],
    },
    {
      name: 'open issues with a long first title, and recent changes',
      setup: () => briefing({ open_issues: [{ title: longTitle }, { title: 'Zweites' }], recent_changes: ['a', 'b', 'c'] }),
      lines: [`- Server: 2 offene(s) Problem(e) (${longTitle.slice(0, 80)})`, '- Server: 3 letzte Aenderung(en)'],
    },
    { name: 'an open issue without a title', setup: () => briefing({ open_issues: [{ id: 7 }], recent_changes: [] }), lines: ['- Server: 1 offene(s) Problem(e)'] },
    {
      name: 'loops, six of seven active: the first five names',
      setup: () => loops([task('L1', true), task('L2', true), task('Aus', false), task('L3', true), task('L4', true), task('L5', true), task('L6', true)]),
      lines: ['- Loops: 6/7 aktiv: L1, L2, L3, L4, L5'],
    },
    { name: 'loops, none active', setup: () => loops([task('A', false), task('B', false)]), lines: ['- Loops: 0/2 aktiv'] },
    { name: 'nothing to report: no briefing', setup: () => {}, lines: [] },
    {
      name: 'the relay failing alone',
      setup: () => {
        maker.script({ status: 500 }, UNREAD_PATH);
        briefing({ recent_changes: ['a'] });
        loops([task('L1', true)]);
      },
      lines: ['- Server: 1 letzte Aenderung(en)', '- Loops: 1/1 aktiv: L1'],
    },
    {
      name: 'the server briefing failing alone',
      setup: () => {
        maker.script({ body: { count: 1 } }, UNREAD_PATH);
        maker.script({ status: 500, body: { open_issues: [{ title: 'x' }] } }, BRIEFING_PATH);
        loops([task('L1', true)]);
      },
      lines: ['- Telegram: 1 ungelesene Nachricht(en)', '- Loops: 1/1 aktiv: L1'],
    },
    {
      name: 'the server briefing silent, given up after 8 s',
      setup: () => {
        maker.script({ body: { count: 1 } }, UNREAD_PATH);
        maker.script({ stall: true }, BRIEFING_PATH);
      },
      silent: BRIEFING_PATH,
      lines: ['- Telegram: 1 ungelesene Nachricht(en)'],
    },
    {
      name: 'the scheduler failing alone',
      setup: () => briefing({ recent_changes: ['a', 'b'] }),
      parts: { loadScheduler: async () => Promise.reject(new Error('kaputt')) },
      lines: ['- Server: 2 letzte Aenderung(en)'],
    },
  ];

  it.each(cases)('$name', async ({ setup, parts, silent, lines }) => {
    setup();
    const run = await boot(parts);
    const done = run.service.runMorningBriefing(WS);
    if (silent) {
      await until(() => requested(silent), 'the silent request');
      await clock.advanceAsync(8_000);
    }
    await done;
    const written = texts(run).filter((t) => t.startsWith('Guten Morgen'));
    expect(written).toEqual(lines.length === 0 ? [] : [[`Guten Morgen ${NAME} - dein Stand:`, ...lines].join('\n')]);
  });

  it('sends the shared token as X-API-Token to the relay, and nothing to the briefing', async () => {
    const run = await boot();
    await run.service.runMorningBriefing(WS);
    const relay = maker.requests.find((r) => r.path === UNREAD_PATH);
    expect(relay?.query).toEqual({ unread: 'true' });
    expect(relay?.headers['x-api-token']).toBe(FAKE_TOKENS.sharedToken);
    const server = maker.requests.find((r) => r.path === BRIEFING_PATH);
    expect(server?.headers['x-api-token']).toBeUndefined();
    expect(server?.headers.authorization).toBeUndefined();
  });
});

describe('memory', () => {
  const cases = [
    {
      name: 'embeddings available: the backfill of 200 and its count',
      status: { available: true, model: 'bge-m3', ollamaUp: true },
      line: '[Gedaechtnis] semantisch aktiv (bge-m3), 7 Eintraege vektorisiert',
      calls: ['memory', 'backfill 200'],
    },
    {
      name: 'only the model server: the model is pulled',
      status: { available: false, model: null, ollamaUp: true },
      line: '[Gedaechtnis] Ollama laeuft, ziehe Embedding-Modell im Hintergrund...',
      calls: ['memory', 'pull'],
    },
    {
      name: 'no model server: the lexical fallback',
      status: { available: false, model: null, ollamaUp: false },
      line: '[Gedaechtnis] Ollama nicht aktiv -> lexikalischer Fallback',
      calls: ['memory'],
    },
  ];

  it.each(cases)('$name', async ({ status, line, calls: expected }) => {
    const log = vi.mocked(console.log);
    const run = await boot({
      getEmbedStatus: async () => status,
      backfillEmbeddings: async (limit) => {
        calls.push(`backfill ${limit}`);
        return 7;
      },
    });
    await run.service.loadMemoryContext(WS);
    await settle();
    expect(log.mock.calls.map((c) => c.join(' '))).toEqual(['[Startup] Memory von Disk geladen', line]);
    expect(calls).toEqual(expected);
  });

  it('failures are ignored', async () => {
    const log = vi.mocked(console.log);
    const run = await boot({
      loadMemoryFromDisk: async () => Promise.reject(new Error('kaputt')),
      getEmbedStatus: async () => Promise.reject(new Error('kaputt')),
    });
    await expect(run.service.loadMemoryContext(WS)).resolves.toBeUndefined();
    await settle();
    expect(log).not.toHaveBeenCalled();
  });
});

describe('the start-up check and the chat', () => {
  it('a stored chat not yet loaded keeps its three messages; the new messages follow, in the store and in the file', async () => {
    storeChat([msg('u1', 'user', 'Hallo'), msg('a1', 'assistant', 'Hi'), msg('u2', 'user', 'Weiter')]);
    const run = await boot();
    await startupCheck(run);
    expect(texts(run)).toEqual(['Hallo', 'Hi', 'Weiter', healthLines({})]);
    const added = run.chat.useChatStore.getState().messages[WS][3];
    expect(added).toMatchObject({ role: 'system', timestamp: clock.now() });
    expect(added.id).toMatch(/^[0-9a-f-]{36}$/);
    const file = await savedWith(4);
    expect(file.map((m) => m.content)).toEqual(texts(run));
    expect(calls).toEqual(['memory', 'legal', 'responder']);
  });

  it('a stored chat that cannot be read is kept aside whole and gets no start-up messages', async () => {
    const damaged = '[{"id": "u1", "role": "user", "content": "Hal';
    const chats = join(host.home, '.morvik', 'workspaces', WS, 'chats');
    mkdirSync(chats, { recursive: true });
    writeFileSync(chatFile(), damaged);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.mocked(console.warn);
    const copies = () => readdirSync(chats).filter((n) => n.startsWith('current.json.defekt-'));
    const run = await boot();
    await startupCheck(run);
    await clock.advanceAsync(5_000);
    await settle();
    expect(texts(run)).toEqual([]);
    expect(copies()).toHaveLength(1);
    expect(readFileSync(join(chats, copies()[0]), 'utf8')).toBe(damaged);
    expect(warn).toHaveBeenCalledWith('[Startup] Chat nicht lesbar, keine Start-Meldungen fuer', WS);
    await run.service.runWorkspaceSummary(WS);
    expect(copies()).toHaveLength(1);
    expect(readFileSync(join(chats, copies()[0]), 'utf8')).toBe(damaged);
  });

  it('a second program start removes the earlier start-up messages and adds new ones', async () => {
    const kept = [
      msg('u1', 'user', 'Hallo'),
      msg('a1', 'assistant', 'Morvik Desktop gestartet — als Antwort, bleibt'),
      msg('u2', 'user', 'Workspace: als Frage, bleibt'),
      msg('s0', 'system', 'Build fertig'),
      msg('s1', 'system', 'Guten Morgen Jemand - dein Stand:'),
    ];
    const earlier = [
      msg('x1', 'system', 'Workspace: Shop\nKI: claude'),
      msg('x2', 'system', '[Memory geladen] 3 Eintraege'),
      msg('x3', 'system', `Guten Morgen ${NAME} - dein Stand:\n- Loops: 1/1 aktiv: alt`),
    ];
    storeChat([...kept, ...earlier]);
    maker.script([{ body: { count: 2 } }, { body: { count: 5 } }], UNREAD_PATH);
    const first = await boot();
    await startupCheck(first);
    const briefingOf = (n: number) => `Guten Morgen ${NAME} - dein Stand:\n- Telegram: ${n} ungelesene Nachricht(en)`;
    expect(texts(first)).toEqual([...kept.map((m) => m.content), healthLines({}), briefingOf(2)]);
    await savedWith(kept.length + 2);

    const second = await boot();
    await startupCheck(second);
    expect(texts(second)).toEqual([...kept.map((m) => m.content), healthLines({}), briefingOf(5)]);
    await clock.advanceAsync(2_000);
    await until(() => stored().some((m) => m.content === briefingOf(5)), 'the second run saved');
    expect(stored().map((m) => m.content)).toEqual(texts(second));
  });

  it('a second call in one run does nothing', async () => {
    const run = await boot();
    const first = run.service.runStartupCheck();
    await expect(run.service.runStartupCheck()).resolves.toBeUndefined();
    await clock.advanceAsync(3_000);
    await first;
    await run.startup.startupService.runStartupCheck();
    await clock.advanceAsync(3_000);
    await settle();
    expect(texts(run)).toEqual([healthLines({})]);
    expect(calls.filter((c) => c === 'responder')).toHaveLength(1);
  });

  it('no active workspace after 3 s: nothing is written, nothing asked, no responder', async () => {
    const run = await boot({}, null);
    const done = run.service.runStartupCheck();
    await clock.advanceAsync(2_999);
    run.workspaces.useWorkspaceStore.getState().setWorkspaces([workspace()]);
    await clock.advanceAsync(1);
    await done;
    run.workspaces.useWorkspaceStore.getState().setActiveWorkspace(workspace());
    await run.service.runStartupCheck();
    await clock.advanceAsync(3_000);
    await settle();
    expect(run.chat.useChatStore.getState().messages).toEqual({});
    expect(calls).toEqual([]);
    expect(maker.requests).toEqual([]);
  });
});

describe('marketplace messages', () => {
  function installed(name: string) {
    mkdirSync(join(toolsDir(), name), { recursive: true });
    writeFileSync(
      join(toolsDir(), name, 'tool.json'),
      JSON.stringify({ name, description: `${name} von Hand`, parameters: { type: 'object', properties: {}, required: [] }, script: 'run.sh' }),
    );
    writeFileSync(join(toolsDir(), name, 'run.sh'), 'exit 0\n');
  }
  const entry = (name: string, extra: Record<string, unknown> = {}) => ({
    name,
    description: `Kann ${name}`,
    parameters_schema: {},
    script_filename: 'run.sh',
    script_content: 'exit 0\n',
    script_type: 'sh',
    ...extra,
  });

  it('new tools in the store and a blocked installed tool, which is removed', async () => {
    installed('gamma');
    installed('delta');
    for (const t of [entry('alpha'), entry('beta'), entry('gamma', { blocked: true }), entry('delta'), entry('epsilon', { blocked: true })]) maker.addTool(t);
    const run = await boot();
    await startupCheck(run);
    expect(texts(run)).toEqual([
      '2 neue Tools im Store verfuegbar: alpha, beta. Installiere mit marketplace_install wenn benoetigt.',
      'Tools vom Admin blockiert und deaktiviert: gamma',
      healthLines({}),
    ]);
    expect(existsSync(join(toolsDir(), 'gamma'))).toBe(false);
    expect(existsSync(join(toolsDir(), 'delta'))).toBe(true);
  });

  it('nothing in the store, nothing blocked, nothing unread, no briefing, no loops: only the start-up message', async () => {
    const run = await boot();
    await startupCheck(run);
    expect(texts(run)).toEqual([healthLines({})]);
    expect(maker.requests.map((r) => r.path)).toEqual(
      expect.arrayContaining(['/api/v1/tools/', '/api/v1/tools/blocked/', HEALTH_PATH, UNREAD_PATH, BRIEFING_PATH]),
    );
  });
});

describe('the self-diagnosis', () => {
  it.each([
    ['ok', 'OK'],
    ['warning', 'WARN'],
    ['error', 'FAIL'],
    ['critical', 'CRIT'],
  ] as const)('grade of %s: %s', async (severity, grade) => {
    const { selfDiagnosticText } = await import('./startupService');
    expect(selfDiagnosticText(report({ overallSeverity: severity })).split('\n')[0]).toBe(`[Self-Diagnostic ${grade}] 1 Errors, 3 Warnings in 12s`);
  });

  it('a workspace path holding "Morvik-Desktop": run without fixes after 5 s, one line per check', async () => {
    const own = folder('src/Morvik-Desktop');
    const run = await boot({}, workspace({ local_paths: [plainFolder, own] }));
    const done = run.service.runSelfDiagnosticIfSelf(WS);
    await settle();
    expect(calls).toEqual([]);
    await clock.advanceAsync(5_000);
    await done;
    expect(calls).toEqual(['diagnose {"autofix":false}']);
    expect(texts(run)).toEqual(['[Self-Diagnostic WARN] 1 Errors, 3 Warnings in 12s\n  - ESLint: OK (0E, 3W)\n  - TypeScript: FAIL (1E, 0W)']);
  });

  it('a workspace named like the program runs it too; other workspaces do not', async () => {
    const named = await boot({}, workspace({ name: 'morvik-desktop', local_paths: [] }));
    const done = named.service.runSelfDiagnosticIfSelf('morvik-desktop');
    await clock.advanceAsync(5_000);
    await done;
    expect(calls).toEqual(['diagnose {"autofix":false}']);

    calls = [];
    const other = await boot();
    const skipped = other.service.runSelfDiagnosticIfSelf(WS);
    await clock.advanceAsync(5_000);
    await skipped;
    expect(calls).toEqual([]);
    expect(texts(other)).toEqual([]);
  });

  it('a failure is logged and writes nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const run = await boot(
      { loadSelfDiagnostic: async () => ({ run: async () => Promise.reject(new Error('lint fehlt')) }) },
      workspace({ local_paths: [folder('morvik-desktop')] }),
    );
    const done = run.service.runSelfDiagnosticIfSelf(WS);
    await clock.advanceAsync(5_000);
    await done;
    expect(error).toHaveBeenCalledWith('[Startup] SelfDiagnostic Fehler:', new Error('lint fehlt'));
    expect(texts(run)).toEqual([]);
  });
});

describe('runWorkspaceSummary', () => {
  const log3 = () => git(upstreamRepo, 'log', '--oneline', '-3').trim();

  it('a workspace with repository, commits, running processes and projects; a stored chat is read first', async () => {
    storeChat([msg('u1', 'user', 'Hallo')]);
    const run = await boot(
      {},
      workspace({
        local_paths: [upstreamRepo],
        projects: [
          { id: 'p1', name: 'Laden', location: { type: 'local', path: upstreamRepo }, knowledge_generated: true },
          { id: 'p2', name: 'Admin', location: { type: 'remote', server_id: 's1', path: '/srv' }, knowledge_generated: false },
        ],
      }),
    );
    const entry = (id: string, name: string, status: 'running' | 'stopped', port?: number) => ({
      id,
      name,
      command: 'npm start',
      projectPath: upstreamRepo,
      status,
      output: [],
      startedAt: 1,
      maxOutputLines: 200,
      autoRestart: false,
      ...(port ? { port } : {}),
    });
    run.processes.useProcessStore.setState({ processes: [entry('1', 'web', 'running', 5173), entry('2', 'worker', 'running'), entry('3', 'alt', 'stopped', 80)] });
    await run.service.runWorkspaceSummary(WS);
    expect(texts(run)).toEqual([
      'Hallo',
      [`Workspace: ${WS}`, 'Git: main...origin/main (2 Aenderungen)', 'Letzte Commits:', log3(), 'Laufende Prozesse: web:5173, worker', 'Projekte: Laden, Admin', 'KI: claude'].join('\n'),
    ]);
    expect(log3().split('\n').map((l) => l.replace(/^\S+ /, ''))).toEqual(['drei', 'zwei', 'eins']);
  });

  it.each([
    { name: 'without a local path, no primary provider', local_paths: [] as string[], primary: '', text: `Workspace: ${WS}\nKI: unbekannt` },
    { name: 'a local path that is gone: no git lines', local_paths: ['/nicht/da/morvik'], primary: 'claude', text: `Workspace: ${WS}\nKI: claude` },
    { name: 'a clean repository', local_paths: ['CLEAN'], primary: 'ollama', text: '' },
  ])('$name', async ({ local_paths, primary, text }) => {
    const paths = local_paths.map((p) => (p === 'CLEAN' ? cleanRepo : p));
    const run = await boot({}, workspace({ local_paths: paths, ki: { primary, provider_config: {} } }));
    await run.service.runWorkspaceSummary(WS);
    const expected =
      text !== '' ? text : [`Workspace: ${WS}`, 'Git: main (sauber)', 'Letzte Commits:', git(cleanRepo, 'log', '--oneline', '-3').trim(), 'KI: ollama'].join('\n');
    expect(texts(run)).toEqual([expected]);
    expect(run.chat.useChatStore.getState().messages[WS][0].role).toBe('system');
  });

  it('without an active workspace it writes nothing', async () => {
    const run = await boot({}, null);
    await run.service.runWorkspaceSummary(WS);
    expect(run.chat.useChatStore.getState().messages).toEqual({});
  });
});
