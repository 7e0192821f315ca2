// @vitest-environment node
// The self-bridge on the real back end (the command host) in a temporary HOME:
// the files it writes and deletes, the lines it runs under /bin/sh, and the
// merge of its hook into Claude Code's settings file. The test plays the
// watcher's part by writing response.json itself.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { loadSettings, resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { BRIDGE_WATCHER_SCRIPT } from './bridgeWatcherScript';
import { selfBridgeService } from './selfBridgeService';

let host: CommandHost;
let dir: string;
let settingsFile: string;
let watcher: string;

beforeAll(async () => {
  host = await startCommandHost();
  dir = join(host.home, '.morvik', 'self-bridge');
  settingsFile = join(host.home, '.claude', 'settings.json');
  watcher = join(host.home, '.morvik', 'bridge-watcher.js');
});

afterAll(async () => {
  await host.stop();
});

beforeEach(async () => {
  setTransport(host.transport);
  resetSettingOverrides();
  await loadSettings();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  selfBridgeService.cancel();
  rmSync(join(host.home, '.morvik'), { recursive: true, force: true, maxRetries: 10 });
  rmSync(join(host.home, '.claude'), { recursive: true, force: true });
  vi.restoreAllMocks();
});

const file = (name: string) => join(dir, name);

/** Every entry below the home folder, as paths relative to it. */
function allEntries(folder = host.home, prefix = ''): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    return e.isDirectory() ? [rel, ...allEntries(join(folder, e.name), rel)] : [rel];
  });
}

function expectNoCmdArtefacts(): void {
  const entries = allEntries();
  expect(entries.filter((e) => e.split('/').pop() === 'nul')).toEqual([]);
  expect(entries.filter((e) => e.includes('\\'))).toEqual([]);
}

async function waitForRequest(): Promise<Record<string, unknown>> {
  await expect.poll(() => existsSync(file('request.json')), { timeout: 10_000 }).toBe(true);
  return JSON.parse(readFileSync(file('request.json'), 'utf8'));
}

describe('sendRequest and cancel on the real back end', () => {
  it('writes the request, ignores another id, reads and deletes the awaited response', async () => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(file('response.json'), JSON.stringify({ id: 'alt', content: 'veraltet', timestamp: 1, duration_ms: 1 }));

    const before = Date.now();
    const answer = selfBridgeService.sendRequest('Was macht main.cpp?', '/srv/projekt');
    const request = await waitForRequest();
    // the stale answer went before the request was written
    expect(existsSync(file('response.json'))).toBe(false);
    const text = readFileSync(file('request.json'), 'utf8');
    expect(text).toBe(JSON.stringify(request, null, 2));
    expect(Object.keys(request)).toEqual(['id', 'prompt', 'workspacePath', 'timestamp', 'source']);
    expect(request).toMatchObject({ prompt: 'Was macht main.cpp?', workspacePath: '/srv/projekt', source: 'morvik-desktop' });
    expect(request.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(request.timestamp).toBeGreaterThanOrEqual(before);

    let settled = false;
    void answer.finally(() => {
      settled = true;
    });
    const other = JSON.stringify({ id: 'fremd', content: 'nicht meins', timestamp: Date.now(), duration_ms: 5 });
    writeFileSync(file('response.json'), other);
    await new Promise((r) => setTimeout(r, 1500));
    expect(settled).toBe(false);
    expect(readFileSync(file('response.json'), 'utf8')).toBe(other);

    writeFileSync(file('response.json'), JSON.stringify({ id: request.id, content: 'Es startet den Server.', timestamp: Date.now(), duration_ms: 42 }));
    await expect(answer).resolves.toBe('Es startet den Server.');
    expect(existsSync(file('response.json'))).toBe(false);
    expectNoCmdArtefacts();
  }, 30_000);

  it("rejects with the watcher's error text", async () => {
    const answer = selfBridgeService.sendRequest('Frage', host.home);
    const request = await waitForRequest();
    const error = 'Command failed: claude --print\nSession nicht gefunden';
    writeFileSync(file('response.json'), JSON.stringify({ id: request.id, content: '', error, timestamp: Date.now(), duration_ms: 7 }));
    await expect(answer).rejects.toThrow(error);
    expect(existsSync(file('response.json'))).toBe(false);
    expect(statSync(dir).mode & 0o777).toBe(0o700);
    expectNoCmdArtefacts();
  }, 30_000);

  it('rejects with the back end text when the request cannot be written', async () => {
    mkdirSync(join(dir, 'request.json'), { recursive: true });
    await expect(selfBridgeService.sendRequest('Frage', host.home)).rejects.toThrow(/Is a directory/);
  }, 30_000);

  it('cancel removes the pending request', async () => {
    const answer = selfBridgeService.sendRequest('Frage', host.home);
    await waitForRequest();
    selfBridgeService.cancel();
    await expect(answer).rejects.toThrow('Self-Bridge Anfrage abgebrochen.');
    await expect.poll(() => existsSync(file('request.json')), { timeout: 10_000 }).toBe(false);
    expectNoCmdArtefacts();
  }, 30_000);
});

