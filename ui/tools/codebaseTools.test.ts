// codebase_index, codebase_query and codebase_map through executeTool on the
// real back end (command host), with fixture projects in a temporary HOME.
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import type { CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => setClock(new ManualClock(Date.UTC(2026, 11, 17, 6, 15, 0))));
afterEach(() => setClock(null));

const GRAPH = '.morvik-graph.json';
const NO_ROOT = 'Fehler: Kein Projektpfad (path) angegeben und kein aktives Projekt gesetzt';
const LOCAL_ONLY = 'Codebase-Wissensgraph unterstuetzt aktuell nur LOKALE Projekte (Remote folgt).';

function project(files: Record<string, string>): string {
  const dir = mkdtempSync(join(host.home, 'proj-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

const local = (path: string): ProjectConfig => ({ id: 'p1', name: 'Lokal', location: { type: 'local', path }, knowledge_generated: false });
const remote = (path: string): ProjectConfig => ({
  id: 'p2',
  name: 'Fern',
  location: { type: 'remote', server_id: 'srv-1', path },
  knowledge_generated: false,
});

const indexed = (n: number, root: string) =>
  `Codebase indexiert: ${n} Code-Dateien in ${root} (als .morvik-graph.json gespeichert). Nutze jetzt codebase_map fuer die Uebersicht oder codebase_query zum gezielten Suchen - statt alle Dateien zu lesen.`;

describe('the project root', () => {
  // Three projects with one, two and three files, so each answer names the one it indexed.
  let one: string;
  let two: string;
  let three: string;
  beforeEach(() => {
    one = project({ 'a.ts': '' });
    two = project({ 'a.ts': '', 'b.py': '' });
    three = project({ 'a.ts': '', 'b.py': '', 'c.rs': '' });
  });

  it.each<[string, (p: { one: string; two: string; three: string }) => [Record<string, unknown>, ProjectConfig | null], 'one' | 'two' | 'three' | null]>([
    ['path before the active project and cwd', (p) => [{ path: p.one, cwd: p.three }, local(p.two)], 'one'],
    ['the active local project before cwd', (p) => [{ cwd: p.three }, local(p.two)], 'two'],
    ['cwd when there is nothing else', (p) => [{ cwd: p.three }, null], 'three'],
    ['an empty path counts as none', (p) => [{ path: '', cwd: p.three }, null], 'three'],
    ['a path with backslashes', (p) => [{ path: p.one.replace(/\//g, '\\') }, null], 'one'],
    ['none at all', () => [{}, null], null],
  ])('%s', async (_case, given, expected) => {
    const paths = { one, two, three };
    const [input, active] = given(paths);
    const result = await runTool('codebase_index', input, active);
    if (expected === null) {
      expect(result).toMatchObject({ output: NO_ROOT, isError: true });
      return;
    }
    const root = paths[expected];
    expect(result).toMatchObject({ output: indexed({ one: 1, two: 2, three: 3 }[expected], root), isError: false });
    for (const dir of [one, two, three]) expect(existsSync(join(dir, GRAPH)), dir).toBe(dir === root);
  });
});

describe('a remote active project', () => {
  it.each(['codebase_index', 'codebase_query', 'codebase_map'])('%s refuses with and without a local path, building nothing', async (name) => {
    const dir = project({ 'a.ts': 'export const a = 1;' });
    for (const input of [{ query: 'a' }, { path: dir, query: 'a' }]) {
      const result = await runTool(name, input, remote('/srv/app'));
      expect(result).toMatchObject({ output: LOCAL_ONLY, isError: false });
    }
    expect(existsSync(join(dir, GRAPH))).toBe(false);
    expect(existsSync('/srv/app/.morvik-graph.json')).toBe(false);
  });
});

describe('query and map', () => {
  it('codebase_query needs a query and answers the graph\'s hits', async () => {
    const dir = project({ 'kasse.ts': '// Kasse des Ladens\nexport function bezahle() {}' });
    expect(await runTool('codebase_query', { path: dir })).toMatchObject({ output: 'Fehler: query is required', isError: true });
    expect(existsSync(join(dir, GRAPH))).toBe(false);
    const result = await runTool('codebase_query', { query: 'Bezahle' }, local(dir));
    expect(result.output).toBe(
      'Treffer fuer "Bezahle" (1):\n- kasse.ts [bezahle] - Kasse des Ladens\n\nLies gezielt nur diese Dateien statt alle durchzugehen (spart Tokens).',
    );
    expect(existsSync(join(dir, GRAPH))).toBe(true);
  });

  it('codebase_map without a path maps the active project\'s folder, building the graph on first use', async () => {
    const dir = project({ 'src/main.go': 'func main() {}', 'notiz.txt': 'kein Code' });
    const result = await runTool('codebase_map', {}, local(dir));
    expect(result).toMatchObject({ output: 'Codebase-Karte: 1 Code-Dateien (gebaut 2026-12-17T06:15)\n\nsrc/main.go :: main', isError: false });
  });
});
