// analyze_log and file_watch through executeTool on the real back end
// (command host), on real files in a temporary HOME.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import type { CommandHost } from '../platform/testing/commandHost';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});

function logFile(lines: string[]): string {
  const file = join(mkdtempSync(join(host.home, 'log-')), 'app.log');
  writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

const LADDER_LOG = ['DEBUG d', 'INFO i', 'WARNING wa', 'WARN wb', 'ERROR e', 'CRITICAL c', 'fatal f'];

describe('analyze_log', () => {
  const header = (path: string, lines: number, found: number, k: number) =>
    [`Log-Analyse: ${path}`, `Zeilen analysiert: ${lines} | Fehler gefunden: ${found}`, '', `Top ${k} häufigste Fehler:`];

  it.each([
    ['no level: ERROR and CRITICAL', {}, ['1. [1x] ERROR e', '2. [1x] CRITICAL c']],
    ['warning counts WARNING, WARN, ERROR and CRITICAL', { level: 'warning' }, ['1. [1x] WARNING wa', '2. [1x] WARN wb', '3. [1x] ERROR e', '4. [1x] CRITICAL c']],
    ['debug counts the whole ladder', { level: 'debug' }, ['1. [1x] DEBUG d', '2. [1x] INFO i', '3. [1x] WARNING wa', '4. [1x] WARN wb', '5. [1x] ERROR e', '6. [1x] CRITICAL c']],
    ['a level off the ladder counts CRITICAL only', { level: 'fatal' }, ['1. [1x] CRITICAL c']],
    ['critical', { level: 'CRITICAL' }, ['1. [1x] CRITICAL c']],
  ])('%s', async (_name, extra, groups) => {
    const path = logFile(LADDER_LOG);
    const result = await runTool('analyze_log', { path, ...extra });
    expect(result.isError).toBe(false);
    expect(result.output).toBe([...header(path, 7, groups.length, groups.length), ...groups].join('\n'));
  });

  it('groups lines that differ in numbers and timestamps, sorts by count, keeps top and cuts at 120', async () => {
    const long = `ERROR ${'x'.repeat(200)}`;
    const path = logFile([
      '2026-12-17 07:01:02.123 ERROR Verbindung 17 abgebrochen',
      'ERROR einmal',
      '2026-12-17T08:09:10,5 ERROR Verbindung 4711 abgebrochen',
      '2026-12-17 09:00:00 ERROR Verbindung 3 abgebrochen',
      long,
      'info nichts',
    ]);
    const all = (await runTool('analyze_log', { path })).output.split('\n');
    expect(all.slice(1, 2)).toEqual(['Zeilen analysiert: 6 | Fehler gefunden: 5']);
    expect(all.slice(4)).toEqual([
      '1. [3x] <timestamp> ERROR Verbindung <n> abgebrochen',
      '2. [1x] ERROR einmal',
      `3. [1x] ${long.slice(0, 120)}`,
    ]);
    const top1 = (await runTool('analyze_log', { path, top: 1 })).output.split('\n');
    expect(top1.slice(3)).toEqual(['Top 1 häufigste Fehler:', '1. [3x] <timestamp> ERROR Verbindung <n> abgebrochen']);
  });

  it.each([
    ['absent: the last 1000', undefined, 1000, 1000],
    ['0: every line', 0, 1500, 1500],
    ['n: the last n', 10, 10, 10],
  ])('last_n %s', async (_name, lastN, lines, found) => {
    const path = logFile(Array.from({ length: 1500 }, (_, i) => `ERROR Zeile ${i}`));
    const input: Record<string, unknown> = { path };
    if (lastN !== undefined) input.last_n = lastN;
    const out = (await runTool('analyze_log', input)).output.split('\n');
    expect(out[1]).toBe(`Zeilen analysiert: ${lines} | Fehler gefunden: ${found}`);
    expect(out[4]).toBe(`1. [${found}x] ERROR Zeile <n>`);
  });

  it('filters by the plain, case-sensitive pattern before counting', async () => {
    const path = logFile(['ERROR db down', 'ERROR DB down', 'ERROR cache (db) miss', 'INFO db ok']);
    const out = (await runTool('analyze_log', { path, pattern: '(db)' })).output.split('\n');
    expect(out.slice(1)).toEqual(['Zeilen analysiert: 1 | Fehler gefunden: 1', '', 'Top 1 häufigste Fehler:', '1. [1x] ERROR cache (db) miss']);
  });

  it('says when there is no error, and fails with the read error', async () => {
    const path = logFile(['INFO alles gut', 'DEBUG auch']);
    expect((await runTool('analyze_log', { path })).output).toBe(
      [...header(path, 2, 0, 0), '(keine Fehler gefunden)'].join('\n'),
    );
    const missing = join(host.home, 'fehlt.log');
    expect(await runTool('analyze_log', { path: missing })).toMatchObject({
      output: `Fehler: Datei existiert nicht: ${missing}`,
      isError: true,
    });
  });
});

describe('file_watch', () => {
  afterEach(() => setClock(null));

  it('starts, checks, reports new, grown and deleted files, shows its status and stops', async () => {
    const clock = new ManualClock(Date.UTC(2026, 11, 17, 7, 30, 5));
    setClock(clock);
    const dir = mkdtempSync(join(host.home, 'watch-'));
    writeFileSync(join(dir, 'a.txt'), 'a');
    writeFileSync(join(dir, 'b.txt'), 'b');
    writeFileSync(join(dir, 'gone.txt'), 'g');
    const watch = (action: string, extra: Record<string, unknown> = {}) => runTool('file_watch', { path: dir, action, ...extra });

    expect((await watch('start', { pattern: '*.txt' })).output).toBe(
      [`File Watcher gestartet fuer: ${dir}`, 'Pattern: *.txt', '3 Dateien ueberwacht.', 'Nutze file_watch mit action "check" um Aenderungen abzufragen.'].join('\n'),
    );
    expect(JSON.parse(sessionStorage.getItem(`filewatcher_${dir}`)!)).toMatchObject({ started: clock.now(), pattern: '*.txt' });
    expect((await watch('check')).output).toBe('Keine Aenderungen seit letztem Check.');

    writeFileSync(join(dir, 'a.txt'), 'a gewachsen');
    writeFileSync(join(dir, 'neu.txt'), 'n');
    rmSync(join(dir, 'gone.txt'));
    expect((await watch('check')).output).toBe(['Aenderungen erkannt:', 'NEU (1): neu.txt', 'GEAENDERT (1): a.txt', 'GELOESCHT (1): gone.txt'].join('\n'));
    expect((await watch('check')).output).toBe('Keine Aenderungen seit letztem Check.');

    const started = new Date(clock.now()).toLocaleString('de-DE');
    expect(started).toMatch(/^17\.12\.2026, \d\d:30:05$/);
    expect((await watch('status')).output).toBe([`File Watcher aktiv seit: ${started}`, 'Pattern: *.txt', 'Ueberwachte Dateien: 3'].join('\n'));

    expect((await watch('stop')).output).toBe(`File Watcher gestoppt fuer: ${dir}`);
    expect((await watch('status')).output).toBe(`Kein File Watcher aktiv fuer: ${dir}`);
    expect((await watch('check')).output).toBe('Kein File Watcher aktiv. Starte zuerst mit action "start".');
  });

  it('keys the record by the path with slashes, defaults the pattern, and refuses an unknown action', async () => {
    const dir = mkdtempSync(join(host.home, 'watch-'));
    expect((await runTool('file_watch', { path: dir, action: 'start' })).output.split('\n')[1]).toBe('Pattern: *');
    expect((await runTool('file_watch', { path: dir.replace(/\//g, '\\'), action: 'check' })).output).toBe('Keine Aenderungen seit letztem Check.');
    expect(await runTool('file_watch', { path: dir, action: 'pause' })).toMatchObject({
      output: 'Fehler: Unbekannte File Watch Action: pause',
      isError: true,
    });
  });
});
