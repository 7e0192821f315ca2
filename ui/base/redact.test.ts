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
  ])('%s', (_name, input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });
});
