// web_search, api_test and tech_news through executeTool on the real back end
// (command host): the search pages and HTTP fixtures of web_fixtures.py, a
// real OpenSSH server on 127.0.0.1 for the remote request, fakes of the GitHub
// search and the status pages, and the real npm audit against a fake registry.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startGithubSearchFake } from '../../tests/fakes/github-search.mjs';
import { startPackageRegistry, type PackageRegistry } from '../../tests/fakes/package-registry.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { startStatusPageFake } from '../../tests/fakes/status-page.mjs';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import type { CommandHost } from '../platform/testing/commandHost';
import { sshManager } from '../services/panels/sshManager';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { AUDIT_FAILED, TRENDING_FAILED, trendingSince } from './arms/webArms';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

const FIXTURES = join(__dirname, '..', '..', 'tests', 'fakes', 'web_fixtures.py');

let sshd: TestSshd;
let host: CommandHost;
let fixtures: ChildProcess;
let web: string;
let github: FakeServer;
let anthropic: FakeServer;
let openai: FakeServer;
let registry: PackageRegistry;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;

function route(answer?: { cmd: string; value: unknown }): void {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    if (answer && cmd === answer.cmd) return answer.value;
    return host.transport(cmd, args);
  });
}

/**
 * Records the calls like route(), but lets the back end wait longer than the
 * audit's own 15 s for npm: on a loaded machine npm's start alone can take
 * that long, and a time-out would read like a failed audit.
 */
function unhurriedAudit(): void {
  calls = [];
  setTransport(async (cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args: a });
    return host.transport(cmd, cmd === 'execute_command' ? { ...a, timeoutMs: 120_000 } : args);
  });
}

/** Starts web_fixtures.py and answers its address. */
async function startFixtures(): Promise<string> {
  fixtures = spawn('python3', [FIXTURES, '300'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve, reject) => {
    let buf = '';
    fixtures.stdout!.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.split('\n')[0].trim());
    });
    fixtures.on('exit', (code) => reject(new Error(`web_fixtures.py ended (${code})`)));
  });
  return `http://127.0.0.1:${port}`;
}

/** A loopback port on which nothing listens. */
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const port = (server.address() as { port: number }).port;
  await new Promise<void>((r) => server.close(() => r()));
  return port;
}

const remoteProject = (): ProjectConfig => ({
  id: 'p1',
  name: 'remote',
  location: { type: 'remote', server_id: 'srv', path: sshd.home },
  tech_stack: [],
  knowledge_generated: false,
  last_scan: null,
});

function workspaceWith(localPaths: string[]): void {
  useWorkspaceStore.setState({ activeWorkspace: { name: 'Web', local_paths: localPaths } as WorkspaceConfig });
}

beforeAll(async () => {
  web = await startFixtures();
  github = await startGithubSearchFake({
    repos: [
      { full_name: 'acme/rocket', stargazers_count: 5400, description: 'Schnelle Raketen' },
      { full_name: 'acme/long', stargazers_count: 120, description: `${'ä'.repeat(79)}🚀 und mehr` },
      { full_name: 'acme/none', stargazers_count: 101, description: null },
    ],
    idleMs: 300_000,
  });
  anthropic = await startStatusPageFake({ description: 'Minor Service Outage', idleMs: 300_000 });
  openai = await startStatusPageFake({ idleMs: 300_000 });
  registry = await startPackageRegistry({
    npm: { 'morvik-beta': ['2.0.0', '2.1.0'], 'morvik-gamma': ['1.0.0', '1.1.0'] },
    advisories: {
      'morvik-beta': [
        { id: 1, url: 'https://example.invalid/1', title: 'Hoch', severity: 'high', vulnerable_versions: '<2.1.0', cwe: [], cvss: { score: 8, vectorString: null } },
      ],
      'morvik-gamma': [
        { id: 2, url: 'https://example.invalid/2', title: 'Mittel', severity: 'moderate', vulnerable_versions: '<1.1.0', cwe: [], cvss: { score: 5, vectorString: null } },
      ],
    },
    idleMs: 300_000,
  });
  sshd = await startSshd();
  host = await startToolHost({
    PATH: `${sshd.binDir}:${SYSTEM_PATH}`,
    MORVIK_SEARCH_URL: `${web}/search/main/html/`,
    npm_config_offline: 'false',
    npm_config_registry: `${registry.url}/`,
  });
  route();
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 60_000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await sshd?.stop();
  await Promise.all([github?.stop(), anthropic?.stop(), openai?.stop(), registry?.stop()]);
  fixtures?.kill();
});
afterEach(() => {
  route();
  resetSettingOverrides();
  useWorkspaceStore.setState({ activeWorkspace: null });
  for (const f of [github, anthropic, openai]) f.reset();
});

