// code_search and code_rename through executeTool on the real back end
// (command host), with real grep over a fixture tree in a temporary HOME.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CommandHost } from '../platform/testing/commandHost';
import { FILE_REFRESH_EVENT } from '../services/panels/fileRefresh';
import { resetSnapshotStore, useSnapshotStore } from './snapshotStore';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => resetSnapshotStore());

function tree(files: Record<string, string>): string {
  const dir = mkdtempSync(join(host.home, 'src-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

const FIXTURE = {
  'a.ts': 'export class Foo {}\nconst x = Foo();\nlet FooBar = 1;\n',
  'b.py': 'from lib import Foo\ndef helper():\n    pass  # TODO: aufraeumen\n',
  'sub/c.ts': "import { Foo } from './a';\n// FIXME: langsam\nfunction Foo2() {}\n",
  'notes.txt': 'Foo in a text file\n',
};

describe('code_search', () => {
  let dir: string;
  beforeAll(() => {
    dir = tree(FIXTURE);
  });
  const lines = (output: string) => output.split('\n').slice(2).sort();

  it.each([
    ['definition', 'Foo', ['a.ts:1:export class Foo {}']],
    ['reference', 'Foo', ['a.ts:1:export class Foo {}', 'a.ts:2:const x = Foo();', 'b.py:1:from lib import Foo', "sub/c.ts:1:import { Foo } from './a';", 'notes.txt:1:Foo in a text file']],
    ['symbol', 'FooBar', ['a.ts:3:let FooBar = 1;']],
    ['import', 'Foo', ['b.py:1:from lib import Foo', "sub/c.ts:1:import { Foo } from './a';"]],
    ['todo', 'ganz egal', ['b.py:3:    pass  # TODO: aufraeumen', 'sub/c.ts:2:// FIXME: langsam']],
    ['regex', 'Foo[0-9]', ['sub/c.ts:3:function Foo2() {}']],
  ])('type %s for %s', async (type, query, expected) => {
    const result = await runTool('code_search', { path: dir, query, type });
    expect(result.isError).toBe(false);
    expect(result.output.split('\n')[0]).toBe(`${expected.length} Treffer (${type}):`);
    expect(lines(result.output)).toEqual(expected.map((l) => `${dir}/${l}`).sort());
  });

  it('limits to the file pattern, defaults to regex and says when nothing matches', async () => {
    const ts = await runTool('code_search', { path: dir, query: 'Foo', type: 'reference', file_pattern: '*.py' });
    expect(lines(ts.output)).toEqual([`${dir}/b.py:1:from lib import Foo`]);
    expect((await runTool('code_search', { path: dir, query: 'Fo+2' })).output).toBe(`1 Treffer (regex):\n\n${dir}/sub/c.ts:3:function Foo2() {}`);
    expect(await runTool('code_search', { path: dir, query: 'Nirgends', type: 'symbol' })).toMatchObject({
      output: 'Keine Treffer fuer "Nirgends" (symbol)',
      isError: false,
    });
    expect((await runTool('code_search', { path: join(dir, 'fehlt'), query: 'Foo' })).output).toBe('Keine Treffer fuer "Foo" (regex)');
  });

  it('keeps at most 100 lines', async () => {
    const many = tree({ 'big.txt': 'treffer\n'.repeat(250) });
    const out = (await runTool('code_search', { path: many, query: 'treffer' })).output;
    expect(out.split('\n')[0]).toBe('100 Treffer (regex):');
    expect(out.split('\n')).toHaveLength(102);
  });

  it('takes hostile queries as data: no option, no command, searched literally where the pattern allows', async () => {
    const secret = tree({ 'patterns.txt': 'geheim\n' });
    const target = tree({
      'x.txt': [`-f${secret}/patterns.txt`, 'it\'s "quoted"', 'a;b', 'tick `id` tock', 'geheim'].join('\n') + '\n',
    });
    const optionLike = await runTool('code_search', { path: target, query: `-f${secret}/patterns.txt` });
    expect(optionLike.output).toBe(`1 Treffer (regex):\n\n${target}/x.txt:1:-f${secret}/patterns.txt`);
    for (const [query, line] of [
      [`it's "quoted"`, 2],
      ['a;b', 3],
      ['`id`', 4],
    ] as const) {
      const out = (await runTool('code_search', { path: target, query, type: 'regex' })).output;
      expect(out, query).toBe(`1 Treffer (regex):\n\n${target}/x.txt:${line}:${FIXTURE_LINE(target, line)}`);
    }
    const marker = join(host.home, 'boese');
    for (const query of [`$(touch ${marker})`, `\`touch ${marker}\``, `x; touch ${marker}`, `'; touch ${marker}; '`]) {
      const result = await runTool('code_search', { path: target, query, type: 'symbol' });
      expect(result.isError, query).toBe(false);
    }
    expect(existsSync(marker)).toBe(false);
  });
});

function FIXTURE_LINE(dir: string, n: number): string {
  return readFileSync(join(dir, 'x.txt'), 'utf8').split('\n')[n - 1];
}

describe('code_rename', () => {
  it('renames whole words only, after a snapshot of every found file, and asks for a refresh', async () => {
    const dir = tree({
      'a.ts': 'const foo = 1;\nconst fooBar = foo + 2;\n',
      'b.js': 'foo(); my_foo(); foo.x\n',
      'c.md': 'foo in prose\n',
    });
    const refreshed: Event[] = [];
    window.addEventListener(FILE_REFRESH_EVENT, (e) => refreshed.push(e));
    const result = await runTool('code_rename', { path: dir, old_name: 'foo', new_name: 'renamed' });
    expect(result.isError).toBe(false);
    const out = result.output.split('\n');
    expect(out.slice(0, 4)).toEqual(['Symbol umbenannt: "foo" → "renamed"', 'Dateien geaendert: 2/2', '', 'Geaenderte Dateien:']);
    expect(out.slice(4, 6).sort()).toEqual([`${dir}/a.ts`, `${dir}/b.js`]);
    expect(out.slice(6)).toEqual(['', '(Snapshot erstellt - Rollback moeglich)']);
    expect(readFileSync(join(dir, 'a.ts'), 'utf8')).toBe('const renamed = 1;\nconst fooBar = renamed + 2;\n');
    expect(readFileSync(join(dir, 'b.js'), 'utf8')).toBe('renamed(); my_foo(); renamed.x\n');
    expect(readFileSync(join(dir, 'c.md'), 'utf8')).toBe('foo in prose\n');
    expect(refreshed).toHaveLength(1);

    const [snap] = useSnapshotStore.getState().snapshots;
    expect(snap.label).toBe('Vor Rename: foo → renamed');
    expect(snap.projectPath).toBe(dir);
    const before = Object.fromEntries(snap.files.map((f) => [f.path, f.content]));
    expect(before).toEqual({ [`${dir}/a.ts`]: 'const foo = 1;\nconst fooBar = foo + 2;\n', [`${dir}/b.js`]: 'foo(); my_foo(); foo.x\n' });
    const stored = readdirSync(join(host.home, '.morvik', 'snapshots', dir.replace(/[^A-Za-z0-9]/g, '_')));
    expect(stored).toEqual([`${snap.id}.json`]);
  });

  it('matches a name holding "." or "+" only where it stands literally', async () => {
    const dir = tree({ 'm.py': 'a.b = 1\naxb = 2\nc+d\ncxd\n' });
    expect((await runTool('code_rename', { path: dir, old_name: 'a.b', new_name: 'q' })).output.split('\n')[1]).toBe('Dateien geaendert: 1/1');
    expect((await runTool('code_rename', { path: dir, old_name: 'c+d', new_name: 'r$&' })).output.split('\n')[1]).toBe('Dateien geaendert: 1/1');
    expect(readFileSync(join(dir, 'm.py'), 'utf8')).toBe('q = 1\naxb = 2\nr$&\ncxd\n');
  });

  it('limits to the file pattern, keeps the default includes, and skips an unreadable file', async () => {
    const dir = tree({ 'a.ts': 'old\n', 'b.rs': 'old\n', 'c.txt': 'old\n' });
    // not UTF-8: read_file_content refuses it
    writeFileSync(join(dir, 'd.ts'), Buffer.from('old\n\xff\xfe\n', 'latin1'));
    const result = await runTool('code_rename', { path: dir, old_name: 'old', new_name: 'neu' });
    expect(result.isError).toBe(false);
    expect(result.output.split('\n')[1]).toBe('Dateien geaendert: 2/3');
    expect(readFileSync(join(dir, 'd.ts'), 'latin1')).toBe('old\n\xff\xfe\n');
    expect(readFileSync(join(dir, 'c.txt'), 'utf8')).toBe('old\n');
    const only = tree({ 'a.ts': 'old\n', 'c.txt': 'old\n' });
    expect((await runTool('code_rename', { path: only, old_name: 'old', new_name: 'neu', file_pattern: '*.txt' })).output.split('\n')[1]).toBe(
      'Dateien geaendert: 1/1',
    );
    expect(readFileSync(join(only, 'a.ts'), 'utf8')).toBe('old\n');
  });

  it('answers "nicht gefunden" as a success, without a snapshot', async () => {
    const dir = tree({ 'a.ts': 'fooBar\n' });
    expect(await runTool('code_rename', { path: dir, old_name: 'foo', new_name: 'x' })).toMatchObject({
      output: `Symbol "foo" nicht gefunden in ${dir}`,
      isError: false,
    });
    expect(useSnapshotStore.getState().snapshots).toEqual([]);
  });
});
