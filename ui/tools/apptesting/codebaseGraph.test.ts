// The codebase graph on the real back end (command host): fixture projects in
// a temporary HOME, the manual clock, the index file in the project's root.
import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { debugLog } from '../../services/logger';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import type { DirectoryEntry } from '../../platform/commands';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { CodebaseGraphService, GRAPH_FILE, type CodebaseGraphFile, type CodebaseGraphIndex } from './codebaseGraph';

let host: CommandHost;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  setClock(new ManualClock(Date.UTC(2026, 11, 17, 6, 15, 0)));
});
afterEach(() => {
  setClock(null);
  setTransport(host.transport);
  vi.restoreAllMocks();
});

const BUILT_AT = '2026-12-17T06:15:00.000Z';

/** A project folder with the given files (relative paths, "/" separators). */
function tree(files: Record<string, string | Buffer>): string {
  const dir = mkdtempSync(join(host.home, 'proj-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

/** Counts the back-end calls from now on, by command name. */
function countCalls(): string[] {
  const calls: string[] = [];
  setTransport((cmd, args) => {
    calls.push(cmd);
    return host.transport(cmd, args);
  });
  return calls;
}

const byRel = (index: CodebaseGraphIndex) => Object.fromEntries(index.files.map((f) => [f.rel, f]));

describe('one project in several languages', () => {
  const SOURCES: Record<string, string> = {
    'src/app.ts': [
      '// Einstiegspunkt der Anwendung mit dem Router',
      "import { Router } from './router';",
      'import express from "express";',
      'export async function starteServer(port: number) {}',
      'export default class App {}',
      "export const VERSION = '1.0';",
    ].join('\n'),
    'src/router.ts': [
      '/** Routen für Warenkorb und Kasse */',
      'export interface Route { pfad: string }',
      'export function registriere(route: Route) {}',
      'function intern() {}',
    ].join('\n'),
    'backend/server.py': [
      '# Webserver fuer die Bestellungen',
      'from flask import Flask',
      'import os',
      'class Bestellung:',
      '    def speichern(self):',
      '        pass',
      'def starte_server():',
      '    pass',
    ].join('\n'),
    'engine/lib.rs': [
      '// Kern der Preisberechnung',
      'use std::collections::HashMap;',
      'pub struct Preis {}',
      'pub enum Waehrung {}',
      'pub trait Rechner {}',
      'pub async fn berechne() {}',
    ].join('\n'),
    'cmd/main.go': ['package main', '// Startet den Dienst', 'type Dienst struct {}', 'func (d *Dienst) Starte() error { return nil }', 'func main() {}'].join('\n'),
    'Build/gen.ts': 'export const erzeugt = 1;\n',
    'd01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/ok.go': 'package tief\nfunc Tief() {}\n',
    'd01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/zutief.go': 'package tief\nfunc ZuTief() {}\n',
    'node_modules/lib/index.js': 'export function nieOben() {}\n',
    'src/node_modules/paket/index.ts': 'export function nieInSrc() {}\n',
    'a/b/c/node_modules/tief/x.ts': 'export function nieTief() {}\n',
    'engine/target/debug/build.rs': 'fn nie_target() {}\n',
    'dist/bundle.js': 'export function nieDist() {}\n',
    'vendor/lib.go': 'func NieVendor() {}\n',
    '.hidden/geheim.ts': 'export function nieVersteckt() {}\n',
    '.versteckt.ts': 'export function nieDatei() {}\n',
    '.gitignore': 'node_modules\n',
    '.env': 'TOKEN=x\n',
    'README.md': '# Shop\n',
  };
  let root: string;
  let index: CodebaseGraphIndex;
  let service: CodebaseGraphService;
  let info: ReturnType<typeof vi.spyOn>;

  beforeAll(async () => {
    root = tree({ ...SOURCES, 'kaputt.py': Buffer.from([0x23, 0x20, 0xff, 0xfe, 0x0a]) });
    symlinkSync('..', join(root, 'src', 'zurueck'));
    symlinkSync('..', join(root, 'src', 'schleife.ts'));
    setClock(new ManualClock(Date.UTC(2026, 11, 17, 6, 15, 0)));
    info = vi.spyOn(debugLog, 'info');
    service = new CodebaseGraphService();
    index = await service.build(root);
  });

  const file = (rel: string, fields: Omit<CodebaseGraphFile, 'rel' | 'size'>): CodebaseGraphFile => ({
    rel,
    lang: fields.lang,
    size: Buffer.byteLength(SOURCES[rel]),
    symbols: fields.symbols,
    imports: fields.imports,
    summary: fields.summary,
  });

  const EXPECTED_FILES = () => [
    file('backend/server.py', { lang: 'python', symbols: ['Bestellung', 'speichern', 'starte_server'], imports: ['flask', 'os'], summary: 'Webserver fuer die Bestellungen' }),
    file('Build/gen.ts', { lang: 'typescript', symbols: ['erzeugt'], imports: [], summary: 'gen.ts' }),
    file('cmd/main.go', { lang: 'go', symbols: ['Dienst', 'Starte', 'main'], imports: [], summary: 'Startet den Dienst' }),
    file('d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/ok.go', { lang: 'go', symbols: ['Tief'], imports: [], summary: 'ok.go' }),
    file('engine/lib.rs', { lang: 'rust', symbols: ['Preis', 'Waehrung', 'Rechner', 'berechne'], imports: ['std::collections::HashMap'], summary: 'Kern der Preisberechnung' }),
    file('src/app.ts', { lang: 'typescript', symbols: ['starteServer', 'App', 'VERSION'], imports: ['./router', 'express'], summary: 'Einstiegspunkt der Anwendung mit dem Router' }),
    file('src/router.ts', { lang: 'typescript', symbols: ['Route', 'registriere', 'intern'], imports: [], summary: '* Routen für Warenkorb und Kasse' }),
  ];

  it('indexes the source files in walk order and writes the index compactly into the root', () => {
    const expected = { root, builtAt: BUILT_AT, fileCount: 7, files: EXPECTED_FILES() };
    expect(index).toEqual(expected);
    expect(readFileSync(join(root, GRAPH_FILE), 'utf8')).toBe(JSON.stringify(expected));
    expect(info).toHaveBeenCalledWith('codebase-graph', `Indexiert: 7 Dateien in ${root}`);
  });

  it('answers a query with the hits, best first', async () => {
    expect(await service.query(root, 'Route')).toBe(
      [
        'Treffer fuer "Route" (2):',
        '- src/router.ts [Route] - * Routen für Warenkorb und Kasse',
        '- src/app.ts - Einstiegspunkt der Anwendung mit dem Router',
        '',
        'Lies gezielt nur diese Dateien statt alle durchzugehen (spart Tokens).',
      ].join('\n'),
    );
  });

  it('answers a query without hits with the graph it searched', async () => {
    expect(await service.query(root, 'Zahlung')).toBe('Kein Treffer fuer "Zahlung". (Graph: 7 Dateien, gebaut 2026-12-17T06:15)');
  });

  it('maps every file with its first names', async () => {
    expect(await service.map(root)).toBe(
      [
        'Codebase-Karte: 7 Code-Dateien (gebaut 2026-12-17T06:15)',
        '',
        'backend/server.py :: Bestellung, speichern, starte_server',
        'Build/gen.ts :: erzeugt',
        'cmd/main.go :: Dienst, Starte, main',
        'd01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/ok.go :: Tief',
        'engine/lib.rs :: Preis, Waehrung, Rechner, berechne',
        'src/app.ts :: starteServer, App, VERSION',
        'src/router.ts :: Route, registriere, intern',
      ].join('\n'),
    );
  });
});

describe('extraction', () => {
  const pythonDefs = ['def f0():', 'def f1():', 'def f0():', ...Array.from({ length: 68 }, (_, i) => `    def f${i + 2}(self):`)].join('\n');
  const manyImports = Array.from({ length: 45 }, (_, i) => `import m${i}`).join('\n');
  const lateImport = `${'const x = 1;\n'.repeat(199)}import spaet from 'spaet';\nimport gar from 'gar';\n`;
  // The cut falls inside the name of the second function: only its first four letters stay.
  const head = 'export function vorne() {}\n';
  const tail = 'export function abge';
  const filler = `// ${'x'.repeat(400 * 1024 - head.length - tail.length - 4)}\n`;
  const overLong = `${head}${filler}${tail}schnitten() {}\nexport function danach() {}\n`;

  // [case, file, content, symbols, imports]
  const CASES: Array<[string, string, string, string[], string[]]> = [
    ['an exported default class gives its name once', 'klasse.ts', 'export default class Laden extends Basis {}', ['Laden'], []],
    ['an async exported function', 'async.ts', 'export async function holeDaten() {}', ['holeDaten'], []],
    [
      'the other script declarations',
      'alles.tsx',
      'export let zaehler = 0;\nexport var alt = 1;\nexport interface Form {}\nexport type Id = string;\nexport enum Farbe { Rot }\n  async function lokal() {}\n\tclass Innen {}\nconst pfeil = () => 1;\n$function nein() {}',
      ['zaehler', 'alt', 'Form', 'Id', 'Farbe', 'lokal', 'Innen'],
      [],
    ],
    ['70 Python functions give the first 60 in order, a repeated name once', 'viele.py', pythonDefs, Array.from({ length: 60 }, (_, i) => `f${i}`), []],
    [
      'Rust functions, structs, enums and traits',
      'kern.rs',
      'pub async fn starte() {}\nstruct Punkt {}\npub enum Farbe {}\npub trait Zeichnen {}\nasync fn warte() {}\nuse a::b;\nuse std::io::Read;',
      ['starte', 'Punkt', 'Farbe', 'Zeichnen', 'warte'],
      ['a::b', 'std::io::Read'],
    ],
    ['a Go method with a receiver and a type struct', 'dienst.go', 'type Server struct {\n}\nfunc (s *Server) Start() error {\n}\ntype Handler interface {}\nimport "fmt"', ['Server', 'Start', 'Handler'], []],
    ['a language of the generic rule', 'kunde.rb', "require 'json'\nclass Kunde\n  def speichern\n  end\nend\nfunction_x = 1", ['Kunde', 'speichern'], []],
    [
      'script imports in single and double quotes and require',
      'importe.js',
      "import { a } from './a';\nimport \"./stil.css\";\nimport b from 'b';\nconst fs = require ( 'fs' );\nconst p = require(\"node:path\"); import c from 'c';",
      [],
      ['./a', './stil.css', 'b', 'fs', 'c', 'node:path'],
    ],
    ['Python imports', 'importe.py', 'from a.b import c\nimport x\nimport os, sys\n    from .nah import y\nimportiert = 1', [], ['a.b', 'x', 'os', '.nah']],
    ['at most 40 imports', 'voll.py', manyImports, [], Array.from({ length: 40 }, (_, i) => `m${i}`)],
    ['imports only from the first 200 lines', 'spaet.ts', lateImport, [], ['spaet']],
    ['a file over 409,600 characters is cut before extraction', 'lang.ts', overLong, ['vorne', 'abge'], []],
  ];

  let files: Record<string, CodebaseGraphFile>;
  beforeAll(async () => {
    const root = tree(Object.fromEntries(CASES.map(([, name, content]) => [name, content])));
    files = byRel(await new CodebaseGraphService().build(root));
  });

  it.each(CASES)('%s', (_label, name, _content, symbols, imports) => {
    expect(files[name].symbols).toEqual(symbols);
    expect(files[name].imports).toEqual(imports);
  });
});

describe('summaries', () => {
  // [case, file, content, summary]
  const CASES: Array<[string, string, string, string]> = [
    ['a block comment with two asterisks keeps one and a blank', 'block.ts', '/** Verwaltet die Warenkoerbe */\nexport {}', '* Verwaltet die Warenkoerbe'],
    ['a short first comment is skipped for the next', 'kurz.ts', '// Kurz:\nimport x from "x";\n// 12345678\n// Rechnet die Steuern aus', 'Rechnet die Steuern aus'],
    ['nine characters are enough', 'neun.py', '# 12345678\n# 123456789', '123456789'],
    ['no comment in the first 15 lines gives the file name', 'pkg/util/helfer.py', `${'x = 1\n'.repeat(15)}# Ein Kommentar zu spaet`, 'helfer.py'],
    ['a long comment is cut at 120 characters', 'lang.go', `// ${'abcdefghij'.repeat(13)}`, 'abcdefghij'.repeat(12)],
    ['a closing marker and the blanks around are removed', 'stern.c', '   *   Zeile im Kommentarblock */  ', 'Zeile im Kommentarblock'],
  ];

  let files: Record<string, CodebaseGraphFile>;
  beforeAll(async () => {
    const root = tree(Object.fromEntries(CASES.map(([, name, content]) => [name, content])));
    files = byRel(await new CodebaseGraphService().build(root));
  });

  it.each(CASES)('%s', (_label, name, _content, summary) => {
    expect(files[name].summary).toBe(summary);
  });
});

describe('scoring', () => {
  let root: string;
  const service = new CodebaseGraphService();
  beforeAll(async () => {
    root = tree({
      'a.ts': "// Holt Daten vom Server\nimport api from 'preis-api';",
      'b.ts': '// Listet jeden Preis auf',
      'c.ts': '// Berechnet den Preis\nexport const preisA = 1;\nexport const preisB = 2;',
      'd_preis.ts': '// Netto und Brutto\nexport const preisNetto = 1;\nexport const preisBrutto = 2;',
      'e.ts': '// Drei Namen\nexport const preisX = 1;\nexport const preisY = 2;\nexport const preisZ = 3;',
      'f_preis.ts': '// Nur der Pfad passt hier',
      'g.ts': `// Acht Namen\n${Array.from({ length: 8 }, (_, i) => `export const preis${i} = ${i};`).join('\n')}`,
      'h.ts': '// Ruft foo(bar) auf, sonst nichts',
      'i.ts': '/** Kommentar im Blockstil */',
    });
  });

  it('weighs symbol hits 3, the path 2, an import and the summary 1; ties keep the index order', async () => {
    expect(await service.query(root, 'PREIS')).toBe(
      [
        'Treffer fuer "PREIS" (7):',
        '- g.ts [preis0, preis1, preis2, preis3, preis4, preis5] - Acht Namen',
        '- e.ts [preisX, preisY, preisZ] - Drei Namen',
        '- d_preis.ts [preisNetto, preisBrutto] - Netto und Brutto',
        '- c.ts [preisA, preisB] - Berechnet den Preis',
        '- f_preis.ts - Nur der Pfad passt hier',
        '- a.ts - Holt Daten vom Server',
        '- b.ts - Listet jeden Preis auf',
        '',
        'Lies gezielt nur diese Dateien statt alle durchzugehen (spart Tokens).',
      ].join('\n'),
    );
  });

  it.each([
    ['o(b', '- h.ts - Ruft foo(bar) auf, sonst nichts'],
    ['*', '- i.ts - * Kommentar im Blockstil'],
    ['[', null],
    ['.*', null],
  ])('takes the query %j as plain text', async (query, line) => {
    const answer = await service.query(root, query);
    if (line) expect(answer.split('\n').slice(0, 2)).toEqual([`Treffer fuer "${query}" (1):`, line]);
    else expect(answer).toBe(`Kein Treffer fuer "${query}". (Graph: 9 Dateien, gebaut 2026-12-17T06:15)`);
  });

  it('maps 150 of 200 files and names the rest; a query lists 20', async () => {
    const big = tree(
      Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`m${String(i).padStart(3, '0')}.ts`, `export function modul${i}() {}`])),
    );
    const lines = (await service.map(big)).split('\n');
    expect(lines).toHaveLength(2 + 150 + 1);
    expect(lines.slice(0, 3)).toEqual(['Codebase-Karte: 200 Code-Dateien (gebaut 2026-12-17T06:15)', '', 'm000.ts :: modul0']);
    expect(lines[151]).toBe('m149.ts :: modul149');
    expect(lines[152]).toBe('... (+50 weitere Dateien)');
    const hits = (await service.query(big, 'modul')).split('\n');
    expect(hits[0]).toBe('Treffer fuer "modul" (20):');
    expect(hits.slice(1, 21)).toEqual(Array.from({ length: 20 }, (_, i) => `- m${String(i).padStart(3, '0')}.ts [modul${i}] - m${String(i).padStart(3, '0')}.ts`));
  });
});