describe('web_search', () => {
  it('numbers the results with address and snippet, five by default, none capped', async () => {
    const result = await runTool('web_search', { query: 'morvik' });
    expect(result.isError).toBe(false);
    const entries = result.output.split('\n\n');
    expect(entries).toHaveLength(5);
    expect(entries[0]).toBe('1. Erstes Ergebnis\n   https://example.org/docs/page?a=1&b=zwölf\n   Der erste Ausschnitt');
    expect(entries[3]).toBe('4. Viertes\n   https://example.com/four\n   ');
    expect(entries[4]).toMatch(/^5\. Ergebnis 5\n {3}https:\/\/site5\.example\/p\?i=5\n {3}Ausschnitt 5/);
  });

  it.each([
    ['absent', {}, null],
    ['0', { max_results: 0 }, null],
    ['3', { max_results: 3 }, 3],
  ])('asks the back end for max_results %s', async (_label, extra, expected) => {
    const result = await runTool('web_search', { query: 'q', ...extra });
    expect(calls.find((c) => c.cmd === 'web_search')!.args).toEqual({ query: 'q', maxResults: expected });
    expect(result.output.split('\n\n')).toHaveLength(expected ?? 5);
  });

  it('answers "Keine Suchergebnisse gefunden." for an empty list and the back end\'s own entry otherwise', async () => {
    route({ cmd: 'web_search', value: [] });
    expect(await runTool('web_search', { query: 'nichts' })).toMatchObject({ output: 'Keine Suchergebnisse gefunden.', isError: false });
    route();
    expect(await runTool('web_search', { query: '' })).toMatchObject({ output: 'Fehler: query is required', isError: true });
    expect(calls.some((c) => c.cmd === 'web_search')).toBe(false);
  });
});

