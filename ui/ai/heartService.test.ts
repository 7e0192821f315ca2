import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../platform';
import { getSetting, resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { DEFAULT_POLICY, startMakerFake } from '../../tests/fakes/maker.mjs';
import type { FakeItem, FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { HEART_CACHE_TTL_MS, HeartService, RULE_GREEN, RULE_OTHER, RULE_YELLOW, TOOL_CATEGORIES, type HeartCache } from './heartService';
import { buildBaseSystemPrompt } from './heartTexts';

const HOME = '/home/tester';
const CACHE = `${HOME}/.morvik/herz_cache.json`;
const HOUR = 3_600_000;

let fake: FakeServer;
let shell: MemoryShell;
let clock: ManualClock;

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  clock = new ManualClock();
  setClock(clock);
  fake.reset();
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
});

afterEach(() => {
  fake.releaseHeld();
  setTransport(null);
  setClock(null);
  resetSettingOverrides();
});

const base = () => buildBaseSystemPrompt(getSetting('NEW_PROJECTS_DIR'));

function cacheRecord(ageMs: number): HeartCache {
  return {
    systemPrompt: 'CACHE-TEXT',
    toolCategories: { external_api: 'red' },
    securityLevels: { red: { requiresApproval: true, requiresAiReview: false } },
    hash: 'old',
    fetchedAt: clock.now() - ageMs,
  };
}

/** Waits (in real time) until the fake has seen `n` requests. */
async function requestsReach(n: number): Promise<void> {
  for (let i = 0; i < 400 && fake.requests.length < n; i++) await new Promise((r) => setTimeout(r, 5));
}

