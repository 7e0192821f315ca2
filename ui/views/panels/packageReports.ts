// Readers of the package managers' reports. Each takes what the tool printed
// on standard output; a report in which nothing parses counts as empty.
import type { DetectedManager, PackageInfo, PackageVulnerability } from './packageStore';

/** The manager of a folder from its bare listing (one name per line); null when no rule applies. */
export function detectManager(listing: string): DetectedManager | null {
  const has = (name: string) => listing.includes(name);
  if (has('yarn.lock')) return 'yarn';
  if (has('pnpm-lock.yaml')) return 'pnpm';
  if (has('package-lock.json') || has('package.json')) return 'npm';
  if (has('requirements.txt') || has('Pipfile')) return 'pip';
  if (has('Cargo.toml')) return 'cargo';
  return null;
}

export interface OutdatedEntry {
  current?: string;
  wanted?: string;
  latest?: string;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function jsonLines(text: string): Array<Record<string, unknown>> {
  const out: Array<Record<string, unknown>> = [];
  for (const line of text.split('\n')) {
    const value = parseJson(line.trim());
    if (value && typeof value === 'object' && !Array.isArray(value)) out.push(value as Record<string, unknown>);
  }
  return out;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** npm and pnpm: name -> {current, wanted, latest}; yarn: the rows of its "table" line. */
export function readOutdated(manager: 'npm' | 'yarn' | 'pnpm', stdout: string): Map<string, OutdatedEntry> {
  const out = new Map<string, OutdatedEntry>();
  if (manager === 'yarn') {
    for (const line of jsonLines(stdout)) {
      if (line.type !== 'table' || !isObject(line.data) || !Array.isArray(line.data.body)) continue;
      for (const row of line.data.body) {
        if (!Array.isArray(row) || typeof row[0] !== 'string') continue;
        out.set(row[0], { current: str(row[1]), wanted: str(row[2]), latest: str(row[3]) });
      }
    }
    return out;
  }
  const report = parseJson(stdout);
  if (!isObject(report)) return out;
  for (const [name, entry] of Object.entries(report)) {
    const e = isObject(entry) ? entry : {};
    out.set(name, { current: str(e.current), wanted: str(e.wanted), latest: str(e.latest) });
  }
  return out;
}

/** The vulnerabilities of an audit report, in the report's order. */
export function readAudit(manager: 'npm' | 'yarn' | 'pnpm', stdout: string): PackageVulnerability[] {
  if (manager === 'yarn') {
    const out: PackageVulnerability[] = [];
    for (const line of jsonLines(stdout)) {
      if (line.type !== 'auditAdvisory' || !isObject(line.data) || !isObject(line.data.advisory)) continue;
      const a = line.data.advisory;
      const patched = str(a.patched_versions);
      out.push({
        package: str(a.module_name) ?? '',
        severity: str(a.severity) || 'low',
        title: str(a.title) || 'Vulnerability',
        fixAvailable: !!patched && patched !== '<0.0.0',
      });
    }
    return out;
  }
  const report = parseJson(stdout);
  if (!isObject(report) || !isObject(report.vulnerabilities)) return [];
  return Object.entries(report.vulnerabilities).map(([name, entry]) => {
    const e = isObject(entry) ? entry : {};
    const first = Array.isArray(e.via) ? e.via[0] : undefined;
    const title = (isObject(first) ? str(first.title) : undefined) || str(first) || 'Vulnerability';
    return { package: name, severity: str(e.severity) || 'low', title, fixAvailable: !!e.fixAvailable };
  });
}

/** pip's JSON listings: name -> version (`version` of "pip list", `latest_version` of "--outdated"). */
export function readPipList(stdout: string, field: 'version' | 'latest_version'): Map<string, string> {
  const out = new Map<string, string>();
  const list = parseJson(stdout);
  if (!Array.isArray(list)) return out;
  for (const item of list) {
    if (isObject(item) && typeof item.name === 'string') out.set(item.name, str(item[field]) ?? '');
  }
  return out;
}

const REQUIREMENT = /^([A-Za-z0-9_-]+)(.*)$/;
const VERSION_MARKS = /[<>=!~]/g;

/** The entries of requirements.txt: blank and "#" lines skipped, "name>=1.0" gives 1.0, a bare name "any". */
export function readRequirements(text: string): PackageInfo[] {
  const out: PackageInfo[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const m = REQUIREMENT.exec(line);
    if (!m) continue;
    const rest = m[2].trimStart();
    const currentVersion = rest && '<>=!~'.includes(rest[0]) ? rest.replace(VERSION_MARKS, '').trim() : 'any';
    out.push({ name: m[1], currentVersion, type: 'dependency', hasUpdate: false, vulnerable: false });
  }
  return out;
}

/** The pip entries: requirements when there are any, else every installed package. */
export function pipPackages(
  requirements: PackageInfo[],
  installed: Map<string, string>,
  outdated: Map<string, string>,
): PackageInfo[] {
  const withUpdate = (name: string, currentVersion: string): PackageInfo => {
    const latest = outdated.get(name);
    return {
      name,
      currentVersion,
      ...(latest !== undefined ? { latestVersion: latest, wantedVersion: latest } : {}),
      type: 'dependency',
      hasUpdate: outdated.has(name),
      vulnerable: false,
    };
  };
  if (requirements.length === 0) return [...installed].map(([name, version]) => withUpdate(name, version));
  const lower = new Map([...installed].map(([name, version]) => [name.toLowerCase(), version]));
  return requirements.map((r) => withUpdate(r.name, lower.get(r.name.toLowerCase()) ?? r.currentVersion));
}

/** The node entries: dependencies, then dev dependencies, in the order of package.json. */
export function nodePackages(pkg: Record<string, unknown>, outdated: Map<string, OutdatedEntry>): PackageInfo[] {
  const out: PackageInfo[] = [];
  const add = (deps: unknown, type: PackageInfo['type']) => {
    if (!isObject(deps)) return;
    for (const [name, range] of Object.entries(deps)) {
      const o = outdated.get(name);
      out.push({
        name,
        currentVersion: String(range),
        ...(o?.latest !== undefined ? { latestVersion: o.latest } : {}),
        ...(o?.wanted !== undefined ? { wantedVersion: o.wanted } : {}),
        type,
        hasUpdate: outdated.has(name),
        vulnerable: false,
      });
    }
  };
  add(pkg.dependencies, 'dependency');
  add(pkg.devDependencies, 'devDependency');
  return out;
}

/** Marks each package with a vulnerability of its name (the first one's severity). */
export function markVulnerable(packages: PackageInfo[], vulnerabilities: PackageVulnerability[]): PackageInfo[] {
  if (vulnerabilities.length === 0) return packages;
  return packages.map((p) => {
    const v = vulnerabilities.find((x) => x.package === p.name);
    return v ? { ...p, vulnerable: true, vulnerabilitySeverity: v.severity } : p;
  });
}

/** The count on "Sicherheit": vulnerabilities of severity "critical" or "high". */
export function severeCount(vulnerabilities: PackageVulnerability[]): number {
  return vulnerabilities.filter((v) => v.severity === 'critical' || v.severity === 'high').length;
}
