// Texts that leave this desktop for the hub: the project context that goes to
// the AI provider, and the answers posted into hub channels, which the maker's
// server and the other agents read. Configuration files such as wp-config.php
// or .env.example hold passwords and keys; none of them may travel.
import { redactSecrets } from '../../base/redact';
import { SECRET_PATTERNS } from '../../tools/toolGuards';

/** What stands in place of a secret (or of a whole line that assigns one). */
export const HUB_SECRET_MARK = '[entfernt: Secret]';

const TOKEN_SHAPES: readonly RegExp[] = SECRET_PATTERNS.map((p) => new RegExp(p.source, 'g'));

/** A name that holds a secret: it contains password, passwd, secret or token, or ends in key (any case). */
export function isSecretName(name: string): boolean {
  return /password|passwd|secret|token/i.test(name) || /key$/i.test(name);
}

/**
 * Where a line names what it assigns, the name in group 1:
 * - at the line's start (after blanks, a list dash, declaration words and an
 *   opening quote): `NAME=`, `NAME:`, `NAME =>`, also `$this->name =` and
 *   `config.name =` (a "==" or "::" is no assignment);
 * - anywhere, a quoted member name followed by ":" or "=>" (JSON, PHP arrays);
 * - a `define('NAME', ...)` call.
 */
const ASSIGNED_NAMES: readonly RegExp[] = [
  /^\s*(?:-\s+)?(?:(?:export|const|let|var|final|private|public|protected|static|readonly)\s+)*["'`]?([$@]?[\w.$[\]-]*?(?:->[\w$]+)*)["'`]?\s*(?:=>|=(?!=)|:(?!:))/,
  /["'`]([\w.$-]+)["'`]\s*(?:=>|:(?!:))/g,
  /\bdefine\s*\(\s*["']([^"']+)["']\s*,/gi,
];

function assignsSecret(line: string): boolean {
  for (const pattern of ASSIGNED_NAMES) {
    if (!pattern.global) {
      const name = pattern.exec(line)?.[1];
      if (name && isSecretName(name)) return true;
      continue;
    }
    for (const match of line.matchAll(pattern)) {
      if (isSecretName(match[1])) return true;
    }
  }
  return false;
}

/**
 * The text with its secrets removed: every line that assigns a value to a
 * secret name becomes the mark (its indentation kept), every token shape of
 * the secret guard becomes the mark, and what the log redaction finds (header
 * and address forms, further token shapes) is masked as there.
 */
export function redactForHub(text: string): string {
  const lines = text.split('\n').map((line) => (assignsSecret(line) ? `${/^\s*/.exec(line)?.[0] ?? ''}${HUB_SECRET_MARK}` : line));
  let out = lines.join('\n');
  for (const shape of TOKEN_SHAPES) out = out.replace(shape, HUB_SECRET_MARK);
  return redactSecrets(out);
}