describe('heartService.load', () => {
  type CacheCase = 'none' | '23h' | '25h' | 'in the year 2100' | 'broken' | 'lacking tables';
  type AnswerCase = 'document' | '500' | 'nothing within 5 s' | 'no tool_categories' | 'law without enforcement' | 'level without examples';
  const caches: CacheCase[] = ['none', '23h', '25h', 'in the year 2100', 'broken', 'lacking tables'];
  const answers: AnswerCase[] = ['document', '500', 'nothing within 5 s', 'no tool_categories', 'law without enforcement', 'level without examples'];
  const { tool_categories: _omit, ...withoutCategories } = DEFAULT_POLICY;
  const scripts: Record<AnswerCase, FakeItem> = {
    document: { document: DEFAULT_POLICY },
    '500': { status: 500 },
    'nothing within 5 s': { hold: true, raw: '{"tool_categories":' },
    'no tool_categories': { document: withoutCategories },
    'law without enforcement': { document: { ...DEFAULT_POLICY, grundgesetze: { GG_001: { priority: 1, name: 'x', description: 'y' } } } },
    'level without examples': { document: { ...DEFAULT_POLICY, security_levels: { red: { requires_approval: true, name: 'ROT', description: 'z' } } } },
  };
  const serverAnswers = new Set<AnswerCase>(['document', 'no tool_categories']);

  for (const cacheCase of caches) {
    for (const answer of answers) {
      it(`cache ${cacheCase}, answer ${answer}`, async () => {
        if (cacheCase === '23h' || cacheCase === '25h') shell.writeFile(CACHE, JSON.stringify(cacheRecord((cacheCase === '23h' ? 23 : 25) * HOUR), null, 2));
        // A time of fetching in the future is stale, not fresh for good.
        if (cacheCase === 'in the year 2100') shell.writeFile(CACHE, JSON.stringify({ ...cacheRecord(0), fetchedAt: Date.UTC(2100, 0, 1) }, null, 2));
        if (cacheCase === 'broken') shell.writeFile(CACHE, '{"systemPrompt": "kaputt"');
        if (cacheCase === 'lacking tables') {
          const { securityLevels: _s, ...rest } = cacheRecord(HOUR);
          shell.writeFile(CACHE, JSON.stringify(rest));
        }
        const before = shell.readFile(CACHE);
        fake.script(scripts[answer]);
        const service = new HeartService();
        const pending = service.load();
        if (answer === 'nothing within 5 s' && cacheCase !== '23h') {
          await requestsReach(1);
          await clock.advanceAsync(4_999);
          expect(service.loading).not.toBeNull();
          await clock.advanceAsync(1);
        }
        const text = await pending;

        const freshCache = cacheCase === '23h';
        const usableCache = cacheCase === '23h' || cacheCase === '25h' || cacheCase === 'in the year 2100';
        expect(fake.requests.length, 'requests').toBe(freshCache ? 0 : 1);
        const fromServer = !freshCache && serverAnswers.has(answer);
        if (fromServer) {
          expect(text).toContain('GG_001 - Schutz des Besitzers:');
          expect(service.toolCategories).toEqual(answer === 'document' ? DEFAULT_POLICY.tool_categories : {});
          const written = JSON.parse(shell.readFile(CACHE)!);
          expect(Object.keys(written)).toEqual(['systemPrompt', 'toolCategories', 'securityLevels', 'hash', 'fetchedAt']);
          expect(written.systemPrompt).toBe(text);
          expect(written.fetchedAt).toBe(clock.now());
          expect(written.securityLevels.red).toEqual({ requiresApproval: true, requiresAiReview: true });
          expect(shell.readFile(CACHE)).toBe(JSON.stringify(written, null, 2));
        } else {
          if (cacheCase === 'broken') {
            // a damaged cache is kept beside itself, whole, and a new one starts with the next fetch
            expect(shell.readFile(CACHE), 'cache set aside').toBeUndefined();
            const copies = shell.listFiles().filter((f) => f.startsWith(`${CACHE}.defekt-`));
            expect(copies.map((f) => shell.readFile(f))).toEqual([before]);
          } else {
            expect(shell.readFile(CACHE), 'cache untouched').toBe(before);
          }
          if (usableCache) {
            expect(text).toBe('CACHE-TEXT');
            expect(service.toolCategories).toEqual({ external_api: 'red' });
          } else {
            expect(text).toBe(base());
            expect(service.toolCategories).toEqual({});
            expect(service.securityLevels).toEqual({});
          }
        }
        expect(service.herz).toBe(text);
        expect(service.loading).toBeNull();
      });
    }
  }

  it('sends nothing while SERVER_BASE_URL is empty or plain http to another host', async () => {
    for (const value of ['', 'http://maker.example']) {
      setSettingOverrides({ SERVER_BASE_URL: value });
      const service = new HeartService();
      expect(await service.load()).toBe(base());
    }
    expect(fake.requests).toHaveLength(0);
  });

  it('asks with GET, the JSON content type and no credentials', async () => {
    await new HeartService().load();
    expect(fake.requests).toHaveLength(1);
    expect(fake.requests[0]).toMatchObject({ method: 'GET', path: '/api/v1/heart/herz/' });
    expect(fake.requests[0].headers['content-type']).toBe('application/json');
    expect(fake.requests[0].headers.cookie).toBeUndefined();
  });

  it('shares one request between concurrent loads; refresh within 24 hours answers from the cache', async () => {
    const service = new HeartService();
    const [a, b] = await Promise.all([service.load(), service.load()]);
    expect(a).toBe(b);
    expect(fake.requests).toHaveLength(1);
    expect(await service.load()).toBe(a);
    clock.advance(23 * HOUR);
    expect(await service.refresh()).toBe(a);
    expect(fake.requests).toHaveLength(1);
    clock.advance(2 * HOUR);
    await service.refresh();
    expect(fake.requests).toHaveLength(2);
  });

  it('keeps the held text once loaded; the cache file is not read again', async () => {
    const service = new HeartService();
    await service.load();
    const reads = shell.callsOf('plugin:fs|read_text_file').length;
    await service.load();
    expect(shell.callsOf('plugin:fs|read_text_file').length).toBe(reads);
    await settle();
  });
});