describe('api_test', () => {
  const tricky = `"quotes" 'single' $(id) \`id\` ; ä€😀\nzweite Zeile`;
  const echo = (output: string) => JSON.parse(output.split('\n\nResponse:\n')[1]) as { method: string; path: string; headers: string[][]; body: string };
  const header = (output: string, name: string) => echo(output).headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

  it.each([
    {
      name: 'GET 404 reports status and body, not as a failure',
      input: () => ({ url: `${web}/api/status404` }),
      check: (out: string) => {
        expect(out).toMatch(new RegExp(`^GET ${web}/api/status404\\nStatus: 404\\nZeit: [0-9.]+s\\n\\nResponse:\\nnicht gefunden$`));
      },
    },
    {
      name: 'a POST body with quotes, $(id), backticks, a newline and non-ASCII text arrives exactly',
      input: () => ({ url: `${web}/api/echo`, method: 'POST', body: tricky }),
      check: (out: string) => {
        expect(out.startsWith(`POST ${web}/api/echo\nStatus: 200\n`)).toBe(true);
        expect(echo(out)).toMatchObject({ method: 'POST', body: tricky });
      },
    },
    {
      name: 'headers given as an object',
      input: () => ({ url: `${web}/api/echo`, headers: JSON.stringify({ 'X-Eins': 'a $(id) b', 'X-Zwei': 'grün' }) }),
      check: (out: string) => {
        expect(header(out, 'X-Eins')).toBe('a $(id) b');
        expect(header(out, 'X-Zwei')).toBe('grÃ¼n'); // the fixture reads header bytes as Latin-1
      },
    },
    {
      name: 'headers given as an array are named 0, 1, ...',
      input: () => ({ url: `${web}/api/echo`, headers: JSON.stringify(['erster', 'zweiter']) }),
      check: (out: string) => {
        expect(header(out, '0')).toBe('erster');
        expect(header(out, '1')).toBe('zweiter');
      },
    },
    {
      name: 'a body "@/etc/hostname" is sent as those bytes, no file is read',
      input: () => ({ url: `${web}/api/echo`, method: 'POST', body: '@/etc/hostname' }),
      check: (out: string) => expect(echo(out).body).toBe('@/etc/hostname'),
    },
    {
      name: 'a body holding the write-out markers changes nothing',
      input: () => ({ url: `${web}/api/echo`, method: 'POST', body: '\n---HTTP_STATUS:999---\nTIME_TOTAL:9.9s' }),
      check: (out: string) => {
        expect(out).toMatch(/\nStatus: 200\nZeit: [0-9.]+s\n/);
        expect(echo(out).body).toBe('\n---HTTP_STATUS:999---\nTIME_TOTAL:9.9s');
      },
    },
    {
      name: 'a hanging address ends at the time-out with curl\'s status 000',
      input: () => ({ url: `${web}/api/hang`, timeout: 1 }),
      check: (out: string) => expect(out).toMatch(new RegExp(`^GET ${web}/api/hang\\nStatus: 000\\nZeit: [0-9.]+s\\n\\nResponse:\\n$`)),
    },
  ])('$name', async ({ input, check }) => {
    const result = await runTool('api_test', input());
    expect(result.isError, result.output).toBe(false);
    check(result.output);
  }, 60_000);

  it('passes --max-time and the command time-out of (timeout + 5) seconds', async () => {
    await runTool('api_test', { url: `${web}/api/status404`, timeout: 7 });
    const args = calls.find((c) => c.cmd === 'execute_command')!.args;
    expect(args.timeoutMs).toBe(12_000);
    expect(String(args.command)).toContain("--max-time 7 ");
    await runTool('api_test', { url: `${web}/api/status404` });
    expect(calls.filter((c) => c.cmd === 'execute_command')[1].args.timeoutMs).toBe(35_000);
  });

  it('file:// and "-..." addresses never read a local file', async () => {
    const secret = join(host.home, 'geheim.txt');
    writeFileSync(secret, 'GEHEIMER-INHALT\n');
    const config = join(host.home, 'curl.cfg');
    writeFileSync(config, `url = "${web}/api/echo"\ndata = "@${secret}"\n`);
    for (const url of [`file://${secret}`, `-K${config}`]) {
      const result = await runTool('api_test', { url, timeout: 5 });
      expect(result.isError).toBe(false);
      expect(result.output).toContain('\nStatus: 000\n');
      expect(result.output).not.toContain('GEHEIMER-INHALT');
    }
  }, 60_000);

  it('refuses bad header JSON and a header name beginning with "@" with nothing run', async () => {
    expect(await runTool('api_test', { url: `${web}/api/echo`, headers: '{kaputt' })).toMatchObject({
      output: 'Fehler: headers muss gueltiges JSON sein',
      isError: true,
    });
    expect(await runTool('api_test', { url: `${web}/api/echo`, headers: JSON.stringify({ '@/etc/passwd': 'x' }) })).toMatchObject({
      output: 'Fehler: Header-Name darf nicht mit "@" beginnen: @/etc/passwd',
      isError: true,
    });
    expect(await runTool('api_test', {})).toMatchObject({ output: 'Fehler: url is required', isError: true });
    expect(calls.some((c) => String(c.args.command ?? '').includes('curl'))).toBe(false);
  });

  it('reports "unknown" status and time when curl gave no answer in time', async () => {
    route({ cmd: 'execute_command', value: { stdout: '', stderr: 'Befehl Timeout ueberschritten', exit_code: null, timed_out: true } });
    const result = await runTool('api_test', { url: `${web}/api/hang` });
    expect(result).toMatchObject({ output: `GET ${web}/api/hang\nStatus: unknown\nZeit: unknowns\n\nResponse:\n`, isError: false });
  });

  it('caps the body, not the lines before it', async () => {
    route({ cmd: 'execute_command', value: { stdout: `${'x'.repeat(50_001)}\n---HTTP_STATUS:200---\nTIME_TOTAL:0.5s`, stderr: '', exit_code: 0, timed_out: false } });
    const result = await runTool('api_test', { url: `${web}/gross` });
    expect(result.output).toBe(`GET ${web}/gross\nStatus: 200\nZeit: 0.5s\n\nResponse:\n${'x'.repeat(50_000)}\n... (Output gekuerzt)`);
  });

  it('runs a remote project\'s request on its server', async () => {
    const result = await runTool('api_test', { url: `${web}/api/echo`, method: 'PUT', body: tricky }, remoteProject());
    expect(result.isError, result.output).toBe(false);
    expect(echo(result.output)).toMatchObject({ method: 'PUT', body: tricky });
    expect(calls.some((c) => c.cmd === 'execute_command')).toBe(false);
    expect(calls.find((c) => c.cmd === 'ssh_execute_command')!.args).toMatchObject({ serverId: 'srv', timeoutMs: 35_000 });
  }, 60_000);
});

