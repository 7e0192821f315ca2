// run_tests, package_manage and create_project through executeTool on the
// real back end (command host), with Debian's node, npm, python3, pip and
// cargo in a temporary HOME and nothing fetched from the network.
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CommandHost } from '../platform/testing/commandHost';
import { FILE_REFRESH_EVENT } from '../services/panels/fileRefresh';
import { detectManager } from './arms/packageManage';
import { git, runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});

/** A folder in the temporary HOME holding the given files. */
function folder(files: Record<string, string>): string {
  const dir = mkdtempSync(join(host.home, 'p-'));
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  return dir;
}

const CRATE = {
  'Cargo.toml': '[package]\nname = "kiste"\nversion = "0.1.0"\nedition = "2021"\n\n[dependencies]\n',
  'src/lib.rs':
    'pub fn zwei() -> i32 { 2 }\n#[cfg(test)]\nmod tests {\n  #[test] fn alpha() { assert_eq!(super::zwei(), 2); }\n  #[test] fn beta() { assert_eq!(super::zwei() + 1, 3); }\n}\n',
};

const firstLines = (output: string, n: number) => output.split('\n').slice(0, n).join('\n');

describe('run_tests', () => {
  it('runs vitest when it is among the devDependencies, with the filter as one argument', async () => {
    const dir = folder({
      'package.json': JSON.stringify({ devDependencies: { vitest: '4.1.12' }, scripts: { test: 'false' } }),
      'node_modules/.bin/vitest': '#!/bin/sh\necho "args: $*"\necho " Tests  4 passed (4)"\n',
    });
    chmodSync(join(dir, 'node_modules/.bin/vitest'), 0o755);
    const result = await runTool('run_tests', { path: dir, filter: 'mein test' });
    expect(result.output).toBe(
      "Tests: PASSED | 4 bestanden, 0 fehlgeschlagen\nBefehl: npx vitest run --reporter=verbose 'mein test'\n\nargs: run --reporter=verbose mein test\n Tests  4 passed (4)",
    );
  });

  it.each([
    ['', 'npm test -- --passWithNoTests', 'erhalten: --passWithNoTests'],
    ['nur $(dies)', "npm test -- '--testPathPattern=nur $(dies)'", 'erhalten: --testPathPattern=nur $(dies)'],
  ])('runs the test script (filter %j)', async (filter, command, echoed) => {
    const dir = folder({ 'package.json': JSON.stringify({ name: 'app', scripts: { test: 'echo erhalten:' } }) });
    const result = await runTool('run_tests', { path: dir, filter });
    expect(firstLines(result.output, 2)).toBe(`Tests: PASSED | ? bestanden, 0 fehlgeschlagen\nBefehl: ${command}`);
    expect(result.output).toContain(echoed);
  });

  it('counts "Tests: 1 failed, 4 passed" from a failing test script', async () => {
    const dir = folder({ 'package.json': JSON.stringify({ scripts: { test: "echo 'Tests: 1 failed, 4 passed'; exit 1" } }) });
    const result = await runTool('run_tests', { path: dir });
    expect(result).toMatchObject({ isError: false });
    expect(firstLines(result.output, 2)).toBe('Tests: FAILED | 4 bestanden, 1 fehlgeschlagen\nBefehl: npm test -- --passWithNoTests');
  });

  it('runs pytest without a package.json and counts its real summary', async () => {
    const dir = folder({
      'test_rechnen.py': 'def test_eins():\n    assert 1 == 1\n\ndef test_zwei():\n    assert 2 == 2\n\ndef test_kaputt():\n    assert 1 == 2\n',
    });
    const result = await runTool('run_tests', { path: dir });
    expect(firstLines(result.output, 2)).toBe('Tests: FAILED | 2 bestanden, 1 fehlgeschlagen\nBefehl: python3 -m pytest -v');
    expect(result.output).toContain('test_rechnen.py::test_kaputt FAILED');
  });

  it('runs cargo test on a crate, offline, with and without a filter', async () => {
    const dir = folder(CRATE);
    const all = await runTool('run_tests', { path: dir, framework: 'cargo' });
    expect(firstLines(all.output, 2)).toBe('Tests: PASSED | 2 bestanden, 0 fehlgeschlagen\nBefehl: cargo test');
    const one = await runTool('run_tests', { path: dir, framework: 'cargo', filter: 'alpha' });
    expect(firstLines(one.output, 2)).toBe('Tests: PASSED | 1 bestanden, 0 fehlgeschlagen\nBefehl: cargo test alpha');
  }, 120_000);

  it.each([
    ['go', 'mein_test', 'go test ./... -run mein_test'],
    ['mocha', '', 'npm test'],
    ['vitest', 'x', "npm test -- --testPathPattern=x"],
    ['pytest', '', 'python3 -m pytest -v'],
  ])('chooses for framework %s (filter %j): %s', async (framework, filter, command) => {
    const dir = folder({ 'package.json': JSON.stringify({ devDependencies: { vitest: '1' } }) });
    const result = await runTool('run_tests', { path: dir, framework, filter });
    expect(result.output.split('\n')[1]).toBe(`Befehl: ${command}`);
  });

  it('fails for a package.json that is not JSON, and refuses a positional filter beginning with "-"', async () => {
    const broken = await runTool('run_tests', { path: folder({ 'package.json': '{ kaputt' }) });
    expect(broken.isError).toBe(true);
    expect(broken.output).toMatch(/^Fehler: package\.json ist kein gueltiges JSON: /);
    const marker = join(host.home, 'pytest-schrieb');
    const option = await runTool('run_tests', { path: folder({}), filter: `--junitxml=${marker}` });
    expect(option.output).toBe(`Fehler: Test-Filter darf nicht mit "-" beginnen: --junitxml=${marker}`);
    expect(existsSync(marker)).toBe(false);
  });
});

