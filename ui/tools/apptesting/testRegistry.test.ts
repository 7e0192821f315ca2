// The test registry on the real back end (command host): the index and the
// script files in a temporary HOME, the manual clock. A home folder the
// platform cannot tell comes from a wrapper of the host's transport.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { debugLog } from '../../services/logger';
import { NO_HOME_ERROR, TestRegistry, type TestRegistryEntry } from './testRegistry';

const START = Date.UTC(2026, 11, 17, 10, 0, 0);
const iso = (ms: number): string => new Date(ms).toISOString();

let host: CommandHost;
let clock: ManualClock;
let homes = 0;
let home: string;
let writes: string[];
let homeUnknown: boolean;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock(START);
  setClock(clock);
  // Each case its own home: the platform's answer is taken from the wrapper.
  home = join(host.home, `home-${++homes}`);
  mkdirSync(home);
  writes = [];
  homeUnknown = false;
  setTransport((cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    if (cmd === 'plugin:path|resolve_directory' && a.directory === 'home')
      return homeUnknown ? Promise.reject('home folder unknown') : Promise.resolve(home);
    if (cmd === 'write_file_content') writes.push(String(a.path));
    return host.transport(cmd, args);
  });
});
afterEach(() => {
  setClock(null);
  resetSettingOverrides();
  setTransport(host.transport);
  vi.restoreAllMocks();
});

const folderOf = (h: string): string => join(h, '.morvik', 'test-registry');
const indexOf = (h: string): string => join(folderOf(h), 'index.json');
const readIndex = (h = home): TestRegistryEntry[] => JSON.parse(readFileSync(indexOf(h), 'utf8'));
const writeIndex = (text: string): void => {
  mkdirSync(folderOf(home), { recursive: true });
  writeFileSync(indexOf(home), text);
};

/** A stored entry with the keys that matter to a case. */
function entry(id: string, extra: Partial<TestRegistryEntry> = {}): TestRegistryEntry {
  return {
    id,
    name: id,
    description: `Auto-generierter Test: ${id}`,
    category: 'unit',
    tech_stack: ['react'],
    test_type: 'template',
    script: `test('${id}', () => {});\n`,
    framework: 'jest',
    created_at: iso(START),
    updated_at: iso(START),
    usage_count: 1,
    success_rate: 100,
    tags: [],
    author: 'morvik-local',
    shared: false,
    ...extra,
  };
}

const ids = (list: TestRegistryEntry[]): string[] => list.map((e) => e.id);

describe('matching', () => {
  const INDEX = [
    entry('a-unit', { test_type: 'unit', usage_count: 2, success_rate: 50 }),
    entry('b-universal', { tech_stack: ['React'], test_type: 'universal', usage_count: 1, success_rate: 10 }),
    entry('c-e2e', { test_type: 'e2e', usage_count: 5, success_rate: 100 }),
    entry('d-unit', { test_type: 'unit', usage_count: 1, success_rate: 100 }),
    entry('e-none', { tech_stack: [], test_type: 'universal' }),
    entry('f-python', { tech_stack: ['Python'], test_type: 'unit' }),
  ];

  it.each([
    ['an entry for "React" against "react-dom"', ['react-dom'], undefined, ['b-universal', 'c-e2e', 'a-unit', 'd-unit']],
    ['a given technology inside the entry\'s ("RE" in "react")', ['RE'], undefined, ['b-universal', 'c-e2e', 'a-unit', 'd-unit']],
    ['a type filter lets "universal" through, first; ties keep index order', ['react'], 'unit', ['b-universal', 'a-unit', 'd-unit']],
    ['no technologies asked for never match', [], undefined, []],
    ['no technology in common', ['go'], 'unit', []],
  ])('%s', async (_name, techs, type, expected) => {
    writeIndex(JSON.stringify(INDEX, null, 2));
    expect(ids(await new TestRegistry().findMatchingTests(techs, type))).toEqual(expected);
  });
});

