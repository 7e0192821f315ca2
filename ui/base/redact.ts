// Hiding secrets in texts that are logged or audited.

export const REDACTED = '***REDACTED***';

/**
 * Token shapes, applied in this order, case-sensitive, without word
 * boundaries (a shape inside a longer word is found too).
 */
export const REDACTION_PATTERNS: readonly RegExp[] = [
  /sk-[A-Za-z0-9_-]{20,}/g, // API keys in the OpenAI form (also sk-proj-..., sk-ant-api03-...)
  /ghp_[A-Za-z0-9]{36}/g, // GitHub personal access tokens (classic)
  /glpat-[A-Za-z0-9_-]{20,}/g, // GitLab personal access tokens
  /xox[bpasr]-[A-Za-z0-9-]{10,}/g, // Slack tokens
  /AKIA[A-Z0-9]{16}/g, // AWS access key ids
  /eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{6,}/g, // JSON Web Tokens
  /AIza[A-Za-z0-9_-]{35}/g, // Google API keys
  /github_pat_[A-Za-z0-9_]{22,}/g, // GitHub fine-grained personal access tokens
  /(?<=[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s/:@"'\\]*:)[^\s/@"'\\]+(?=@)/g, // the password of an address: scheme://user:password@host
];

// A value: JSON-escaped or plainly quoted text, or a run up to a blank, a quote,
// a backslash, ",", ";" or "&".
const VALUE = String.raw`(?:\\"(?:(?!\\").)*\\"|"[^"\n]*"|'[^'\n]*'|[^\s"'\\,;&]+)`;

/**
 * Credentials written as a named field, whatever the value looks like: the
 * headers that carry a key (also as a JSON member, plain or escaped) and the
 * assignments api_key=, token=, password=. The name stays, the value becomes
 * REDACTED (an authorization scheme word such as "Bearer" stays too).
 */
export const CREDENTIAL_FIELDS: readonly RegExp[] = [
  new RegExp(
    String.raw`((?:proxy-)?authorization|x-api-key|x-goog-api-key|api-key)(\\?["']?[ \t]*:[ \t]*\\?["']?)((?:bearer|basic|token)[ \t]+)?` + VALUE,
    'gi',
  ),
  new RegExp(String.raw`(api[_-]?key|token|password)([ \t]*=[ \t]*)()` + VALUE, 'gi'),
];

export function redactSecrets(text: string): string {
  let out = text;
  for (const pattern of REDACTION_PATTERNS) out = out.replace(pattern, REDACTED);
  for (const pattern of CREDENTIAL_FIELDS) out = out.replace(pattern, `$1$2$3${REDACTED}`);
  return out;
}

/**
 * Input members that carry a secret, per tool. Their values never reach a
 * log line or an audit record. Tool definitions add theirs with
 * `markSecretInputMembers`.
 */
const secretMembers = new Map<string, Set<string>>([
  ['set_auto_login', new Set(['password'])],
  ['manage_certificate', new Set(['pfx_password'])],
  ['env_secret', new Set(['value'])],
]);

export function markSecretInputMembers(tool: string, members: readonly string[]): void {
  let set = secretMembers.get(tool);
  if (!set) secretMembers.set(tool, (set = new Set()));
  for (const m of members) set.add(m);
}

export function isSecretInputMember(tool: string | undefined, member: string): boolean {
  if (tool === undefined) return false;
  return secretMembers.get(tool)?.has(member) ?? false;
}

/** Input members that hold a database connection, per tool: their password part is masked. */
const connectionMembers = new Map<string, Set<string>>([
  ['db_query', new Set(['connection'])],
  ['db_schema', new Set(['connection'])],
]);

export function isConnectionInputMember(tool: string | undefined, member: string): boolean {
  if (tool === undefined) return false;
  return connectionMembers.get(tool)?.has(member) ?? false;
}

// The password of an address (scheme://user:password@host) and a password
// parameter of its query (?password=... or &password=...).
const ADDRESS_PASSWORD = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/[^:@/?#]*:)([^@/?#]*)(@)/;
const ADDRESS_PASSWORD_PARAMETER = /([?&]password=)([^&#]*)/gi;
// password = value in a key=value connection string: a quoted value (a quote
// or backslash inside escaped with a backslash) or a run up to white space.
const KEY_VALUE_PASSWORD = /(^|\s)password\s*=\s*(?:'(?:[^'\\]|\\.)*'?|\S*)/gi;

/** A connection (address or key=value string) with its password part replaced by `mask`. */
export function maskConnectionPassword(connection: string, mask: string): string {
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(connection)) {
    return connection.replace(ADDRESS_PASSWORD, `$1${mask}$3`).replace(ADDRESS_PASSWORD_PARAMETER, `$1${mask}`);
  }
  return connection.replace(KEY_VALUE_PASSWORD, `$1password=${mask}`);
}

/** An input member's value as it may be shown: the password part of a connection masked. */
export function maskInputMember(tool: string | undefined, member: string, value: unknown, mask: string): unknown {
  return typeof value === 'string' && isConnectionInputMember(tool, member) ? maskConnectionPassword(value, mask) : value;
}