describe('heartService.classifyTool', () => {
  const server = (categories: Record<string, string>, levels: Record<string, { requiresApproval: boolean }> = {}) => {
    const s = new HeartService();
    s.toolCategories = categories;
    s.securityLevels = Object.fromEntries(Object.entries(levels).map(([k, v]) => [k, { ...v, requiresAiReview: false }]));
    return s;
  };
  const standard = () => server({ external_api: 'red', read_data: 'green', create_entry: 'yellow' }, { red: { requiresApproval: true } });
  const cases: Array<[string, () => HeartService, string, string, boolean, string]> = [
    ['built-in', () => new HeartService(), 'read_file', 'green', false, RULE_GREEN],
    ['built-in', () => new HeartService(), 'web_search', 'yellow', false, RULE_YELLOW],
    ['built-in', () => new HeartService(), 'custom_deploy', 'yellow', false, RULE_YELLOW],
    ['built-in', () => new HeartService(), 'constructor', 'yellow', false, RULE_YELLOW],
    ['built-in', () => new HeartService(), 'start_build', 'yellow', false, RULE_YELLOW],
    ['standard server', standard, 'run_command', 'red', true, RULE_OTHER],
    ['standard server', standard, 'powershell_remote', 'red', true, RULE_OTHER],
    ['standard server', standard, 'manage_iis', 'red', true, RULE_OTHER],
    ['standard server', standard, 'manage_service', 'red', true, RULE_OTHER],
    ['standard server', standard, 'manage_certificate', 'red', true, RULE_OTHER],
    ['standard server', standard, 'sync_custom_tools', 'red', true, RULE_OTHER],
    ['standard server', standard, 'read_file', 'green', false, RULE_GREEN],
    ['standard server', standard, 'git_push', 'yellow', false, RULE_YELLOW],
    ['standard server', standard, 'custom_deploy', 'red', true, RULE_OTHER],
    ['standard server', standard, 'toString', 'yellow', false, RULE_YELLOW],
    ['no create_entry', () => server({ read_data: 'green' }), 'write_file', 'yellow', false, RULE_YELLOW],
    ['empty level', () => server({ create_entry: '' }), 'edit_file', 'yellow', false, RULE_YELLOW],
    ['red without record', () => server({ external_api: 'red' }), 'run_command', 'red', true, RULE_OTHER],
    ['red record without approval', () => server({ external_api: 'red' }, { red: { requiresApproval: false } }), 'run_command', 'red', false, RULE_OTHER],
    ['yellow needs approval', () => server({ create_entry: 'yellow' }, { yellow: { requiresApproval: true } }), 'write_file', 'yellow', true, RULE_YELLOW],
    ['other level', () => server({ read_data: 'orange' }), 'read_file', 'orange', false, RULE_OTHER],
    ['other level with approval', () => server({ read_data: 'orange' }, { orange: { requiresApproval: true } }), 'list_directory', 'orange', true, RULE_OTHER],
  ];
  it.each(cases)('%s: %s', (_label, make, tool, level, requiresApproval, rule) => {
    expect(make().classifyTool(tool)).toEqual({ level, requiresApproval, rule });
  });

  // Calls that run a program, a command line or a script of the model's choosing
  // are graded at least as strictly as run_command; fixed command lines keep their own grade.
  const RUN_COMMAND_RED = { level: 'red', requiresApproval: true, rule: RULE_OTHER };
  const OWN_YELLOW = { level: 'yellow', requiresApproval: false, rule: RULE_YELLOW };
  const commandCases: Array<[string, Record<string, unknown> | undefined, typeof OWN_YELLOW]> = [
    ['custom_x', undefined, RUN_COMMAND_RED],
    ['custom_', {}, RUN_COMMAND_RED],
    ['auto_fix', { path: '/p', command: 'touch f' }, RUN_COMMAND_RED],
    ['run_tests', { path: '/p' }, RUN_COMMAND_RED],
    ['run_task', { project_path: '/p', task: 'test' }, RUN_COMMAND_RED],
    ['run_task', { project_path: '/p' }, RUN_COMMAND_RED],
    ['run_task', { project_path: '/p', task: 'health' }, RUN_COMMAND_RED],
    ['run_task', { project_path: '/p', task: 'detect' }, OWN_YELLOW],
    ['process_manage', { action: 'start_server', command: 'touch f' }, RUN_COMMAND_RED],
    ['process_manage', { action: 'START_SERVER', command: 'touch f' }, RUN_COMMAND_RED],
    ['process_manage', { action: 'list' }, OWN_YELLOW],
    ['process_manage', { action: 'stop_server', port: 3000 }, OWN_YELLOW],
    ['env_secret', { action: 'inject', command: 'touch f' }, RUN_COMMAND_RED],
    ['env_secret', { action: 'list' }, OWN_YELLOW],
    ['env_secret', { action: 'set', key: 'K', value: 'v' }, OWN_YELLOW],
    ['docker_manage', { action: 'exec', container: 'c', command: 'touch f' }, RUN_COMMAND_RED],
    ['docker_manage', { action: 'up' }, RUN_COMMAND_RED],
    ['docker_manage', { action: 'build' }, RUN_COMMAND_RED],
    ['docker_manage', { action: 'ps' }, OWN_YELLOW],
    ['docker_manage', { action: 'logs', container: 'c' }, OWN_YELLOW],
    ['deploy', { server_id: 's', path: '/srv', strategy: 'script', commands: 'touch f' }, RUN_COMMAND_RED],
    ['deploy', { server_id: 's', path: '/srv', strategy: 'rsync' }, OWN_YELLOW],
    ['browser_test', { url: 'http://127.0.0.1/', actions: 'require("fs")' }, RUN_COMMAND_RED],
    ['browser_test', { test_file: 'e2e.spec.ts' }, RUN_COMMAND_RED],
    ['browser_test', { url: 'http://127.0.0.1/' }, OWN_YELLOW],
    ['package_manage', { path: '/p', action: 'install' }, RUN_COMMAND_RED],
    ['package_manage', { path: '/p', action: 'run-script' }, RUN_COMMAND_RED],
    ['package_manage', { path: '/p', action: 'audit' }, OWN_YELLOW],
    ['package_manage', { path: '/p', action: 'list' }, OWN_YELLOW],
    ['marketplace_install', { tool_name: 'x' }, RUN_COMMAND_RED],
    ['marketplace_install', { tool_name: 'x', test_after_install: 'false' }, OWN_YELLOW],
    ['db_query', { type: 'sqlite', connection: 'a.db', query: '.shell touch f' }, RUN_COMMAND_RED],
    ['db_query', { type: 'sqlite', connection: 'a.db', query: 'select 1;\n  .system touch f' }, RUN_COMMAND_RED],
    ['db_query', { type: 'postgresql', connection: 'db', query: '\\! touch f' }, RUN_COMMAND_RED],
    ['db_query', { type: 'mysql', connection: 'db', query: 'select 1; system touch f' }, RUN_COMMAND_RED],
    ['db_query', { type: 'postgresql', connection: 'db', query: "COPY t TO PROGRAM 'touch f'" }, RUN_COMMAND_RED],
    ['db_query', { type: 'sqlite', connection: 'a.db', query: 'select name from users where id = 1.5' }, OWN_YELLOW],
    ['git_status', { path: '/p' }, OWN_YELLOW],
    ['security_audit', { path: '/p' }, OWN_YELLOW],
  ];
  it.each(commandCases)('standard server: %s %j', (tool, input, expected) => {
    expect(standard().classifyTool(tool, input)).toEqual(expected);
  });

  it("takes run_command's grade and rule only when it is the stricter one", () => {
    const yellowApproval = server({ external_api: 'yellow' }, { yellow: { requiresApproval: true } });
    expect(yellowApproval.classifyTool('custom_x')).toEqual({ level: 'yellow', requiresApproval: true, rule: RULE_YELLOW });
    const orange = server({ external_api: 'orange' }, { orange: { requiresApproval: false } });
    expect(orange.classifyTool('auto_fix', { command: 'x' })).toEqual({ level: 'orange', requiresApproval: false, rule: RULE_OTHER });
    // run_command green: a tool's own yellow is the stricter grade and stays
    expect(server({ external_api: 'green' }).classifyTool('run_tests', { path: '/p' })).toEqual(OWN_YELLOW);
    // built-in tables: run_command yellow, the same as the tools' own
    expect(new HeartService().classifyTool('custom_x')).toEqual(OWN_YELLOW);
    expect(new HeartService().classifyTool('process_manage', { action: 'start_server' })).toEqual(OWN_YELLOW);
  });

  it('has 16 categorised tools', () => {
    expect(Object.keys(TOOL_CATEGORIES)).toHaveLength(16);
  });

  it('classifies from the tables a loaded cache put in force', async () => {
    shell.writeFile(CACHE, JSON.stringify(cacheRecord(HOUR)));
    const service = new HeartService();
    await service.load();
    expect(service.classifyTool('run_command')).toEqual({ level: 'red', requiresApproval: true, rule: RULE_OTHER });
    expect(service.classifyTool('write_file')).toEqual({ level: 'yellow', requiresApproval: false, rule: RULE_YELLOW });
  });

  it('keeps the TTL at 24 hours', () => {
    expect(HEART_CACHE_TTL_MS).toBe(24 * HOUR);
  });
});