describe('saving', () => {
  it.each([
    ['playwright', 'spec.ts'],
    ['jest', 'test.ts'],
    ['vitest', 'test.ts'],
  ])('writes a %s script to scripts/{id}.%s and the index as two-space JSON', async (framework, ext) => {
    const info = vi.spyOn(debugLog, 'info');
    const registry = new TestRegistry();
    const e = entry('test-1', { framework, name: 'Warenkorb' });
    await registry.saveTest(e);
    expect(readFileSync(join(folderOf(home), 'scripts', `test-1.${ext}`), 'utf8')).toBe(e.script);
    expect(readdirSync(join(folderOf(home), 'scripts'))).toEqual([`test-1.${ext}`]);
    expect(readFileSync(indexOf(home), 'utf8')).toBe(JSON.stringify([e], null, 2));
    expect(info).toHaveBeenCalledWith('test-registry', 'Test gespeichert: Warenkorb (test-1)');
  });

  it('replaces an entry in place with a new updated_at, appends a new one unchanged, keeps unknown keys', async () => {
    const registry = new TestRegistry();
    const withServer = { ...entry('x'), server_id: 'srv-7' };
    writeIndex(JSON.stringify([withServer, entry('y')], null, 2));
    clock.time = START + 5000;
    await registry.saveTest(entry('x', { name: 'x neu' }));
    await registry.saveTest(entry('z'));
    const index = readIndex();
    expect(ids(index)).toEqual(['x', 'y', 'z']);
    expect(index[0]).toEqual({ ...entry('x', { name: 'x neu' }), updated_at: iso(START + 5000) });
    expect(index[2]).toEqual(entry('z'));
    expect(await registry.getLocalTests()).toEqual(index);

    // An entry read from the index goes back with its unknown keys, in their place.
    writeIndex(JSON.stringify([withServer], null, 2));
    await registry.saveTest(entry('w'));
    expect(readFileSync(indexOf(home), 'utf8')).toBe(JSON.stringify([withServer, entry('w')], null, 2));
  });

  it('runs two saves started together one after another, so both are kept', async () => {
    const registry = new TestRegistry();
    await Promise.all([registry.saveTest(entry('erster')), registry.saveTest(entry('zweiter'))]);
    expect(ids(readIndex())).toEqual(['erster', 'zweiter']);
  });

  it.each([
    ['not JSON', '[{ "id": "alt", '],
    ['no list', '{ "id": "alt" }'],
  ])('leaves an index that is %s byte-identical and refuses the save', async (_name, text) => {
    writeIndex(text);
    const registry = new TestRegistry();
    expect(await registry.getLocalTests()).toEqual([]);
    expect(await registry.findMatchingTests(['react'])).toEqual([]);
    await expect(registry.saveTest(entry('neu'))).rejects.toThrow(`Test-Registry ${folderOf(home)}/index.json ist beschaedigt`);
    expect(readFileSync(indexOf(home), 'utf8')).toBe(text);
    expect(writes).toEqual([]);
  });

  it.each(['../x', 'a/b', 'x y', ''])('refuses the id %j and writes nothing', async (id) => {
    const registry = new TestRegistry();
    await expect(registry.saveTest(entry(id))).rejects.toThrow(`Ungueltige Test-ID: ${id}`);
    expect(writes).toEqual([]);
    expect(existsSync(indexOf(home))).toBe(false);
  });

  it('rejects with the back end\'s text when a write fails', async () => {
    writeFileSync(join(home, '.morvik'), 'eine Datei, kein Ordner');
    // The back end's own text (a string), not a message of the registry.
    await expect(new TestRegistry().saveTest(entry('t'))).rejects.toEqual(expect.stringMatching(/\(os error \d+\)/));
  });
});

describe('the folder', () => {
  it('is ~/.morvik/test-registry, computed once', async () => {
    const registry = new TestRegistry();
    expect(await registry.getRegistryPath()).toBe(`${home}/.morvik/test-registry`);
    homeUnknown = true;
    expect(await registry.getRegistryPath()).toBe(`${home}/.morvik/test-registry`);
  });

  it('takes FALLBACK_HOME_DIR when the platform cannot tell the home folder', async () => {
    homeUnknown = true;
    const fallback = join(host.home, 'ersatz-home');
    setSettingOverrides({ FALLBACK_HOME_DIR: `${fallback}/` });
    const registry = new TestRegistry();
    expect(await registry.getRegistryPath()).toBe(`${fallback}/.morvik/test-registry`);
    await registry.saveTest(entry('t'));
    expect(ids(readIndex(fallback))).toEqual(['t']);
  });

  it('fails every operation without a home folder and without FALLBACK_HOME_DIR, writing nothing', async () => {
    homeUnknown = true;
    setSettingOverrides({ FALLBACK_HOME_DIR: '' });
    const registry = new TestRegistry();
    await expect(registry.getRegistryPath()).rejects.toThrow(NO_HOME_ERROR);
    await expect(registry.getLocalTests()).rejects.toThrow(NO_HOME_ERROR);
    await expect(registry.findMatchingTests(['react'])).rejects.toThrow(NO_HOME_ERROR);
    await expect(registry.saveTest(entry('t'))).rejects.toThrow(NO_HOME_ERROR);
    expect(writes).toEqual([]);
  });
});

describe('createTestFromOutput', () => {
  it('fills the defaults and makes an id from the time and four random characters', () => {
    const made = new TestRegistry().createTestFromOutput('Login', "test('login', () => {});");
    expect(made).toEqual({
      id: expect.stringMatching(new RegExp(`^test-${START.toString(36)}-[0-9a-z]{4}$`)),
      name: 'Login',
      description: 'Auto-generierter Test: Login',
      category: 'unit',
      tech_stack: [],
      test_type: 'template',
      script: "test('login', () => {});",
      framework: 'jest',
      created_at: iso(START),
      updated_at: iso(START),
      usage_count: 1,
      success_rate: 100,
      tags: [],
      author: 'morvik-local',
      shared: false,
    });
    expect(Object.keys(made)).toEqual(Object.keys(entry('x')));
  });

  it('takes the options given', () => {
    const made = new TestRegistry().createTestFromOutput('E2E', 's', {
      category: 'browser',
      techStack: ['react', 'vite'],
      testType: 'universal',
      framework: 'playwright',
      tags: ['smoke'],
    });
    expect(made).toMatchObject({ category: 'browser', tech_stack: ['react', 'vite'], test_type: 'universal', framework: 'playwright', tags: ['smoke'] });
  });
});