describe('activate on the real back end', () => {
  const entry = () => ({ matcher: '', hooks: [{ type: 'command', command: `node "${watcher}"` }] });
  const other = { matcher: '', hooks: [{ type: 'command', command: 'echo fertig' }] };
  const pre = [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'true' }] }];
  const pretty = (value: unknown) => JSON.stringify(value, null, 2);

  it.each<[string, string | null, (e: ReturnType<typeof entry>) => unknown]>([
    ['absent', null, (e) => ({ hooks: { Stop: [e] } })],
    ['empty object', '{}', (e) => ({ hooks: { Stop: [e] } })],
    [
      'with another Stop entry and other events',
      JSON.stringify({ model: 'opus', hooks: { PreToolUse: pre, Stop: [other] }, theme: 'dark' }),
      (e) => ({ model: 'opus', hooks: { PreToolUse: pre, Stop: [other, e] }, theme: 'dark' }),
    ],
  ])('merges the hook into a settings file that is %s', async (_name, before, expected) => {
    if (before !== null) {
      mkdirSync(join(host.home, '.claude'), { recursive: true });
      writeFileSync(settingsFile, before);
    }
    const now = Date.now();
    await expect(selfBridgeService.activate('0f1e2d3c-aaaa-bbbb-cccc-123456789abc')).resolves.toEqual({ ok: true });
    expect(readFileSync(settingsFile, 'utf8')).toBe(pretty(expected(entry())));

    expect(readFileSync(file('session_id.txt'), 'utf8')).toBe('0f1e2d3c-aaaa-bbbb-cccc-123456789abc');
    const statusText = readFileSync(file('status.json'), 'utf8');
    const status = JSON.parse(statusText);
    expect(statusText).toBe(pretty(status));
    expect(Object.keys(status)).toEqual(['active', 'sessionId', 'lastSeen', 'version']);
    expect(status).toMatchObject({ active: true, sessionId: '0f1e2d3c-aaaa-bbbb-cccc-123456789abc', version: '1.0' });
    expect(status.lastSeen).toBeGreaterThanOrEqual(now);
    expect(readFileSync(watcher, 'utf8')).toBe(BRIDGE_WATCHER_SCRIPT);
    expect(statSync(dir).mode & 0o777).toBe(0o700);
    await expect(selfBridgeService.checkStatus()).resolves.toMatchObject({ active: true });
    expectNoCmdArtefacts();
  }, 30_000);

  it.each([
    ['already holds the identical entry', () => `{\n    "hooks": {"Stop": [${JSON.stringify(entry())}]}\n}\n`],
    ['cannot be parsed', () => '{"hooks": {"Stop": [ }'],
    ['holds no object', () => '["hooks"]'],
    ['has a Stop that is no list', () => '{"hooks": {"Stop": {"matcher": ""}}}'],
  ])('leaves a settings file that %s byte for byte', async (name, text) => {
    mkdirSync(join(host.home, '.claude'), { recursive: true });
    const before = text();
    writeFileSync(settingsFile, before);
    const result = await selfBridgeService.activate('sess-2');
    if (name.startsWith('already')) {
      expect(result).toEqual({ ok: true });
    } else {
      expect(result).toMatchObject({ ok: false });
      expect((result as { error: string }).error).toContain(settingsFile);
    }
    expect(readFileSync(settingsFile, 'utf8')).toBe(before);
  }, 30_000);

  it('adds the entry once when activated twice', async () => {
    await selfBridgeService.activate('sess-a');
    const once = readFileSync(settingsFile, 'utf8');
    await expect(selfBridgeService.activate('sess-b')).resolves.toEqual({ ok: true });
    expect(readFileSync(settingsFile, 'utf8')).toBe(once);
    expect(readFileSync(file('session_id.txt'), 'utf8')).toBe('sess-b');
  }, 30_000);

  // (a backslash never reaches it: the settings turn it into "/")
  it.each(['$HOME', '`id`', '"'])('refuses a watcher path holding %s before writing anything', async (bad) => {
    setSettingOverrides({ BRIDGE_WATCHER_PATH: `${host.home}/.morvik/w${bad}x/bridge-watcher.js` });
    const result = await selfBridgeService.activate('sess-3');
    expect(result).toMatchObject({ ok: false });
    expect((result as { error: string }).error).toContain('Der Pfad des Watcher-Scripts darf keines der Zeichen');
    expect(existsSync(join(host.home, '.morvik'))).toBe(false);
    expect(existsSync(settingsFile)).toBe(false);
  }, 30_000);
});

describe('getSetupInstructions', () => {
  it('names the three files', () => {
    expect(selfBridgeService.getSetupInstructions()).toBe(
      [
        '# Self-Bridge — Automatisch konfiguriert',
        '',
        'Der Stop-Hook wurde in ~/.claude/settings.json eingetragen.',
        'Das Watcher-Script liegt unter ~/.morvik/bridge-watcher.js',
        '',
        '**Was passiert:**',
        'Nach jeder Claude Code Antwort prueft der Hook ob eine Morvik Desktop',
        'Anfrage vorliegt und beantwortet sie automatisch in derselben Session.',
        '',
        '**Bridge = ICH:** Gleiche Session-ID = gleicher Kontext = ich antworte.',
        '',
        '## Pfade',
        `- Request: ${host.home}/.morvik/self-bridge/request.json`,
        `- Response: ${host.home}/.morvik/self-bridge/response.json`,
        `- Status: ${host.home}/.morvik/self-bridge/status.json`,
        '',
      ].join('\n'),
    );
  });
});