describe('the index file', () => {
  const OLD: CodebaseGraphIndex = {
    root: '/anderswo',
    builtAt: '2019-03-04T05:06:07.000Z',
    fileCount: 1,
    files: [{ rel: 'alt/gespeichert.ts', lang: 'typescript', size: 10, symbols: ['Gespeichert'], imports: [], summary: 'Aus einem frueheren Lauf' }],
  };

  it('is used by a fresh service however old it is, without listing the project', async () => {
    const root = tree({ 'neu.ts': 'export class Gespeichert {}', [GRAPH_FILE]: JSON.stringify(OLD) });
    const calls = countCalls();
    const service = new CodebaseGraphService();
    expect(await service.query(root, 'gespeichert')).toBe(
      [
        'Treffer fuer "gespeichert" (1):',
        '- alt/gespeichert.ts [Gespeichert] - Aus einem frueheren Lauf',
        '',
        'Lies gezielt nur diese Dateien statt alle durchzugehen (spart Tokens).',
      ].join('\n'),
    );
    expect(await service.map(root)).toBe('Codebase-Karte: 1 Code-Dateien (gebaut 2019-03-04T05:06)\n\nalt/gespeichert.ts :: Gespeichert');
    expect(calls).toEqual(['read_file_content']);
  });

  it.each([
    ['not JSON', '{"root": "/x", "files": ['],
    ['without files', JSON.stringify({ ...OLD, files: undefined })],
    ['files not a list', JSON.stringify({ ...OLD, files: { rel: 'a.ts' } })],
    ['a file record without its lists', JSON.stringify({ ...OLD, files: [{ rel: 'alt/gespeichert.ts', summary: 'x' }] })],
    ['a file record with a number among its names', JSON.stringify({ ...OLD, files: [{ ...OLD.files[0], symbols: [7] }] })],
    ['without a build time', JSON.stringify({ ...OLD, builtAt: null })],
    ['a list', '[]'],
    ['null', 'null'],
  ])('counts as missing when %s: load answers null and a query builds anew', async (_case, content) => {
    const root = tree({ 'neu.ts': 'export class Gespeichert {}', [GRAPH_FILE]: content });
    const service = new CodebaseGraphService();
    expect(await service.load(root)).toBeNull();
    const answer = await service.query(root, 'gespeichert');
    expect(answer.split('\n')[1]).toBe('- neu.ts [Gespeichert] - neu.ts');
    expect(JSON.parse(readFileSync(join(root, GRAPH_FILE), 'utf8'))).toEqual({
      root,
      builtAt: BUILT_AT,
      fileCount: 1,
      files: [{ rel: 'neu.ts', lang: 'typescript', size: 27, symbols: ['Gespeichert'], imports: [], summary: 'neu.ts' }],
    });
  });

  it('a missing file makes ensure build; the index then stays in memory under the root text', async () => {
    const root = tree({ 'eins.py': 'def eins():\n    pass' });
    const service = new CodebaseGraphService();
    expect(await service.load(root)).toBeNull();
    const built = await service.ensure(root);
    expect(built.files.map((f) => f.rel)).toEqual(['eins.py']);
    writeFileSync(join(root, 'zwei.py'), 'def zwei(): pass');
    const calls = countCalls();
    expect(await service.ensure(root)).toBe(built);
    expect(calls).toEqual([]);
    expect((await service.build(root)).files.map((f) => f.rel)).toEqual(['eins.py', 'zwei.py']);
  });

  it('a failed write is only logged and the index still comes', async () => {
    const root = tree({ 'modul.ts': 'export function rechne() {}' });
    mkdirSync(join(root, GRAPH_FILE));
    const warn = vi.spyOn(debugLog, 'warn');
    const service = new CodebaseGraphService();
    const index = await service.build(root);
    expect(index.fileCount).toBe(1);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('codebase-graph', expect.stringMatching(/^Persist-Fehler: .+/));
    expect(await service.map(root)).toBe('Codebase-Karte: 1 Code-Dateien (gebaut 2026-12-17T06:15)\n\nmodul.ts :: rechne');
    // A later run finds no usable file and builds again.
    expect(await new CodebaseGraphService().load(root)).toBeNull();
  });
});

describe('walk', () => {
  it('enters no further folder once the list holds more than 5,000 files', async () => {
    const root = tree({ 'b/spaet.ts': '', 'wurzel.ts': '' });
    mkdirSync(join(root, 'a'));
    for (let i = 0; i <= 5000; i++) writeFileSync(join(root, 'a', `f${i}.ts`), '');
    const list: DirectoryEntry[] = [];
    await new CodebaseGraphService().walk(root, list);
    expect(list).toHaveLength(5002);
    expect(list.some((e) => e.name === 'spaet.ts')).toBe(false);
    expect(list[5001].name).toBe('wurzel.ts');
  });

  it('ends a folder it cannot list silently', async () => {
    const list: DirectoryEntry[] = [];
    await new CodebaseGraphService().walk(join(host.home, 'gibt-es-nicht'), list);
    expect(list).toEqual([]);
  });
});
