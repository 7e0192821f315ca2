// @vitest-environment node
// The MCP service against the real back end (the command host) with a
// scripted `claude` first on PATH, which keeps its servers in a file and logs
// every call's arguments and working folder.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { createMcpService, type McpService } from './mcpStore';

const FAKE = resolve(__dirname, 'test-support', 'fakeClaudeMcp.mjs');

let bin: string;
let host: CommandHost;
let service: McpService;
let logged: unknown[][];

beforeEach(async () => {
  bin = mkdtempSync(join(tmpdir(), 'morvik-mcp-bin-'));
  symlinkSync(FAKE, join(bin, 'claude'));
  // Started elsewhere than HOME: the calls must still run in the home folder.
  const elsewhere = join(bin, 'elsewhere');
  mkdirSync(elsewhere);
  host = await startCommandHost({ env: { PATH: `${bin}:/usr/bin:/bin` }, cwd: elsewhere });
  logged = [];
  service = createMcpService(undefined, undefined, (...parts) => logged.push(parts));
});

afterEach(async () => {
  await host.stop();
  rmSync(bin, { recursive: true, force: true });
});

const calls = (): Array<{ argv: string[]; cwd: string }> => {
  const file = join(host.home, 'fake-mcp-calls.jsonl');
  return existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : [];
};

describe('add: the arguments of each form, run in the home folder', () => {
  const cases: Array<[string, Parameters<McpService['add']>, string[]]> = [
    ['stdio with arguments', ['fs', 'stdio', { command: 'npx', args: ['-y', 'srv', '/data'] }], ['mcp', 'add', 'fs', '--transport', 'stdio', '--', 'npx', '-y', 'srv', '/data']],
    ['stdio with an empty argument', ['fs', 'stdio', { command: 'npx', args: ['a', '', 'b'] }], ['mcp', 'add', 'fs', '--transport', 'stdio', '--', 'npx', 'a', '', 'b']],
    ['SSE with an address', ['web', 'sse', { url: 'http://127.0.0.1:3001/sse' }], ['mcp', 'add', '--transport', 'sse', 'web', 'http://127.0.0.1:3001/sse']],
    ['SSE without an address', ['web', 'sse', { url: '' }], ['mcp', 'add', 'web']],
    ['stdio without a command', ['fs', 'stdio', { command: '' }], ['mcp', 'add', 'fs']],
  ];
  it.each(cases)('%s', async (_label, args, argv) => {
    await service.add(...args);
    expect(calls()).toEqual([{ argv, cwd: host.home }]);
  });

  it('the CLI decides: the name alone is refused and gives false with the console note', async () => {
    expect(await service.add('web', 'sse', {})).toBe(false);
    expect(logged).toEqual([['[MCP] add Fehler:', "error: missing required argument 'commandOrUrl'\n"]]);
  });

  it.each([
    ['a name', ['-x', 'stdio', { command: 'npx' }]],
    ['a name asking for help', ['--help', 'sse', { url: 'http://127.0.0.1/sse' }]],
    ['an address', ['web', 'sse', { url: '-x' }]],
  ] as Array<[string, Parameters<McpService['add']>]>)('%s beginning with "-" runs nothing', async (_label, args) => {
    expect(await service.add(...args)).toBe(false);
    expect(await service.remove('-x')).toBe(false);
    expect(calls()).toEqual([]);
    expect(logged.map((l) => l[0])).toEqual(['[MCP] add Fehler:', '[MCP] remove Fehler:']);
  });
});

describe('list', () => {
  const cases: Array<[string, string, unknown]> = [
    ['a JSON list', '[{"name":"fs","type":"stdio","command":"npx","args":["-y",3]},{"name":"web","type":"sse","url":"http://h/sse"}]',
      [{ name: 'fs', type: 'stdio', command: 'npx', args: ['-y', '3'], status: 'connected' }, { name: 'web', type: 'sse', url: 'http://h/sse', status: 'connected' }]],
    ['JSON lines as the CLI prints them', '{"name":"fs","type":"stdio","state":"failed"}\n{"name":"web","type":"sse","displayUrl":"http://h/sse"}\n',
      [{ name: 'fs', type: 'stdio', status: 'connected' }, { name: 'web', type: 'sse', url: 'http://h/sse', status: 'connected' }]],
    ['one JSON line', '{"name":"fs","type":"stdio"}\n', [{ name: 'fs', type: 'stdio', status: 'connected' }]],
    ['empty output', '', []],
    ['no type gives stdio, numbers become text', '[{"name":7,"args":[1,2]}]', [{ name: '7', type: 'stdio', args: ['1', '2'], status: 'connected' }]],
    ['an object', '{"servers":[{"name":"fs"}]}', []],
  ];
  it.each(cases)('%s', async (_label, output, expected) => {
    writeFileSync(join(host.home, 'fake-mcp-list'), output);
    expect(await service.list()).toEqual(expected);
    expect(calls()).toEqual([{ argv: ['mcp', 'list', '--json'], cwd: host.home }]);
    expect(logged).toEqual([]);
  });

  it('output that is no JSON goes to the console and gives the empty list', async () => {
    writeFileSync(join(host.home, 'fake-mcp-list'), 'Keine Server\n');
    expect(await service.list()).toEqual([]);
    expect(logged[0][0]).toBe('[MCP] list Fehler:');
  });
});

describe('failures never reject', () => {
  it('non-zero exits give [] or false with the standard error on the console', async () => {
    writeFileSync(join(host.home, 'fake-mcp-fail'), 'kaputt\n');
    expect(await service.list()).toEqual([]);
    expect(await service.add('fs', 'stdio', { command: 'npx' })).toBe(false);
    expect(await service.remove('fs')).toBe(false);
    expect(logged).toEqual([
      ['[MCP] list Fehler:', 'kaputt\n'],
      ['[MCP] add Fehler:', 'kaputt\n'],
      ['[MCP] remove Fehler:', 'kaputt\n'],
    ]);
  });

  it('a program that cannot be started gives [] and false', async () => {
    rmSync(join(bin, 'claude'));
    expect(await service.list()).toEqual([]);
    expect(await service.remove('fs')).toBe(false);
    expect(logged.map((l) => l[0])).toEqual(['[MCP] list Fehler:', '[MCP] remove Fehler:']);
  });
});

it('add, list and remove round trip through the CLI', async () => {
  expect(await service.add('fs', 'stdio', { command: 'npx', args: ['srv'] })).toBe(true);
  expect(await service.add('web', 'sse', { url: 'http://h/sse' })).toBe(true);
  expect((await service.list()).map((s) => [s.name, s.type, s.url])).toEqual([['fs', 'stdio', undefined], ['web', 'sse', 'http://h/sse']]);
  expect(await service.remove('fs')).toBe(true);
  expect(await service.remove('fs')).toBe(false);
  expect((await service.list()).map((s) => s.name)).toEqual(['web']);
});
