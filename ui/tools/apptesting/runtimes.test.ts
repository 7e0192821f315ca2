// Runtime lookup on the real back end (command host): fake interpreters (sh
// scripts) in folders that the candidate lists and the host's PATH point at,
// the runtime cache in a temporary HOME, the manual clock.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { runtimeCandidates } from './platformCommands';
import { detectRuntimes, findRuntime, getNode, getPython, resetRuntimeCache } from './runtimes';

const NOW = Date.UTC(2026, 11, 17, 9, 30, 0);
const NOW_ISO = '2026-12-17T09:30:00.000Z';
const RELATIVE_ENTRY = 'relbin';

let host: CommandHost;
let fakes: string;
let cacheFile: string;
let onPath: { a: string; b: string; rel: string };
let lines: string[];
const original = { ...runtimeCandidates };

beforeAll(async () => {
  fakes = mkdtempSync(join(tmpdir(), 'morvik-fake-runtimes-'));
  onPath = { a: join(fakes, 'path-a'), b: join(fakes, 'path-b'), rel: '' };
  // The PATH holds only these folders (the relative one first), so no real
  // interpreter of the machine is found.
  host = await startCommandHost({ env: { PATH: [RELATIVE_ENTRY, onPath.a, onPath.b].join(':') } });
  onPath.rel = join(host.home, RELATIVE_ENTRY);
  cacheFile = join(host.home, '.morvik', 'runtime-cache.json');
});
afterAll(async () => {
  await host.stop();
  rmSync(fakes, { recursive: true, force: true });
});
beforeEach(() => {
  setClock(new ManualClock(NOW));
  setSettingOverrides({ RUNTIME_CACHE_FILE: cacheFile });
  resetRuntimeCache();
  rmSync(cacheFile, { force: true });
  for (const dir of Object.values(onPath)) rmSync(dir, { recursive: true, force: true });
  runtimeCandidates.python = [];
  runtimeCandidates.node = [];
  lines = [];
  setTransport((cmd, args) => {
    if (cmd === 'execute_command') lines.push(String((args as { command: string }).command));
    return host.transport(cmd, args);
  });
});
afterEach(() => {
  setClock(null);
  resetSettingOverrides();
  Object.assign(runtimeCandidates, original);
  setTransport(host.transport);
});

/** A fake program at dir/name: prints its version, or fails without a word. */
function fake(dir: string, name: string, works = true): string {
  mkdirSync(dir, { recursive: true });
  const file = join(dir, name);
  writeFileSync(file, works ? '#!/bin/sh\necho "3.99.0 (fake)"\n' : '#!/bin/sh\nexit 1\n');
  chmodSync(file, 0o755);
  return file;
}

const readCache = (): unknown => JSON.parse(readFileSync(cacheFile, 'utf8'));
const writeCache = (text: string): void => {
  mkdirSync(join(host.home, '.morvik'), { recursive: true });
  writeFileSync(cacheFile, text);
};

describe('finding a runtime', () => {
  it('takes a cached path that still answers after one version call', async () => {
    const cached = fake(join(fakes, 'cached'), 'python3');
    runtimeCandidates.python = [fake(join(fakes, 'other'), 'python3')];
    writeCache(JSON.stringify({ python: cached, detected_at: '2026-01-01T00:00:00.000Z' }));
    expect(await getPython()).toBe(cached);
    expect(lines).toEqual([`'${cached}' --version`]);
  });

  it('drops a cached path whose program is gone, probes the next candidate and saves it', async () => {
    const gone = join(fakes, 'uninstalled', 'python3');
    const next = fake(join(fakes, 'next'), 'python3');
    runtimeCandidates.python = [next];
    writeCache(JSON.stringify({ python: gone, node: '/opt/node', detected_at: '2026-01-01T00:00:00.000Z' }, null, 2));
    expect(await getPython()).toBe(next);
    expect(lines).toEqual([`'${gone}' --version`, `'${next}' -c 'import sys; print(sys.version)'`]);
    expect(readCache()).toEqual({ node: '/opt/node', detected_at: NOW_ISO, python: next });
    expect(readFileSync(cacheFile, 'utf8')).toBe(JSON.stringify(readCache(), null, 2));
  });

  it('never accepts a candidate under WindowsApps or Anaconda', async () => {
    const good = fake(join(fakes, 'good'), 'python3');
    runtimeCandidates.python = [
      fake(join(fakes, 'WindowsApps'), 'python3'),
      fake(join(fakes, 'Anaconda3', 'bin'), 'python3'),
      `  ${good}\r\n`,
    ];
    expect(await getPython()).toBe(good);
    expect(lines).toEqual([`'${good}' -c 'import sys; print(sys.version)'`]);
  });

  it('searches the PATH in order: the absolute entries only, each hit probed until one works', async () => {
    fake(onPath.rel, 'python3');
    const broken = fake(onPath.a, 'python3', false);
    const working = fake(onPath.b, 'python3');
    fake(onPath.b, 'python');
    expect(await getPython()).toBe(working);
    const probes = lines.filter((l) => l.includes(' -c '));
    expect(probes).toEqual([broken, working].map((p) => `'${p}' -c 'import sys; print(sys.version)'`));
    expect(lines.join('\n')).not.toContain(RELATIVE_ENTRY);
  });

  it('falls back to the command names in order ("python3", "python", "py") and probes node with --version', async () => {
    const py = fake(onPath.b, 'py');
    const node = fake(onPath.a, 'node');
    expect(await detectRuntimes()).toEqual({ python: py, node });
    expect(lines.filter((l) => l.includes('--version'))).toEqual([`'${node}' --version`]);
    expect(readCache()).toEqual({ python: py, detected_at: NOW_ISO, node });
  });

  it('gives the bare names when nothing is found, and detectRuntimes leaves them out', async () => {
    expect(await getPython()).toBe('python');
    expect(await getNode()).toBe('node');
    expect(await detectRuntimes()).toEqual({});
    expect(existsSync(cacheFile)).toBe(false);
  });

  it('reads a broken cache file again at the next lookup', async () => {
    writeCache('{ "python": kaputt');
    expect(await getPython()).toBe('python');
    const later = fake(join(fakes, 'later'), 'python3');
    writeCache(JSON.stringify({ python: later }));
    lines.length = 0;
    expect(await getPython()).toBe(later);
    expect(lines).toEqual([`'${later}' --version`]);
  });

  it('quotes a candidate path with a blank and a quote, and holds the saved cache in memory', async () => {
    const odd = fake(join(fakes, "it's my python"), 'python3');
    runtimeCandidates.python = [odd];
    expect(await findRuntime('python', runtimeCandidates.python)).toBe(odd);
    expect(readCache()).toEqual({ python: odd, detected_at: NOW_ISO });
    // The file no longer matters: the cache read once is held.
    writeCache('kaputt');
    lines.length = 0;
    expect(await getPython()).toBe(odd);
    expect(lines).toEqual([`'${odd.replace(/'/g, `'\\''`)}' --version`]);
  });
});
