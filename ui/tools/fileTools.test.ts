// The four file tools through executeTool on the real back end (command
// host), in a temporary HOME.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { executeTool } from './toolExecutor';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});

const run = (name: string, input: Record<string, unknown>) => executeTool({ id: `call-${++n}`, name, input }, null);

describe('read_file', () => {
  it('answers a 60,000-character file cut to 50,000 characters with the note', async () => {
    const file = `${host.home}/big.txt`;
    writeFileSync(file, 'ä'.repeat(60_000));
    const result = await run('read_file', { path: file });
    expect(result).toEqual({ toolCallId: `call-${n}`, output: `${'ä'.repeat(50_000)}\n... (Output gekuerzt)`, isError: false });
  });

  it.each([
    [{}, 'Fehler: path is required'],
    [{ path: null }, 'Fehler: path is required'],
  ])('refuses %j', async (input, output) => {
    expect(await run('read_file', input)).toMatchObject({ output, isError: true });
  });

  it('passes the back end\'s text for a missing file', async () => {
    const file = `${host.home}/fehlt.txt`;
    expect((await run('read_file', { path: file })).output).toBe(`Fehler: Datei existiert nicht: ${file}`);
  });
});

describe('write_file', () => {
  it('writes an empty file when content is absent, creating folders', async () => {
    const file = `${host.home}/neu/ordner/leer.txt`;
    const result = await run('write_file', { path: file });
    expect(result.output).toBe(`Datei geschrieben: ${file}`);
    expect(readFileSync(file, 'utf8')).toBe('');
  });

  it('sends the explorer refresh after writing', async () => {
    let refreshed = 0;
    const count = () => refreshed++;
    window.addEventListener('morvik:file-refresh', count);
    await run('write_file', { path: `${host.home}/r.txt`, content: 'x' });
    window.removeEventListener('morvik:file-refresh', count);
    expect(refreshed).toBe(1);
  });
});

describe('edit_file', () => {
  it('replaces only the first occurrence and keeps $&, $\' and $$ literally', async () => {
    const file = `${host.home}/edit.txt`;
    writeFileSync(file, 'alt und alt');
    const result = await run('edit_file', { path: file, old_string: 'alt', new_string: "$& $' $$ $1" });
    expect(result.output).toBe(`Datei bearbeitet: ${file}`);
    expect(readFileSync(file, 'utf8')).toBe("$& $' $$ $1 und alt");
  });

  it('deletes the first occurrence with an absent new text', async () => {
    const file = `${host.home}/del.txt`;
    writeFileSync(file, 'a-b-a');
    await run('edit_file', { path: file, old_string: 'a-', new_string: null });
    expect(readFileSync(file, 'utf8')).toBe('b-a');
  });

  it('writes nothing when the old text is missing', async () => {
    const file = `${host.home}/keep.txt`;
    writeFileSync(file, 'bleibt');
    const result = await run('edit_file', { path: file, old_string: 'fehlt', new_string: 'x' });
    expect(result).toMatchObject({ output: `Fehler: old_string nicht gefunden in: ${file}`, isError: true });
    expect(readFileSync(file, 'utf8')).toBe('bleibt');
  });

  it('needs path and old_string', async () => {
    expect((await run('edit_file', { path: `${host.home}/keep.txt` })).output).toBe('Fehler: path and old_string are required');
  });
});

describe('list_directory', () => {
  it('lists folders first, files with their size', async () => {
    const dir = `${host.home}/liste`;
    mkdirSync(`${dir}/zordner`, { recursive: true });
    writeFileSync(`${dir}/a.txt`, '123456789012');
    expect((await run('list_directory', { path: dir })).output).toBe('[DIR] zordner\n      a.txt (12 bytes)');
  });

  it('answers "(Leeres Verzeichnis)" for an empty folder', async () => {
    const dir = `${host.home}/leer`;
    mkdirSync(dir);
    expect(await run('list_directory', { path: dir })).toMatchObject({ output: '(Leeres Verzeichnis)', isError: false });
    expect(existsSync(dir)).toBe(true);
  });
});
