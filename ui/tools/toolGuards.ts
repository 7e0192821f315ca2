// What the tool executor applies around the arms: the output cap, the
// patterns of its two write guards (protected policy rules, secrets in source
// code) and the test for files in which secrets belong.

export const MAX_TOOL_OUTPUT_CHARS = 50_000;
export const TRUNCATION_NOTE = '... (Output gekuerzt)';

/** The text itself up to the cap; otherwise its first 50,000 characters, a line break and the note. */
export function truncateToolOutput(text: string): string {
  if (text.length <= MAX_TOOL_OUTPUT_CHARS) return text;
  return `${text.slice(0, MAX_TOOL_OUTPUT_CHARS)}\n${TRUNCATION_NOTE}`;
}

/** Writes that would alter the policy's own rules. */
export const PROTECTED_RULE_PATTERNS: readonly RegExp[] = [
  /GRUNDGESETZE\s*[[{(=]/i,
  /HEART_RULES\s*[[{(=]/i,
  /SECURITY_LEVELS\s*[[{(=]/i,
  /GG_00[1-5]\s*[:=]/i,
];

/** Access tokens of published vendor formats. */
export const SECRET_PATTERNS: readonly RegExp[] = [
  /sk-[A-Za-z0-9]{20,}/, // OpenAI-style secret key
  /AKIA[0-9A-Z]{16}/, // AWS access key id
  /ghp_[A-Za-z0-9]{36}/, // GitHub personal access token
  /glpat-[A-Za-z0-9_-]{20,}/, // GitLab personal access token
  /xox[bpasr]-[A-Za-z0-9-]{10,}/, // Slack token
];

/** Names of files in which secrets belong (tested on the last path segment). */
export const SENSITIVE_FILE_PATTERNS: readonly RegExp[] = [
  /\.env($|\.)/i,
  /\.cfg$/i,
  /\.ini$/i,
  /\.conf$/i,
  /wp-config\.php$/i,
  /settings\.py$/i,
  /\.toml$/i,
  /credentials/i,
  /secrets?\./i,
];

/** The last piece of a path split at "/" and "\" ("" when there is none). */
export function lastSegment(path: string): string {
  const parts = String(path ?? '').split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

export function isSensitiveFile(path: string): boolean {
  const name = lastSegment(path);
  return SENSITIVE_FILE_PATTERNS.some((p) => p.test(name));
}
