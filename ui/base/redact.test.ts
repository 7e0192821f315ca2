import { describe, expect, it } from 'vitest';
import { redactSecrets } from './redact';

const R = '***REDACTED***';
const a = (n: number, c = 'a') => c.repeat(n);

describe('redactSecrets', () => {
  it.each([
    ['OpenAI-form key', `key sk-${a(20)} end`, `key ${R} end`],
    ['OpenAI-form key too short', `sk-${a(19)}`, `sk-${a(19)}`],
    ['OpenAI-form key with _ and -', `sk-proj_${a(12)}-${a(8)}`, R],
    ['GitHub token, exactly 36', `ghp_${a(36, 'A')}`, R],
    ['GitHub token, 40 keeps the last four', `ghp_${a(36, 'B')}WXYZ`, `${R}WXYZ`],
    ['GitHub token, 35 stays', `ghp_${a(35, 'C')}`, `ghp_${a(35, 'C')}`],
    ['GitLab token', `glpat-${a(20, 'x')}`, R],
    ['Slack bot token', `xoxb-123-456-${a(6, 'z')}`, R],
    ['Slack token of type q stays', `xoxq-${a(12)}`, `xoxq-${a(12)}`],
    ['AWS key id', `AKIA${a(16, 'Q')}`, R],
    ['AWS key id with lower case stays', `AKIA${a(16, 'q')}`, `AKIA${a(16, 'q')}`],
    [
      'JSON Web Token',
      'Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.abcdef',
      `Bearer ${R}`,
    ],
    ['JWT with a short third segment stays', 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.abcde', 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.abcde'],
    ['inside a longer word', `mysk-${a(24)}`, `my${R}`],
    ['case-sensitive prefix', `SK-${a(24)}`, `SK-${a(24)}`],
    ['several shapes in one text', `a=sk-${a(20)} b=AKIA${a(16, 'Z')}`, `a=${R} b=${R}`],
    ['OpenAI project key', `sk-proj-${a(40)}_${a(30, 'B')}-x`, R],
    ['Anthropic key', `sk-ant-api03-${a(90, 'C')}-AA`, R],
    ['Google API key', `x AIza${a(35, 'D')} y`, `x ${R} y`],
    ['Google API key one short stays', `AIza${a(34, 'D')}`, `AIza${a(34, 'D')}`],
    ['GitHub fine-grained token', `github_pat_11${a(20, 'E')}_${a(59, 'F')}`, R],
  ])('%s', (_name, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });

  // Credentials named by a header or an assignment, whatever shape their
  // value has: a command line, a URL, a JSON member, and JSON inside a log line.
  it.each([
    ['Authorization header', `curl -H "Authorization: Bearer abc.def-123" https://x.de`, `curl -H "Authorization: Bearer ${R}" https://x.de`],
    ['Basic scheme, other case', `authorization:Basic dXNlcjpwYXNz`, `authorization:Basic ${R}`],
    ['x-api-key header', `-H 'x-api-key: geheim_1' -d x`, `-H 'x-api-key: ${R}' -d x`],
    ['x-goog-api-key header holding a key shape', `-H "x-goog-api-key: AIza${a(35, 'G')}"`, `-H "x-goog-api-key: ${R}"`],
    ['header as a JSON member', `{"x-api-key":"geheim","n":1}`, `{"x-api-key":"${R}","n":1}`],
    ['header in JSON inside a log line', `{"command":"curl -H \\"Authorization: Bearer tok9\\""}`, `{"command":"curl -H \\"Authorization: Bearer ${R}\\""}`],
    ['JSON member inside JSON', `{\\"Authorization\\":\\"Bearer tok9\\"}`, `{\\"Authorization\\":\\"Bearer ${R}\\"}`],
    ['api_key= in a URL', 'https://x.de/v1?api_key=abc123&q=1', `https://x.de/v1?api_key=${R}&q=1`],
    ['token= of a longer name', 'GITHUB_TOKEN=abc123 npm publish', `GITHUB_TOKEN=${R} npm publish`],
    ['password= with a quoted value', `mysql password="mein geheimes" -e 1`, `mysql password=${R} -e 1`],
    ['password= JSON-escaped', `{"c":"login password=\\"a b\\" x"}`, `{"c":"login password=${R} x"}`],
    ['a name without a value stays', 'Authorization: ', 'Authorization: '],
    ['max_tokens= is no token', 'max_tokens=100', 'max_tokens=100'],
    ['already redacted stays the same', `password=${R}`, `password=${R}`],
    ['password of a database address', 'psql postgresql://app:s3cr%21t@db.local:5432/shop -c 1', `psql postgresql://app:${R}@db.local:5432/shop -c 1`],
    ['password of an address inside JSON', `{"connection":"mysql://root:geheim@127.0.0.1/x"}`, `{"connection":"mysql://root:${R}@127.0.0.1/x"}`],
    ['address without a password stays', 'postgresql://app@db.local/shop', 'postgresql://app@db.local/shop'],
    ['host and port without a user stay', 'https://x.de:8443/a@b', 'https://x.de:8443/a@b'],
    ['password= of a connection string', `host=db password='a b' dbname=x`, `host=db password=${R} dbname=x`],
  ])('%s', (_name, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });
});