describe('package_manage', () => {
  it.each([
    [['Cargo.toml', 'package.json'], 'cargo'],
    [['composer.json', 'requirements.txt'], 'composer'],
    [['requirements.txt'], 'pip'],
    [['setup.py'], 'pip'],
    [['pyproject.toml'], 'pip'],
    [['package.json'], 'npm'],
    [[], 'npm'],
  ])('detects %j as %s', async (files, manager) => {
    const dir = folder(Object.fromEntries(files.map((f) => [f, ''])));
    expect(await detectManager(dir)).toBe(manager);
  });

  it('takes npm for a folder that cannot be listed', async () => {
    expect(await detectManager(join(host.home, 'fehlt'))).toBe('npm');
  });

  it('installs a local folder dependency with npm and lists it', async () => {
    const base = folder({
      'lib/package.json': JSON.stringify({ name: 'hilfs-lib', version: '1.0.0' }),
      'app/package.json': JSON.stringify({ name: 'app', version: '1.0.0', dependencies: { 'hilfs-lib': 'file:../lib' } }),
    });
    const app = join(base, 'app');
    const install = await runTool('package_manage', { path: app, action: 'install' });
    expect(install.isError).toBe(false);
    expect(install.output).toMatch(/^\[npm\] npm install\n\n[\s\S]*added 1 package[\s\S]*\n\[exit: 0\]$/);
    expect(lstatSync(join(app, 'node_modules', 'hilfs-lib')).isSymbolicLink()).toBe(true);

    const list = await runTool('package_manage', { path: app, action: 'list' });
    expect(list.output).toMatch(/^\[npm\] npm list --depth=0\n\n[\s\S]*hilfs-lib@1\.0\.0[\s\S]*\n\[exit: 0\]$/);
  }, 60_000);

  it('lists pip packages in a Python project', async () => {
    const dir = folder({ 'requirements.txt': '' });
    const result = await runTool('package_manage', { path: dir, action: 'list' });
    expect(result.output).toMatch(/^\[pip\] pip list\n\nPackage +Version\n[\s\S]*pytest [\s\S]*\n\[exit: 0\]$/);
  }, 60_000);

  it('shows the cargo tree of a crate, offline', async () => {
    const dir = folder(CRATE);
    const result = await runTool('package_manage', { path: dir, action: 'list' });
    expect(result.output).toBe(`[cargo] cargo tree --depth=1\n\nkiste v0.1.0 (${dir})\n[exit: 0]`);
  }, 60_000);

  it('writes the standard error after the output and an unknown action after the manager', async () => {
    const dir = folder(CRATE);
    const result = await runTool('package_manage', { path: dir, action: 'gibtsnicht' });
    expect(result.output).toMatch(/^\[cargo\] cargo gibtsnicht\n\n\[stderr\] error: no such (sub)?command[\s\S]*\n\[exit: 101\]$/);
  }, 60_000);

  it.each([
    ['pip', { 'requirements.txt': '' }, 'pip-audit 2>/dev/null || safety check 2>/dev/null || echo pip-audit not installed', 'pip-audit not installed'],
    ['cargo', CRATE, 'cargo audit 2>/dev/null || echo cargo-audit not installed', 'cargo-audit not installed'],
    ['cargo', CRATE, 'cargo outdated 2>/dev/null || echo cargo-outdated not installed', 'cargo-outdated not installed'],
  ])('falls back to a note when the %s checker is missing', async (manager, files, command, note) => {
    const action = command.includes('outdated') ? 'outdated' : 'audit';
    const result = await runTool('package_manage', { path: folder(files), action });
    expect(result.output).toBe(`[${manager}] ${command}\n\n${note}\n[exit: 0]`);
  }, 60_000);

  it.each([
    [{ action: 'add', packages: 'lodash --index-url=http://127.0.0.1:9/' }, 'Fehler: Paketname darf nicht mit "-" beginnen: --index-url=http://127.0.0.1:9/'],
    [{ action: '--prefix=/tmp' }, 'Fehler: Aktion darf nicht mit "-" beginnen: --prefix=/tmp'],
    [{ action: 'list', manager: 'yarn' }, 'Fehler: Unbekannter Paketmanager: yarn'],
    [{ packages: 'x' }, 'Fehler: path and action are required'],
  ])('refuses %j', async (input, output) => {
    const dir = folder({ 'requirements.txt': '' });
    expect(await runTool('package_manage', { path: dir, ...input })).toMatchObject({ output, isError: true });
  });
});

