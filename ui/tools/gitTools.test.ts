// The six git tools through executeTool on the real back end (command host),
// with real git in a temporary HOME and a local bare repository as remote.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CommandHost } from '../platform/testing/commandHost';
import { git, runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});

/** A fresh repository with one commit of the given files. */
function repo(files: Record<string, string> = { 'a.txt': 'a\n' }): string {
  const dir = mkdtempSync(join(host.home, 'repo-'));
  git(host, dir, 'init', '-q');
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  git(host, dir, 'add', '.');
  git(host, dir, 'commit', '-q', '-m', 'erster Commit');
  return dir;
}

describe('git_status', () => {
  it('names a clean repository', async () => {
    const dir = repo();
    expect(await runTool('git_status', { path: dir })).toMatchObject({
      output: 'Branch: main\nKeine Aenderungen (working tree clean)',
      isError: false,
    });
  });

  it('names each state and shows an unknown one raw', async () => {
    const dir = repo({ 'a.txt': 'a\n', 'c.txt': 'c\n', 'd.txt': 'd\n' });
    writeFileSync(join(dir, 'a.txt'), 'geaendert\n');
    unlinkSync(join(dir, 'c.txt'));
    git(host, dir, 'mv', 'd.txt', 'e.txt');
    writeFileSync(join(dir, 'b.txt'), 'neu\n');
    writeFileSync(join(dir, 'g.txt'), 'neu\n');
    git(host, dir, 'add', 'b.txt', 'g.txt');
    writeFileSync(join(dir, 'g.txt'), 'neu und geaendert\n');
    writeFileSync(join(dir, 'f.txt'), 'frei\n');
    expect((await runTool('git_status', { path: dir })).output).toBe(
      [
        'Branch: main',
        'modified: a.txt',
        'added: b.txt',
        'deleted: c.txt',
        'renamed: d.txt -> e.txt',
        'AM: g.txt',
        'untracked: f.txt',
      ].join('\n'),
    );
  });

  it("fails with git's text in a folder that is no repository", async () => {
    const dir = mkdtempSync(join(host.home, 'kein-repo-'));
    expect(await runTool('git_status', { path: dir })).toEqual({
      toolCallId: expect.any(String),
      output: 'Fehler: fatal: not a git repository (or any of the parent directories): .git\n',
      isError: true,
    });
  });

  it('does not run in another folder when the path is missing', async () => {
    const result = await runTool('git_status', { path: join(host.home, 'gibt-es-nicht') });
    expect(result.isError).toBe(true);
    expect(result.output).toContain("can't cd to");
  });

  it('needs a path', async () => {
    expect((await runTool('git_status', {})).output).toBe('Fehler: path is required');
  });
});

describe('git_commit', () => {
  it('commits with a message made from the staged summary', async () => {
    const dir = repo();
    writeFileSync(join(dir, 'x.txt'), 'x\n');
    writeFileSync(join(dir, 'y.txt'), 'y\n');
    const result = await runTool('git_commit', { path: dir, files: 'x.txt  y.txt' });
    expect(result.isError).toBe(false);
    expect(result.output).toContain('2 files changed, 2 insertions(+)');
    expect(git(host, dir, 'log', '-1', '--format=%B').trim()).toBe('Auto-Commit: 2 files changed, 2 insertions(+)');
  });

  it('keeps every character of the message', async () => {
    const dir = repo();
    writeFileSync(join(dir, 'z.txt'), 'z\n');
    const message = 'Fix "quotes" it\'s $HOME `id` 100% $(touch boese)\nzweite Zeile';
    expect((await runTool('git_commit', { path: dir, message })).isError).toBe(false);
    expect(git(host, dir, 'log', '-1', '--format=%B').trim()).toBe(message);
    expect(existsSync(join(dir, 'boese'))).toBe(false);
  });

  it('stages everything without files, and reports a missing file from git add', async () => {
    const dir = repo();
    writeFileSync(join(dir, 'neu.txt'), 'n\n');
    expect((await runTool('git_commit', { path: dir, message: 'alles' })).isError).toBe(false);
    expect(git(host, dir, 'status', '--porcelain')).toBe('');
    expect(await runTool('git_commit', { path: dir, files: 'fehlt.txt', message: 'm' })).toMatchObject({
      output: "Fehler: git add fehlgeschlagen: fatal: pathspec 'fehlt.txt' did not match any files\n",
      isError: true,
    });
  });

  it('fails with git commit\'s text when nothing is staged', async () => {
    const dir = repo();
    const result = await runTool('git_commit', { path: dir, message: 'leer' });
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: git commit fehlgeschlagen: .*nothing to commit/s);
  });
});

