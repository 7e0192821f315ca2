import { describe, expect, it } from 'vitest';
import { getCliToolPreview, normalizeCliEvent, StreamJsonParser } from './claudeStreamJson';
import cliToolResultLine from './test-support/cliToolResultLine.jsonl?raw';

const assistant = (content: unknown[]) => ({ type: 'assistant', message: { type: 'message', role: 'assistant', content } });

describe('StreamJsonParser', () => {
  it('joins lines split across chunks and skips what is not an event object', () => {
    const p = new StreamJsonParser();
    expect(p.feed('{"type":"sys')).toEqual([]);
    const events = p.feed(
      'tem","subtype":"init"}\n\n   \n{kein json}\n5\n"text"\nnull\n[1]\n{"type":3}\n{"a":1}\n  {"type":"result","result":"x"}  \n{"type":"ha',
    );
    expect(events).toEqual([
      { type: 'system', subtype: 'init' },
      { type: 'result', result: 'x' },
    ]);
    // The unfinished last piece waits for its line end.
    expect(p.feed('lb"}')).toEqual([]);
    expect(p.feed('\n')).toEqual([{ type: 'halb' }]);
    p.feed('{"type":"verworfen"');
    p.reset();
    expect(p.feed('\n{"type":"neu"}\n')).toEqual([{ type: 'neu' }]);
  });

  it('splits one assistant line into its text and tool_use blocks, in block order', () => {
    const line = assistant([
      { type: 'text', text: 'Ich schaue nach.' },
      { type: 'thinking', thinking: 'wird verworfen' },
      { type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/p/a.ts' } },
      { type: 'tool_use', id: 't2', name: 'Bash', input: { command: 'ls' } },
    ]);
    expect(new StreamJsonParser().feed(`${JSON.stringify(line)}\n`)).toEqual([
      { type: 'assistant', message: { type: 'text', text: 'Ich schaue nach.' } },
      { type: 'assistant', message: { type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/p/a.ts' } } },
      { type: 'assistant', message: { type: 'tool_use', id: 't2', name: 'Bash', input: { command: 'ls' } } },
    ]);
  });

  it('turns tool results into text events, with and without the message type', () => {
    const blocks = [
      { type: 'tool_result', tool_use_id: 't1', content: [{ type: 'text', text: 'a' }], is_error: true },
      { type: 'tool_result', tool_use_id: 't2', content: 'klartext' },
      { type: 'text', text: 'kein Ergebnis' },
    ];
    const expected = [
      { type: 'user', message: { type: 'tool_result', tool_use_id: 't1', content: '[{"type":"text","text":"a"}]', is_error: true } },
      { type: 'user', message: { type: 'tool_result', tool_use_id: 't2', content: 'klartext', is_error: false } },
    ];
    for (const message of [{ type: 'message', role: 'user', content: blocks }, { role: 'user', content: blocks }]) {
      expect(normalizeCliEvent({ type: 'user', message })).toEqual(expected);
    }
  });

  it("reads the pinned CLI's own tool-result line", () => {
    expect(new StreamJsonParser().feed(cliToolResultLine)).toEqual([
      {
        type: 'user',
        message: { type: 'tool_result', tool_use_id: 'toolu_01', content: '1\tInhalt der Notiz: Apfelbaum\n2\t', is_error: false },
      },
    ]);
  });

  it('passes other lines and the already-split form on unchanged', () => {
    const lines = [
      { type: 'system', subtype: 'init', session_id: 's' },
      { type: 'assistant', message: { type: 'text', text: 'schon zerlegt' } },
      { type: 'user', message: { type: 'tool_result', tool_use_id: 't', content: 'x', is_error: false } },
      { type: 'user', message: { role: 'user', content: 'die Eingabe als Text' } },
      { type: 'assistant', message: { type: 'message' } },
    ];
    for (const line of lines) expect(normalizeCliEvent(line)).toEqual([line]);
  });
});

describe('getCliToolPreview', () => {
  const rows: Array<[string, unknown, string]> = [
    ['Read', { file_path: '/home/a/projekt/src/main.ts' }, 'main.ts'],
    ['Edit', { file_path: 'C:\\work\\app\\index.html' }, 'index.html'],
    ['Write', { file_path: 'notiz.md' }, 'notiz.md'],
    ['Write', {}, ''],
    ['Read', undefined, ''],
    ['Bash', { command: 'x'.repeat(70) }, 'x'.repeat(60)],
    ['Glob', { pattern: '**/*.ts' }, '**/*.ts'],
    ['Grep', { pattern: 'TODO' }, 'TODO'],
    ['WebFetch', { url: `https://example.org/${'a'.repeat(60)}` }, `https://example.org/${'a'.repeat(30)}`],
    ['WebSearch', { query: 'q'.repeat(80) }, 'q'.repeat(50)],
    ['TodoWrite', { todos: [] }, 'Aufgabenliste aktualisieren'],
    ['mcp__morvik__hub_send', { text: 'hallo' }, 'mcp__morvik__hub_send'],
  ];
  it.each(rows)('%s %j -> %s', (name, input, preview) => {
    expect(getCliToolPreview(name, input)).toBe(preview);
  });
});
