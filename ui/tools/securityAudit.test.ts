// security_audit through executeTool on the real back end (command host):
// grep over fixture projects, and the real `npm audit --json` against the
// fake package registry on 127.0.0.1 (each project names its registry in its
// own .npmrc, with a lock file made against it).
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPackageRegistry, type PackageRegistry } from '../../tests/fakes/package-registry.mjs';
import type { CommandHost } from '../platform/testing/commandHost';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

// The fake registry runs in this process: programs that talk to it must not block it.
const run = promisify(execFile);

const TOKEN = `sk-${'A1'.repeat(12)}`;
const advisory = (id: number, severity: string) => ({
  id,
  url: `https://example.invalid/${id}`,
  title: `Advisory ${id}`,
  severity,
  vulnerable_versions: '<2.0.0',
  cwe: [],
  cvss: { score: 5, vectorString: null },
});

let registry: PackageRegistry;
let host: CommandHost;
let full: string;
let httpOnly: string;

function project(files: Record<string, string>): string {
  const dir = mkdtempSync(join(host.home, 'audit-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

/** A project depending on the packages, registry in its .npmrc, with or without a lock file made against the fake. */
async function npmProject(deps: string[], lock: boolean, registryUrl = `${registry.url}/`, files: Record<string, string> = {}): Promise<string> {
  const dir = project({
    ...files,
    'package.json': JSON.stringify({ name: 'fixture', version: '1.0.0', dependencies: Object.fromEntries(deps.map((d) => [d, '1.0.0'])) }),
    '.npmrc': `registry=${registryUrl}\n`,
  });
  if (lock) {
    await run('npm', ['install', '--package-lock-only', '--no-audit', '--no-fund'], {
      cwd: dir,
      env: { PATH: SYSTEM_PATH, HOME: host.home, npm_config_update_notifier: 'false' },
    });
  }
  return dir;
}

beforeAll(async () => {
  registry = await startPackageRegistry({
    npm: { 'mvk-high': ['1.0.0'], 'mvk-mod': ['1.0.0'], 'mvk-safe': ['1.0.0'] },
    advisories: { 'mvk-high': [advisory(1, 'high')], 'mvk-mod': [advisory(2, 'moderate')] },
  });
  host = await startToolHost({ npm_config_offline: 'false', npm_config_audit: 'true' });
  const planted = `const key = "${TOKEN}";\napi_key = "abcdef123456"\nfetch("http://example.org/x");\nconsole.log(key);\n`;
  full = await npmProject(['mvk-high', 'mvk-mod'], true, undefined, {
    'src/config.ts': `export const openai = "${TOKEN}";\n`,
    'app/settings.py': 'PASSWORD = "SuperGeheim1"\nDEBUG = True\n',
    'src/api.js': 'fetch("http://example.com/api");\nconst local = "http://localhost:3000";\n',
    'node_modules/dep/index.js': planted,
    'yarn.lock': planted,
  });
  httpOnly = project({
    'src/api.js': 'fetch("http://example.com/api");\nconst local = "http://localhost:3000";\nconst lo = "http://127.0.0.1:8080";\n',
    'src/safe.ts': 'const s = "https://example.com";\n',
  });
}, 120000);
afterAll(async () => {
  await host?.stop();
  await registry?.stop();
});

const audit = async (path: string, checks?: string) => {
  const result = await runTool('security_audit', checks === undefined ? { path } : { path, checks });
  expect(result.isError).toBe(false);
  return result.output;
};

/** The first line of each section. */
const sectionHeads = (output: string): string[] =>
  output.split('\n\n').slice(1).map((s) => s.split('\n')[0]);

describe('security_audit on a project with findings', () => {
  it.each([
    ['secrets', 2, ['SECRETS: Mögliche Credentials gefunden (Pattern: sk-[A-Za-z0-9]{20,})', `SECRETS: Mögliche Credentials gefunden (Pattern: password[[:space:]]*=[[:space:]]*["'][^"']{6,})`]],
    ['deps', 1, ['DEPS: 0 kritisch, 1 hoch, 1 mittel ⚠']],
    ['http', 1, ['HTTP: Unsichere HTTP URLs gefunden:']],
    ['debug', 1, ['DEBUG: Debug-Code gefunden (evtl. vor Deploy entfernen):']],
  ])('%s alone', async (checks, k, heads) => {
    const output = await audit(full, checks);
    expect(output.startsWith(`Security Audit: ${k} Problem(e) gefunden\nPfad: ${full}\n\n`)).toBe(true);
    expect(sectionHeads(output)).toEqual(heads);
  });

  it.each([['all'], [' http , all '], [undefined]])('checks %j run every check', async (checks) => {
    const output = await audit(full, checks);
    expect(output.split('\n')[0]).toBe('Security Audit: 5 Problem(e) gefunden');
    expect(sectionHeads(output).map((h) => h.split(':')[0])).toEqual(['SECRETS', 'SECRETS', 'DEPS', 'HTTP', 'DEBUG']);
  });

  it('names file and line of a credential, masks its value, and finds it in upper case', async () => {
    const output = await audit(full, 'secrets');
    expect(output).toContain(`${full}/src/config.ts:1: sk-A…`);
    expect(output).toContain(`${full}/app/settings.py:1: PASS…`);
    expect(output).not.toContain(TOKEN.slice(0, 8));
    expect(output).not.toContain('SuperGeheim1');
  });

  it('never reports node_modules or lock files', async () => {
    const output = await audit(full, 'all');
    expect(output).not.toContain('node_modules');
    expect(output).not.toContain('yarn.lock');
    expect(output).not.toContain('api_key');
    expect(output).not.toContain('example.org');
  });
});

describe('security_audit edge cases', () => {
  it('"http" alone counts one plain address, not localhost or 127.0.0.1', async () => {
    expect(await audit(httpOnly, 'http')).toBe(
      `Security Audit: 1 Problem(e) gefunden\nPfad: ${httpOnly}\n\nHTTP: Unsichere HTTP URLs gefunden:\n${httpOnly}/src/api.js:1:fetch("http://example.com/api");`,
    );
  });

  it('a project without findings or package.json has no DEPS section and only the "✓" sections', async () => {
    const clean = project({ 'src/a.ts': 'const u = "http://localhost:1"; const v = "HTTP://127.0.0.1";\n' });
    expect(await audit(clean, 'all')).toBe(
      [
        'Security Audit: 0 Problem(e) gefunden',
        `Pfad: ${clean}`,
        '',
        'SECRETS: Keine hardcodierten Credentials gefunden ✓',
        '',
        'HTTP: Keine unverschlüsselten Endpunkte ✓',
        '',
        'DEBUG: Keine offensichtlichen Debug-Flags ✓',
      ].join('\n'),
    );
  });

  it('a match in upper case is found', async () => {
    const upper = project({ 'legacy.py': 'URL = "HTTP://LEGACY.EXAMPLE"\n' });
    expect(sectionHeads(await audit(upper, 'http'))).toEqual(['HTTP: Unsichere HTTP URLs gefunden:']);
  });

  it('path is required', async () => {
    expect(await runTool('security_audit', { checks: 'all' })).toMatchObject({ output: 'Fehler: path is required', isError: true });
  });
});

describe('security_audit deps through npm audit', () => {
  it.each([
    ['a lock file without vulnerable packages', () => npmProject(['mvk-safe'], true), 'DEPS: Keine bekannten CVEs ✓', 0],
    ['no lock file', () => npmProject(['mvk-safe'], false), 'DEPS: npm audit konnte nicht ausgeführt werden', 0],
    [
      'an unreachable registry',
      async () => {
        const dir = await npmProject(['mvk-high'], true);
        writeFileSync(join(dir, '.npmrc'), 'registry=http://127.0.0.1:1/\n');
        return dir;
      },
      'DEPS: npm audit konnte nicht ausgeführt werden',
      0,
    ],
  ])('%s', async (_, make, line, k) => {
    const dir = await make();
    const output = await audit(dir, 'deps');
    expect(output).toBe(`Security Audit: ${k} Problem(e) gefunden\nPfad: ${dir}\n\n${line}`);
  });
});
