// The package panel's report readers on reports recorded from real npm and pip
// (a fake registry on 127.0.0.1) and written after the tools' formats for
// pnpm and yarn.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  detectManager,
  markVulnerable,
  nodePackages,
  pipPackages,
  readAudit,
  readOutdated,
  readPipList,
  readRequirements,
  severeCount,
} from './packageReports';

const fixture = (name: string): string => readFileSync(join(__dirname, 'fixtures', 'packages', name), 'utf8');

describe('detecting the package manager from a bare listing', () => {
  it.each([
    ['yarn.lock with package.json', 'package.json\nyarn.lock\nsrc\n', 'yarn'],
    ['pnpm-lock.yaml with package.json', 'package.json\npnpm-lock.yaml\n', 'pnpm'],
    ['package-lock.json alone', 'package-lock.json\n', 'npm'],
    ['package.json alone', '.git\npackage.json\n', 'npm'],
    ['Pipfile alone', 'Pipfile\napp.py\n', 'pip'],
    ['requirements.txt', 'requirements.txt\n', 'pip'],
    ['Cargo.toml', 'Cargo.toml\nsrc\n', 'cargo'],
    ['nothing known', 'README.md\n', null],
    ['empty listing', '', null],
  ])('%s', (_case, listing, manager) => {
    expect(detectManager(listing)).toBe(manager);
  });
});

describe('outdated reports', () => {
  it('npm (recorded; npm ended with exit code 1) fills latest and the update mark', () => {
    const report = readOutdated('npm', fixture('npm-outdated.json'));
    const pkgs = nodePackages(
      { dependencies: { 'morvik-alpha': '1.0.0', 'morvik-gamma': '3.0.0' }, devDependencies: { 'morvik-beta': '2.0.0' } },
      report,
    );
    expect(pkgs).toEqual([
      { name: 'morvik-alpha', currentVersion: '1.0.0', latestVersion: '1.1.0', wantedVersion: '1.0.0', type: 'dependency', hasUpdate: true, vulnerable: false },
      { name: 'morvik-gamma', currentVersion: '3.0.0', type: 'dependency', hasUpdate: false, vulnerable: false },
      { name: 'morvik-beta', currentVersion: '2.0.0', latestVersion: '2.1.0', wantedVersion: '2.0.0', type: 'devDependency', hasUpdate: true, vulnerable: false },
    ]);
  });

  it('pnpm keeps its missing versions as empty texts', () => {
    const report = readOutdated('pnpm', fixture('pnpm-outdated.json'));
    expect(report.get('morvik-alpha')).toEqual({ current: '1.0.0', wanted: '1.0.0', latest: '1.1.0' });
    expect(report.get('morvik-gone')).toEqual({ current: '', wanted: '', latest: '' });
  });

  it('yarn JSON lines: the rows of the "table" line', () => {
    const report = readOutdated('yarn', fixture('yarn-outdated.jsonl'));
    expect([...report]).toEqual([
      ['morvik-alpha', { current: '1.0.0', wanted: '1.0.0', latest: '1.1.0' }],
      ['morvik-beta', { current: '2.0.0', wanted: '2.0.1', latest: '2.1.0' }],
    ]);
  });

  it.each([
    ['npm', ''],
    ['npm', 'npm ERR! code ECONNREFUSED'],
    ['pnpm', '[]'],
    ['yarn', 'not json\n{"type":"table"}'],
  ] as const)('%s: a report that does not parse is empty (%j)', (manager, text) => {
    expect(readOutdated(manager, text).size).toBe(0);
  });
});

