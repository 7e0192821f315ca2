// Reading the JSON of an answer: whole text, fenced block, brace scan, nothing.
import { describe, expect, it } from 'vitest';
import { extractJSON } from './extractJSON';

describe('extractJSON', () => {
  it.each([
    ['the whole text', '{"a": 1}', { a: 1 }],
    ['a whole text that is a number', '0', 0],
    ['a whole text that is a list', ' [1, 2] ', [1, 2]],
    ['a fenced block tagged json', 'Plan:\n```json\n{"a": [1]}\n```\nfertig', { a: [1] }],
    ['a fenced block without a tag', 'Plan:\n```\n  {"b": true}  \n```', { b: true }],
    ['only the first fenced block', '```\n{"x": 1}\n```\n```json\n{"y": 2}\n```', { x: 1 }],
    ['a list in a fenced block', '```json\n[{"t": 1}]\n```', [{ t: 1 }]],
    ['an unfenced object in prose', 'Ergebnis: {"all_passed": true} Ende', { all_passed: true }],
    ['braces after an unparseable pair', 'erst {kein json} dann {"ok": 1}', { ok: 1 }],
    ['an unparseable fenced block, then an object', '```json\n{kaputt}\n```\n{"ok": 2}', { ok: 2 }],
    ['nested objects as one', 'x {"a": {"b": {}}} y', { a: { b: {} } }],
    // A brace inside a string counts like any other: it closes the pair early and sends the scan below zero.
    ['a closing brace inside a string', 'v {"s": "}"} {"ok": 3}', null],
    ['a closing brace first', 'zu } {"a": 1}', null],
    ['nothing', 'Alle Tests bestanden.', null],
    ['an empty text', '', null],
  ])('%s', (_name, text, expected) => {
    expect(extractJSON(text)).toEqual(expected);
  });
});