describe('tech_news', () => {
  it('trending lists the repositories pushed in the last 30 days', async () => {
    setSettingOverrides({ GITHUB_API_URL: github.url });
    const result = await runTool('tech_news', { topic: 'trending', limit: 2 });
    expect(result).toMatchObject({
      output: `acme/rocket (5400 Stars) — Schnelle Raketen\nacme/long (120 Stars) — ${'ä'.repeat(79)}🚀`,
      isError: false,
    });
    const asked = github.requests.at(-1)!;
    expect(asked.path).toBe('/search/repositories');
    expect(asked.query).toEqual({ q: `stars:>100 pushed:>${trendingSince(Date.now())}`, sort: 'stars', order: 'desc', per_page: '2' });
    expect(trendingSince(Date.UTC(2026, 11, 17, 12))).toBe('2026-11-17');
  });

  it('trending without a limit asks for 10 and shows an empty description as empty', async () => {
    setSettingOverrides({ GITHUB_API_URL: github.url });
    const result = await runTool('tech_news', {});
    expect(result.output.split('\n').at(-1)).toBe('acme/none (101 Stars) — ');
    expect(github.requests.at(-1)!.query.per_page).toBe('10');
  });

  it.each([
    ['JSON that does not parse', () => github.script({ raw: '<html>kaputt' }), () => github.url],
    ['a closed port', () => undefined, async () => `http://127.0.0.1:${await closedPort()}`],
  ])('trending reports the failed load for %s', async (_label, prepare, base) => {
    prepare();
    setSettingOverrides({ GITHUB_API_URL: await base() });
    expect(await runTool('tech_news', { topic: 'trending' })).toMatchObject({ output: TRENDING_FAILED, isError: false });
  });

  it('updates and releases give both status lines and the tip line', async () => {
    setSettingOverrides({
      ANTHROPIC_STATUS_URL: anthropic.url,
      OPENAI_STATUS_URL: openai.url,
      ANTHROPIC_CHANGELOG_URL: 'https://a.example/log',
      OPENAI_CHANGELOG_URL: 'https://o.example/log',
    });
    const expected = [
      '=== KI-Provider Updates ===',
      'Anthropic: Minor Service Outage',
      'OpenAI: All Systems Operational',
      '',
      'Tipp: Pruefe https://a.example/log und https://o.example/log fuer neue Features',
    ].join('\n');
    for (const topic of ['updates', 'releases']) expect((await runTool('tech_news', { topic })).output).toBe(expected);
    expect(anthropic.requests.at(-1)!.path).toBe('/api/v2/status.json');
  });

  it('an unreachable status page and one without a description', async () => {
    openai.script({ body: { status: {} } });
    setSettingOverrides({ ANTHROPIC_STATUS_URL: `http://127.0.0.1:${await closedPort()}`, OPENAI_STATUS_URL: openai.url });
    const lines = (await runTool('tech_news', { topic: 'updates' })).output.split('\n');
    expect(lines.slice(0, 3)).toEqual(['=== KI-Provider Updates ===', 'Anthropic: Status nicht erreichbar', 'OpenAI: OK']);
  });

  it('news and an unknown topic answer no results', async () => {
    expect((await runTool('tech_news', { topic: 'news' })).output).toBe('Keine Ergebnisse fuer "news"');
    workspaceWith([]);
    expect((await runTool('tech_news', { topic: 'security' })).output).toBe('Keine Ergebnisse fuer "security"');
  });

  it('security counts npm audit\'s findings although npm exits 1', async () => {
    const dir = join(host.home, 'audit-project');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'audit-project', version: '1.0.0', dependencies: { 'morvik-beta': '2.0.0', 'morvik-gamma': '1.0.0' } }));
    writeFileSync(
      join(dir, 'package-lock.json'),
      JSON.stringify({
        name: 'audit-project',
        version: '1.0.0',
        lockfileVersion: 3,
        requires: true,
        packages: {
          '': { name: 'audit-project', version: '1.0.0', dependencies: { 'morvik-beta': '2.0.0', 'morvik-gamma': '1.0.0' } },
          'node_modules/morvik-beta': { version: '2.0.0', resolved: `${registry.url}/-/tarballs/morvik-beta-2.0.0.tgz` },
          'node_modules/morvik-gamma': { version: '1.0.0', resolved: `${registry.url}/-/tarballs/morvik-gamma-1.0.0.tgz` },
        },
      }),
    );
    workspaceWith([dir]);
    unhurriedAudit();
    const result = await runTool('tech_news', { topic: 'security' });
    expect(result).toMatchObject({ output: 'npm Security: 1 hoch, 1 mittel, 0 niedrig', isError: false });
    expect(calls.find((c) => c.cmd === 'execute_command')!.args).toMatchObject({ timeoutMs: 15_000 });
  }, 180_000);

  it('security without a lock file cannot run npm audit', async () => {
    const dir = join(host.home, 'no-lock');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'no-lock', version: '1.0.0' }));
    workspaceWith([dir]);
    unhurriedAudit();
    expect((await runTool('tech_news', { topic: 'security' })).output).toBe(AUDIT_FAILED);
  }, 180_000);
});