describe('create_project', () => {
  const lastSubject = (dir: string) => git(host, dir, 'log', '-1', '--format=%s').trim();

  it('creates a static site inside the parent with its first commit, and asks the explorer to refresh', async () => {
    const parent = folder({});
    let refreshed = 0;
    const count = () => refreshed++;
    window.addEventListener(FILE_REFRESH_EVENT, count);
    const result = await runTool('create_project', { template: 'static-html', name: 'seite', path: parent });
    window.removeEventListener(FILE_REFRESH_EVENT, count);
    expect(result).toMatchObject({
      output: `Projekt "seite" erstellt (Template: static-html)\nPfad: ${parent}/seite\n\n$ mkdir -p -- ${parent}/seite\n\n\nGit Repository initialisiert ✓`,
      isError: false,
    });
    expect(lastSubject(join(parent, 'seite'))).toBe('Initial commit (static-html template)');
    expect(refreshed).toBe(1);
  });

  it('creates a Python command-line project even when the options are not JSON', async () => {
    const parent = folder({});
    const result = await runTool('create_project', { template: 'python-cli', name: 'werkzeug', path: parent, options: '{git: nein' });
    expect(result.isError).toBe(false);
    expect(lastSubject(join(parent, 'werkzeug'))).toBe('Initial commit (python-cli template)');
  });

  it('creates a Rust crate inside the parent with cargo new', async () => {
    const parent = folder({});
    const result = await runTool('create_project', { template: 'rust-cli', name: 'kiste', path: parent });
    expect(result.output.startsWith(`Projekt "kiste" erstellt (Template: rust-cli)\nPfad: ${parent}/kiste\n\n$ cargo new kiste --bin\n`)).toBe(true);
    expect(result.output).toContain('Created binary (application) `kiste` package');
    expect(existsSync(join(parent, 'kiste', 'src', 'main.rs'))).toBe(true);
    expect(lastSubject(join(parent, 'kiste'))).toBe('Initial commit (rust-cli template)');
    expect(readdirSync(host.home).includes('kiste')).toBe(false);
  }, 60_000);

  it('runs the commands that name the project folder in it: node-express-ts offline', async () => {
    const parent = folder({});
    const result = await runTool('create_project', { template: 'node-express-ts', name: 'dienst', path: parent });
    const t = join(parent, 'dienst');
    expect(result.output.match(/^\$ .*$/gm)).toEqual([
      `$ mkdir -p -- ${t}`,
      '$ npm init -y',
      '$ npm install express',
      '$ npm install -D typescript ts-node @types/express @types/node',
    ]);
    expect(existsSync(join(t, 'package.json'))).toBe(true);
    expect(existsSync(join(host.home, 'package.json'))).toBe(false);
  }, 60_000);

  it('makes a virtual environment for fastapi and installs with its own pip', async () => {
    const parent = folder({});
    const result = await runTool('create_project', { template: 'fastapi', name: 'api', path: parent });
    const t = join(parent, 'api');
    expect(result.output.match(/^\$ .*$/gm)).toEqual([
      `$ mkdir -p -- ${t}`,
      `$ python3 -m venv ${t}/venv`,
      `$ '${t}/venv/bin/pip' install fastapi uvicorn`,
    ]);
    expect(existsSync(join(t, 'venv', 'bin', 'pip'))).toBe(true);
    expect(result.output).not.toContain('not found');
  }, 120_000);

  it('claims the repository only when git init and the first commit worked', async () => {
    const parent = join(folder({ datei: 'kein Ordner' }), 'datei');
    const result = await runTool('create_project', { template: 'static-html', name: 'x', path: parent });
    expect(result.isError).toBe(false);
    expect(result.output).not.toContain('Git Repository initialisiert ✓');
    expect(result.output).toMatch(/\n\nGit Repository nicht initialisiert: .*can't cd to .*datei\/x$/);
  });

  it('leaves git out when the options say so', async () => {
    const parent = folder({});
    const result = await runTool('create_project', { template: 'static-html', name: 'ohne', path: parent, options: '{"git": false}' });
    expect(result.output).not.toContain('Git Repository');
    expect(existsSync(join(parent, 'ohne', '.git'))).toBe(false);
  });

  it('keeps a name with a quote and $(...) one folder name', async () => {
    const parent = folder({});
    const name = "it's $(touch boese) `touch boese2`";
    const result = await runTool('create_project', { template: 'static-html', name, path: parent });
    expect(result.isError).toBe(false);
    expect(readdirSync(parent)).toEqual([name]);
    expect(lastSubject(join(parent, name))).toBe('Initial commit (static-html template)');
    expect(existsSync(join(host.home, 'boese'))).toBe(false);
  });

  // A name that climbs out of the given folder, or into a subfolder, is
  // refused: nothing is made in, above or beside the parent.
  it.each([
    [{ template: 'vue', name: 'x' }, 'Fehler: Unbekanntes Template: vue'],
    [{ template: 'rust-cli', name: '--vcs=none' }, 'Fehler: Projektname darf nicht mit "-" beginnen: --vcs=none'],
    [{ template: 'static-html' }, 'Fehler: template, name, path sind erforderlich'],
    [{ template: 'static-html', name: '../../x' }, 'Fehler: Projektname darf kein "/", "\\" oder ".." enthalten: ../../x'],
    [{ template: 'python-cli', name: '..' }, 'Fehler: Projektname darf kein "/", "\\" oder ".." enthalten: ..'],
    [{ template: 'node-express-ts', name: 'a/b' }, 'Fehler: Projektname darf kein "/", "\\" oder ".." enthalten: a/b'],
    [{ template: 'static-html', name: 'a\\b' }, 'Fehler: Projektname darf kein "/", "\\" oder ".." enthalten: a\\b'],
    [{ template: 'rust-cli', name: 'x/../../y' }, 'Fehler: Projektname darf kein "/", "\\" oder ".." enthalten: x/../../y'],
  ])('refuses %j', async (input, output) => {
    const outer = folder({});
    const parent = join(outer, 'a', 'b');
    mkdirSync(parent, { recursive: true });
    expect(await runTool('create_project', { path: parent, ...input })).toMatchObject({ output, isError: true });
    expect(readdirSync(parent)).toEqual([]);
    expect(readdirSync(outer)).toEqual(['a']);
    expect(readdirSync(join(outer, 'a'))).toEqual(['b']);
  });
});