describe('audit reports', () => {
  it('npm (recorded): two critical and one moderate give the badge 2', () => {
    const vulns = readAudit('npm', fixture('npm-audit.json'));
    expect(vulns).toEqual([
      { package: 'morvik-alpha', severity: 'moderate', title: 'ReDoS in alpha', fixAvailable: false },
      { package: 'morvik-beta', severity: 'critical', title: 'Prototype pollution in beta', fixAvailable: true },
      { package: 'morvik-gamma', severity: 'critical', title: 'Command injection in gamma', fixAvailable: false },
    ]);
    expect(severeCount(vulns)).toBe(2);
  });

  it('npm: a via entry that is a package name is the title; none gives "Vulnerability"', () => {
    const report = JSON.stringify({
      vulnerabilities: { a: { severity: 'high', via: ['b'], fixAvailable: true }, c: { via: [] } },
    });
    expect(readAudit('npm', report)).toEqual([
      { package: 'a', severity: 'high', title: 'b', fixAvailable: true },
      { package: 'c', severity: 'low', title: 'Vulnerability', fixAvailable: false },
    ]);
  });

  it('yarn advisories: patched "<0.0.0" means no fix; missing fields take their defaults', () => {
    expect(readAudit('yarn', fixture('yarn-audit.jsonl'))).toEqual([
      { package: 'morvik-gamma', severity: 'critical', title: 'Command injection in gamma', fixAvailable: false },
      { package: 'morvik-beta', severity: 'high', title: 'Prototype pollution in beta', fixAvailable: true },
      { package: '', severity: 'low', title: 'Vulnerability', fixAvailable: false },
    ]);
  });

  it('marks each package with the severity of the first vulnerability of its name', () => {
    const pkgs = nodePackages({ dependencies: { a: '1', b: '2' } }, new Map());
    const marked = markVulnerable(pkgs, [
      { package: 'a', severity: 'high', title: 't', fixAvailable: false },
      { package: 'a', severity: 'low', title: 't2', fixAvailable: false },
    ]);
    expect(marked.map((p) => [p.name, p.vulnerable, p.vulnerabilitySeverity])).toEqual([
      ['a', true, 'high'],
      ['b', false, undefined],
    ]);
  });
});

describe('pip', () => {
  it('requirements lines: versions after the marks, bare names "any", comments and blanks skipped', () => {
    const text = '# web\nflask>=3.0\n\nrequests\nDjango == 5.0.1\n  # indented comment\nnumpy~=1.26,!=1.26.1\n-r other.txt\n';
    expect(readRequirements(text).map((p) => [p.name, p.currentVersion])).toEqual([
      ['flask', '3.0'],
      ['requests', 'any'],
      ['Django', '5.0.1'],
      ['numpy', '1.26,1.26.1'],
      // an option line starts like a name; the actions refuse it (it begins with "-")
      ['-r', 'any'],
    ]);
  });

  it('installed (recorded) and outdated versions over the requirements, names compared in lower case', () => {
    const installed = readPipList(fixture('pip-list.json'), 'version');
    const outdated = readPipList(fixture('pip-outdated.json'), 'latest_version');
    const pkgs = pipPackages(readRequirements('Morvik-PyAlpha>=1.0\nflask>=3.0\n'), installed, outdated);
    expect(pkgs).toEqual([
      { name: 'Morvik-PyAlpha', currentVersion: '1.0.0', type: 'dependency', hasUpdate: false, vulnerable: false },
      { name: 'flask', currentVersion: '3.0', type: 'dependency', hasUpdate: false, vulnerable: false },
    ]);
    const exact = pipPackages(readRequirements('morvik-pyalpha\n'), installed, outdated);
    expect(exact[0]).toMatchObject({ currentVersion: '1.0.0', latestVersion: '1.2.0', wantedVersion: '1.2.0', hasUpdate: true });
  });

  it('without requirements every installed package is listed', () => {
    const pkgs = pipPackages([], readPipList(fixture('pip-list.json'), 'version'), readPipList(fixture('pip-outdated.json'), 'latest_version'));
    expect(pkgs.map((p) => [p.name, p.currentVersion, p.hasUpdate])).toEqual([
      ['morvik-pyalpha', '1.0.0', true],
      ['pip', '23.0.1', false],
      ['setuptools', '66.1.1', false],
    ]);
  });
});
