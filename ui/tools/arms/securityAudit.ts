// security_audit: scans a project on this machine for hard-coded credentials,
// npm packages with known vulnerabilities, plain HTTP addresses and debug
// code, and counts the sections that report a finding.
import { invoke } from '../../platform';
import {
  AUDIT_CODE_FILES,
  AUDIT_SECRET_FILES,
  auditSearchLine,
  NPM_AUDIT_LINE,
  type AuditSearch,
} from '../../platform/commandLines';
import { SECRET_PATTERNS } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { runLine, slashed } from './localLines';

export const AUDIT_SEARCH_TIMEOUT_MS = 10_000;
export const NPM_AUDIT_TIMEOUT_MS = 30_000;
export const ALL_CHECKS = ['secrets', 'deps', 'http', 'debug'] as const;

/** The token shapes of the guards (OpenAI-style, AWS, GitHub), then password and api_key assignments. */
export const CREDENTIAL_PATTERNS: readonly string[] = [
  ...SECRET_PATTERNS.slice(0, 3).map((p) => p.source),
  `password[[:space:]]*=[[:space:]]*["'][^"']{6,}`,
  `api_key[[:space:]]*=[[:space:]]*["'][^"']{6,}`,
];

export const PLAIN_HTTP_PATTERN = 'http://(?!localhost|127)';
export const DEBUG_PATTERN = 'DEBUG[[:space:]]*=[[:space:]]*True|console\\.log|print\\(';

/** How much of a matched credential stays readable. */
export const MASK_KEEP = 4;

/** A credential as the audit shows it: its first four characters, then "…". */
export const maskCredential = (value: string): string => `${value.slice(0, MASK_KEEP)}…`;

const credentialSearch = (pattern: string): AuditSearch => ({
  pattern,
  kind: 'extended',
  includes: AUDIT_SECRET_FILES,
  excludes: ['*.lock'],
  onlyMatch: true,
  limit: 5,
});

const HTTP_SEARCH: AuditSearch = {
  pattern: PLAIN_HTTP_PATTERN,
  kind: 'perl',
  includes: AUDIT_CODE_FILES,
  excludes: [],
  onlyMatch: false,
  limit: 10,
};

const DEBUG_SEARCH: AuditSearch = {
  pattern: DEBUG_PATTERN,
  kind: 'extended',
  includes: AUDIT_CODE_FILES,
  excludes: [],
  onlyMatch: false,
  limit: 5,
};

/** The search's output; a search that fails, times out or finds nothing gives the empty text. */
async function search(s: AuditSearch, root: string): Promise<string> {
  try {
    const out = await runLine(auditSearchLine(s, root), null, AUDIT_SEARCH_TIMEOUT_MS);
    return out.timed_out ? '' : out.stdout.trim();
  } catch {
    return '';
  }
}

/** "file\0line:match" lines as "file:line: " and the masked match; the credential itself never leaves here. */
function maskedMatches(text: string): string {
  return text
    .split('\n')
    .filter(Boolean)
    .map((l) => {
      const nul = l.indexOf('\0');
      const file = nul < 0 ? '' : l.slice(0, nul);
      const rest = nul < 0 ? l : l.slice(nul + 1);
      const colon = rest.indexOf(':');
      const line = colon < 0 ? '' : rest.slice(0, colon);
      const match = colon < 0 ? rest : rest.slice(colon + 1);
      return `${file}:${line}: ${maskCredential(match)}`;
    })
    .join('\n');
}

interface Section {
  text: string;
  finding: boolean;
}

async function secretsSections(root: string): Promise<Section[]> {
  const sections: Section[] = [];
  for (const pattern of CREDENTIAL_PATTERNS) {
    const found = maskedMatches(await search(credentialSearch(pattern), root));
    if (found) {
      sections.push({ text: `SECRETS: Mögliche Credentials gefunden (Pattern: ${pattern})\n${found.slice(0, 300)}`, finding: true });
    }
  }
  if (sections.length === 0) sections.push({ text: 'SECRETS: Keine hardcodierten Credentials gefunden ✓', finding: false });
  return sections;
}

async function hasPackageJson(root: string): Promise<boolean> {
  try {
    return (await invoke('read_directory', { path: root })).some((e) => e.name === 'package.json');
  } catch {
    return false;
  }
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * npm's audit report. npm exits 1 when it finds vulnerabilities, so its output
 * is read whatever the exit code; JSON without `metadata.vulnerabilities`
 * (npm's error object when it cannot audit) counts as a failed audit.
 */
async function depsSection(root: string): Promise<Section> {
  const failed = { text: 'DEPS: npm audit konnte nicht ausgeführt werden', finding: false };
  let report: unknown;
  try {
    const out = await runLine(NPM_AUDIT_LINE, root, NPM_AUDIT_TIMEOUT_MS);
    report = JSON.parse(out.stdout);
  } catch {
    return failed;
  }
  const v = (report as { metadata?: { vulnerabilities?: unknown } } | null)?.metadata?.vulnerabilities;
  if (!v || typeof v !== 'object') return failed;
  const { critical, high, moderate } = v as Record<string, unknown>;
  const [c, h, m] = [count(critical), count(high), count(moderate)];
  if (c + h + m > 0) return { text: `DEPS: ${c} kritisch, ${h} hoch, ${m} mittel ⚠`, finding: true };
  return { text: 'DEPS: Keine bekannten CVEs ✓', finding: false };
}

async function httpSection(root: string): Promise<Section> {
  const found = await search(HTTP_SEARCH, root);
  if (found) return { text: `HTTP: Unsichere HTTP URLs gefunden:\n${found.slice(0, 300)}`, finding: true };
  return { text: 'HTTP: Keine unverschlüsselten Endpunkte ✓', finding: false };
}

async function debugSection(root: string): Promise<Section> {
  const found = await search(DEBUG_SEARCH, root);
  if (found) return { text: `DEBUG: Debug-Code gefunden (evtl. vor Deploy entfernen):\n${found.slice(0, 200)}`, finding: true };
  return { text: 'DEBUG: Keine offensichtlichen Debug-Flags ✓', finding: false };
}

export const securityAudit: ToolArm = async (input) => {
  const path = inputText(input, 'path');
  if (!path) throw new Error('path is required');
  const root = slashed(path);
  const words = (inputText(input, 'checks') || ALL_CHECKS.join(','))
    .split(',')
    .map((w) => w.trim());
  const on = (check: string): boolean => words.includes('all') || words.includes(check);

  const sections: Section[] = [];
  if (on('secrets')) sections.push(...(await secretsSections(root)));
  if (on('deps') && (await hasPackageJson(root))) sections.push(await depsSection(root));
  if (on('http')) sections.push(await httpSection(root));
  if (on('debug')) sections.push(await debugSection(root));

  const k = sections.filter((s) => s.finding).length;
  return [`Security Audit: ${k} Problem(e) gefunden`, `Pfad: ${path}`, '', sections.map((s) => s.text).join('\n\n')].join('\n');
};