describe('git_diff', () => {
  it('shows unstaged, staged, against a target and for one file', async () => {
    const dir = repo({ 'a.txt': 'a\n', 'b.txt': 'b\n' });
    expect((await runTool('git_diff', { path: dir })).output).toBe('(Keine Unterschiede)');
    writeFileSync(join(dir, 'a.txt'), 'a2\n');
    writeFileSync(join(dir, 'b.txt'), 'b2\n');
    git(host, dir, 'add', 'b.txt');

    const unstaged = (await runTool('git_diff', { path: dir })).output;
    expect(unstaged).toContain('+a2');
    expect(unstaged).not.toContain('+b2');
    const staged = (await runTool('git_diff', { path: dir, target: 'staged' })).output;
    expect(staged).toContain('+b2');
    expect(staged).not.toContain('+a2');
    const head = (await runTool('git_diff', { path: dir, target: 'HEAD' })).output;
    expect(head).toContain('+a2');
    expect(head).toContain('+b2');
    const one = (await runTool('git_diff', { path: dir, target: 'HEAD', file: 'b.txt' })).output;
    expect(one).toContain('+b2');
    expect(one).not.toContain('a.txt');
  });
});

describe('git_branch', () => {
  it('creates, lists, switches, merges and deletes', async () => {
    const dir = repo();
    const created = await runTool('git_branch', { path: dir, action: 'create', name: 'feature' });
    expect(created).toMatchObject({ output: "Switched to a new branch 'feature'\n", isError: false });
    writeFileSync(join(dir, 'f.txt'), 'f\n');
    git(host, dir, 'add', '.');
    git(host, dir, 'commit', '-q', '-m', 'Feature-Commit');

    const list = (await runTool('git_branch', { path: dir, action: 'list' })).output;
    const sha = git(host, dir, 'rev-parse', '--short', 'HEAD').trim();
    expect(list).toContain(`feature * ${sha} Feature-Commit`);
    expect(list).toMatch(/^main {3}\w+ erster Commit$/m);

    expect((await runTool('git_branch', { path: dir, action: 'switch', name: 'main' })).output).toBe(
      "Switched to branch 'main'\n",
    );
    expect((await runTool('git_branch', { path: dir, action: 'merge', name: 'feature' })).output).toContain('Fast-forward');
    expect((await runTool('git_branch', { path: dir, action: 'delete', name: 'feature' })).output).toMatch(
      /^Deleted branch feature \(was \w+\)\.\n$/,
    );
  });

  it.each([
    [{ action: 'create' }, 'Fehler: name is required'],
    [{ action: 'rename', name: 'x' }, 'Fehler: Unbekannte Branch-Action: rename'],
    [{ action: 'switch', name: 'gibtsnicht' }, "Fehler: fatal: invalid reference: gibtsnicht\n"],
  ])('refuses %j', async (input, output) => {
    expect(await runTool('git_branch', { path: repo(), ...input })).toMatchObject({ output, isError: true });
  });

  // A switch names a branch only: a file's name or "." must never restore files from the index.
  it.each(['notes.txt', '.', 'sub'])('switch to %j fails and keeps every change', async (name) => {
    const dir = repo({ 'notes.txt': 'alt\n', 'sub/x.txt': 'x\n' });
    writeFileSync(join(dir, 'notes.txt'), 'geaendert\n');
    writeFileSync(join(dir, 'sub/x.txt'), 'auch geaendert\n');
    const out = await runTool('git_branch', { path: dir, action: 'switch', name });
    expect(out).toMatchObject({ output: `Fehler: fatal: invalid reference: ${name}\n`, isError: true });
    expect(readFileSync(join(dir, 'notes.txt'), 'utf8')).toBe('geaendert\n');
    expect(readFileSync(join(dir, 'sub/x.txt'), 'utf8')).toBe('auch geaendert\n');
  });

  it('switches to a branch whose name is also a file, and leaves the file alone', async () => {
    const dir = repo({ 'notes.txt': 'alt\n' });
    git(host, dir, 'branch', 'notes.txt');
    writeFileSync(join(dir, 'notes.txt'), 'geaendert\n');
    expect(await runTool('git_branch', { path: dir, action: 'switch', name: 'notes.txt' })).toMatchObject({
      isError: false,
    });
    expect(git(host, dir, 'branch', '--show-current').trim()).toBe('notes.txt');
    expect(readFileSync(join(dir, 'notes.txt'), 'utf8')).toBe('geaendert\n');
  });
});

