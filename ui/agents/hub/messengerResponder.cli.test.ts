// @vitest-environment node
// The messenger responder end to end: the real print run of the back end (the
// command host) with the pinned Claude Code CLI (tests/tools) against the
// Messages API fake (tests/fakes/anthropic_messages.py), and the hub of the
// maker fake, to which the hub store is connected at the same time. A phone
// message in a workspace channel gets one progress post and one reply from the
// responder, and no automatic answer from the store.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { WebSocket as UndiciWebSocket } from 'undici';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { loadSettings, resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { useAuthStore } from '../../services/auth';
import { hubStoreParts, resetHubStore, setHubStoreParts, useHubStore } from '../../services/hub/hubStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { MessengerResponder, PROGRESS_TEXT } from './messengerResponder';

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');
const FAKE = join(REPO_ROOT, 'tests', 'fakes', 'anthropic_messages.py');

let bin: string;
let api: ChildProcess;
let apiLog: string;
let host: CommandHost;
let maker: MakerFake;

async function startApiFake(): Promise<string> {
  apiLog = join(bin, 'api-requests.jsonl');
  api = spawn('python3', [FAKE, '--prefix', 'Echo: ', '--idle-timeout', '120', '--log', apiLog], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve, reject) => {
    createInterface({ input: api.stdout! }).once('line', resolve);
    api.once('exit', () => reject(new Error('the fake API ended before it named its port')));
  });
  return `http://127.0.0.1:${port.trim()}`;
}

const ws = (name: string, dir: string): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [dir],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, bot: null, notifications: [] },
});

describe.skipIf(!existsSync(CLI))('messenger responder with the real CLI', () => {
  beforeEach(async () => {
    bin = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-messenger-bin-')));
    symlinkSync(CLI, join(bin, 'claude'));
    const url = await startApiFake();
    host = await startCommandHost({
      env: {
        PATH: `${bin}:${dirname(process.execPath)}:/usr/bin:/bin`,
        LANG: 'C.UTF-8',
        ANTHROPIC_BASE_URL: url,
        ANTHROPIC_API_KEY: 'sk-test-morvik',
        CLAUDE_CODE_MAX_RETRIES: '1',
        DISABLE_TELEMETRY: '1',
        DISABLE_ERROR_REPORTING: '1',
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
        DISABLE_AUTOUPDATER: '1',
      },
    });
    setTransport(host.transport);
    resetSettingOverrides();
    await loadSettings();
    vi.stubGlobal('WebSocket', UndiciWebSocket);
    maker = await startMakerFake({ idleMs: 120_000 });
    setSettingOverrides({
      SERVER_BASE_URL: maker.url,
      HUB_TRUSTED_SENDERS: 'Anna',
      HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01',
      HUB_SIGN_SALT: 'test-sign-salt-v01',
    });
    useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
    setClock(new ManualClock());
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });

  afterEach(async () => {
    resetHubStore();
    setHubStoreParts(null);
    resetWorkspaceStore();
    useAuthStore.setState({ agentToken: null });
    setClock(null);
    await host.stop();
    await maker.stop();
    api.kill();
    rmSync(bin, { recursive: true, force: true });
    resetSettingOverrides();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('answers a trusted phone message in its workspace channel; the hub store leaves it alone', async () => {
    const folder = join(host.home, 'shop');
    mkdirSync(folder);
    maker.hub.seed({ channels: [{ id: 1, name: 'Shop' }, { id: 5, name: 'Plauderecke' }] });
    resetWorkspaceStore();
    useWorkspaceStore.setState({ workspaces: [ws('Shop', folder)] });

    const storeAnswered: string[] = [];
    setHubStoreParts({
      ...hubStoreParts(),
      hasUsableConnection: () => true,
      generateKIResponse: async (channel) => {
        storeAnswered.push(channel);
        return 'Antwort des Stores';
      },
    });
    await useHubStore.getState().connect();
    await vi.waitFor(() => expect(maker.hubDevices()).toContain('desktop'), { timeout: 30_000 });

    const responder = new MessengerResponder({ clock: new ManualClock() });
    await responder.start();
    expect(responder.allTargets()).toEqual([{ channelId: '1', name: 'Shop', dir: folder }]);

    // The same phone message reaches the store over the socket and the responder over REST.
    const phone = { content: 'Liste die Dateien', sender_name: 'Anna', sender_is_agent: false, source_device: 'mobile', metadata: { source: 'mobile' } };
    maker.pushHub({ type: 'message', message: maker.hub.addMessage(1, phone) });
    // The same message in a channel the responder does not serve is the store's.
    maker.pushHub({ type: 'message', message: maker.hub.addMessage(5, phone) });
    await vi.waitFor(() => expect(storeAnswered).toEqual(['Plauderecke']), { timeout: 30_000 });

    await responder.tick();

    const posts = (maker.hub.messages.get('1') ?? []).filter((m) => m.source_device === 'desktop');
    expect(posts.map((m) => [m.content, m.metadata?.source, m.metadata?.progress ?? false])).toEqual([
      [PROGRESS_TEXT, 'messenger', true],
      [expect.stringMatching(/^Echo: Liste die Dateien$/), 'messenger', false],
    ]);
    await vi.waitFor(() => expect(useHubStore.getState().responding).toBe(false), { timeout: 30_000 });
    expect(storeAnswered).toEqual(['Plauderecke']);

    // The CLI got the project's system prompt.
    const asks = readFileSync(apiLog, 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l))
      .filter((r) => r.path.startsWith('/v1/messages') && JSON.stringify(r.body.messages).includes('Liste die Dateien'));
    expect(asks.length).toBeGreaterThan(0);
    expect(JSON.stringify(asks[0].body.system)).toContain(`arbeitest am Projekt \\"Shop\\" im Ordner ${folder}`);
  }, 240_000);
});
