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

/**
 * Writes that would alter the policy's own rules, in code and as JSON keys
 * ("grundgesetze": {, "GG_001": ...).
 */
export const PROTECTED_RULE_PATTERNS: readonly RegExp[] = [
  /GRUNDGESETZE["']?\s*:?\s*[[{(=]/i,
  /HEART_RULES["']?\s*:?\s*[[{(=]/i,
  /SECURITY_LEVELS["']?\s*:?\s*[[{(=]/i,
  /GG_00[1-5]["']?\s*[:=]/i,
];

/**
 * Access keys of published vendor formats. Besides the plain forms, the keys
 * whose prefix names their kind and whose run holds "_" and "-" (OpenAI
 * project, service-account and admin keys, Anthropic keys), Google API keys
 * and GitHub's fine-grained tokens. The prefixed forms are named one by one:
 * "sk-" followed by any run of letters, digits, "_" and "-" is also the end of
 * ordinary words in code ("task-list-item-container").
 */
export const SECRET_PATTERNS: readonly RegExp[] = [
  /sk-[A-Za-z0-9]{20,}/, // OpenAI-style secret key
  /AKIA[0-9A-Z]{16}/, // AWS access key id
  /ghp_[A-Za-z0-9]{36}/, // GitHub personal access token
  /glpat-[A-Za-z0-9_-]{20,}/, // GitLab personal access token
  /xox[bpasr]-[A-Za-z0-9-]{10,}/, // Slack token
  /sk-(?:proj|svcacct|admin|ant-(?:api|admin)\d\d)-[A-Za-z0-9_-]{20,}/, // prefixed OpenAI and Anthropic keys
  /AIza[A-Za-z0-9_-]{35}/, // Google API key
  /github_pat_[A-Za-z0-9_]{22,}/, // GitHub fine-grained personal access token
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