describe('git_log', () => {
  it('shows as many commits as asked, the default for a count that is no number, and "(Keine Commits)"', async () => {
    const dir = repo();
    git(host, dir, 'commit', '-q', '--allow-empty', '-m', 'zweiter Commit');
    expect((await runTool('git_log', { path: dir, count: 1 })).output).toMatch(/^\w+ \(HEAD -> main\) zweiter Commit\n$/);
    expect((await runTool('git_log', { path: dir, count: 'viele' })).output.trim().split('\n')).toHaveLength(2);
    expect((await runTool('git_log', { path: dir, count: 5, branch: 'main' })).output).toContain('erster Commit');

    const empty = mkdtempSync(join(host.home, 'leer-'));
    git(host, empty, 'init', '-q');
    expect(await runTool('git_log', { path: empty })).toMatchObject({ output: '(Keine Commits)', isError: false });
  });
});

describe('git_push', () => {
  function withRemote(): { dir: string; remote: string } {
    const dir = repo();
    const remote = join(host.home, `remote-${readdirSync(host.home).length}.git`);
    git(host, host.home, 'init', '-q', '--bare', remote);
    git(host, dir, 'remote', 'add', 'origin', remote);
    return { dir, remote };
  }

  it('pushes a branch to the bare remote', async () => {
    const { dir, remote } = withRemote();
    const result = await runTool('git_push', { path: dir, branch: 'main' });
    expect(result.isError).toBe(false);
    expect(result.output).toContain('* [new branch]      main -> main');
    expect(git(host, remote, 'log', '--format=%s', 'main').trim()).toBe('erster Commit');
  });

  it('pushes HEAD with -u when set_upstream is "true" and no branch is given', async () => {
    const { dir } = withRemote();
    const result = await runTool('git_push', { path: dir, set_upstream: 'true' });
    expect(result.output).toContain("branch 'main' set up to track 'origin/main'");
    expect(git(host, dir, 'rev-parse', '--abbrev-ref', 'main@{upstream}').trim()).toBe('origin/main');
  });

  it('fails with git\'s text for an unknown remote', async () => {
    const dir = repo();
    const result = await runTool('git_push', { path: dir, remote: 'nirgends', branch: 'main' });
    expect(result.isError).toBe(true);
    expect(result.output).toContain("fatal: 'nirgends' does not appear to be a git repository");
  });
});

describe('values that git could read as options', () => {
  const marker = () => join(host.home, 'geschrieben');
  const program = () => `touch ${marker()}`;

  it.each([
    ['git_diff', 'target', () => ({ target: `--output=${marker()}` }), 'Fehler: Diff-Ziel darf nicht mit "-" beginnen: --output='],
    ['git_log', 'branch', () => ({ branch: `--output=${marker()}` }), 'Fehler: Branch-Name darf nicht mit "-" beginnen: --output='],
    ['git_push', 'remote', () => ({ remote: `--receive-pack=${program()}` }), 'Fehler: Remote-Name darf nicht mit "-" beginnen: --receive-pack='],
    ['git_push', 'branch', () => ({ branch: `--exec=${program()}` }), 'Fehler: Branch-Name darf nicht mit "-" beginnen: --exec='],
    ['git_branch', 'create name', () => ({ action: 'create', name: '--orphan' }), 'Fehler: Branch-Name darf nicht mit "-" beginnen: --orphan'],
    ['git_branch', 'merge name', () => ({ action: 'merge', name: `--upload-pack=${program()}` }), 'Fehler: Branch-Name darf nicht mit "-" beginnen: --upload'],
  ])('%s refuses a %s beginning with "-"', async (tool, _what, input, start) => {
    const dir = repo();
    const result = await runTool(tool, { path: dir, ...input() });
    expect(result.isError).toBe(true);
    expect(result.output.startsWith(start)).toBe(true);
    expect(existsSync(marker())).toBe(false);
  });

  it('takes files beginning with "-" as paths', async () => {
    const dir = repo();
    writeFileSync(join(dir, '-A'), 'datei mit Strich\n');
    writeFileSync(join(dir, 'andere.txt'), 'bleibt ungestaged\n');
    expect((await runTool('git_commit', { path: dir, files: '-A', message: 'nur -A' })).isError).toBe(false);
    expect(git(host, dir, 'show', '--name-only', '--format=', 'HEAD').trim()).toBe('-A');
    expect(git(host, dir, 'status', '--porcelain')).toBe('?? andere.txt\n');

    const refused = await runTool('git_commit', { path: dir, files: `--pathspec-from-file=${marker()}`, message: 'm' });
    expect(refused.output).toMatch(/^Fehler: git add fehlgeschlagen: fatal: pathspec '--pathspec-from-file=/);

    const diff = await runTool('git_diff', { path: dir, file: `--output=${marker()}` });
    expect(diff.output).toBe('(Keine Unterschiede)');
    expect(existsSync(marker())).toBe(false);
  });
});
