// @vitest-environment node
// What the program keeps under ~/.morvik and its application data folder is
// the user's alone: checked on real files of a temporary HOME through the
// command host, at start (existing entries tightened) and for what its
// commands write there; what lies elsewhere keeps the usual modes.
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fs, invoke, setTransport } from './index';
import { startCommandHost, type CommandHost } from './testing/commandHost';

let host: CommandHost;
let home: string;
const DATA = '.local/share/com.morvik.desktop';
const mode = (path: string): number => statSync(join(home, path)).mode & 0o777;
const usual = (full: number): number => full & ~process.umask();

/** Entries made before the start, with their modes; folders end in "/". */
const BEFORE: Array<[string, number]> = [
  ['.morvik/', 0o755],
  ['.morvik/workspaces/', 0o755],
  ['.morvik/workspaces/w/', 0o755],
  ['.morvik/workspaces/w/chats/', 0o755],
  ['.morvik/workspaces/w/chats/current.json', 0o644],
  ['.morvik/tool-errors/', 0o755],
  ['.morvik/tool-errors/error_2026-01-01T00-00-00_monitor0.png', 0o644],
  ['.morvik/bridge-watcher.js', 0o755],
  [`${DATA}/`, 0o755],
  [`${DATA}/.morvik/`, 0o755],
  [`${DATA}/.morvik/scheduled-tasks.json`, 0o666],
  ['proj/', 0o755],
  ['proj/a.txt', 0o644],
  ['.local/share/other/', 0o755],
  ['.local/share/other/x.txt', 0o644],
];

beforeAll(async () => {
  home = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-private-')));
  for (const [path, m] of BEFORE) {
    const full = join(home, path);
    if (path.endsWith('/')) mkdirSync(full, { recursive: true });
    else {
      mkdirSync(dirname(full), { recursive: true });
      writeFileSync(full, '{}');
    }
    chmodSync(full, m);
  }
  // A link in the private folder to a file elsewhere: the file is not the program's.
  symlinkSync(join(home, 'proj/a.txt'), join(home, '.morvik/link-to-a'));
  host = await startCommandHost({ home });
  setTransport(host.transport);
  // The host takes its first call once its start is done.
  await invoke('read_directory', { path: join(home, 'proj') });
}, 60_000);
afterAll(async () => {
  setTransport(null);
  await host?.stop();
});

describe('at start', () => {
  it.each(BEFORE)('%s', (path, before) => {
    const outside = path.startsWith('proj/') || path.startsWith('.local/share/other');
    const folder = path.endsWith('/');
    const expected = outside ? before : folder ? 0o700 : before & 0o700;
    expect(mode(path).toString(8)).toBe(expected.toString(8));
  });

  it('leaves the target of a link alone', () => {
    expect(mode('proj/a.txt')).toBe(0o644);
  });
});

describe('writes', () => {
  it.each([
    ['write_file_content', '.morvik/neu/tief/x.json', true],
    ['write_file_content', `${DATA}/cache/tief/y.json`, true],
    ['write_file_content', 'proj/neu/tief/z.txt', false],
    ['plugin:fs write_text_file', '.morvik/plugin/text.json', true],
    ['plugin:fs write_text_file', 'proj/plugin/text.json', false],
  ])('%s of %s', async (how, path, private_) => {
    const full = join(home, path);
    if (how === 'write_file_content') await invoke('write_file_content', { path: full, content: '{}' });
    else {
      await fs.mkdir(dirname(full), { recursive: true });
      await fs.writeTextFile(full, '{}');
    }
    expect(mode(path).toString(8)).toBe((private_ ? 0o600 : usual(0o644) & 0o666).toString(8));
    const parent = path.split('/').slice(0, -1).join('/');
    expect(mode(parent).toString(8)).toBe((private_ ? 0o700 : usual(0o755)).toString(8));
  });

  it('a chat saved in a new workspace', async () => {
    await invoke('save_chat', { workspace: 'neu', messages: [] });
    expect(mode('.morvik/workspaces/neu/chats/current.json').toString(8)).toBe('600');
    expect(mode('.morvik/workspaces/neu').toString(8)).toBe('700');
    expect(mode('.morvik/workspaces/neu/chats').toString(8)).toBe('700');
  });
});
