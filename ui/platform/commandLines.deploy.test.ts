// @vitest-environment node
// The lines of the deployment and database tools where a value passes
// through a second reader after /bin/sh: rsync's own splitting of its `-e`
// value (checked against the real rsync with a recording ssh), and SQL
// identifiers.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { rsyncDeployLine } from './commandLines';
import { quoteIdentifier } from './lines/database';

describe('rsyncDeployLine', () => {
  it.each([
    ['a plain key', '/home/u/.ssh/id_ed25519'],
    ['a key path with blanks and quotes', `/tmp/mein "Schlüssel"/it's key`],
  ])('hands ssh the batch options, %s as one argument and the port', (_name, keyFile) => {
    const dir = mkdtempSync(join(tmpdir(), 'morvik-rsync-e-'));
    try {
      const record = join(dir, 'args');
      // Writes one argument per line and fails, so rsync stops there.
      writeFileSync(join(dir, 'ssh'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${record}'\nexit 1\n`);
      chmodSync(join(dir, 'ssh'), 0o755);
      const line = rsyncDeployLine({ source: dir, user: 'deploy', host: '192.0.2.1', port: 2222, keyFile, target: '/srv/app' });
      try {
        execFileSync('/bin/sh', ['-c', line], { env: { PATH: `${dir}:/usr/bin:/bin` }, stdio: 'ignore' });
      } catch {
        // the recording ssh fails on purpose
      }
      const args = readFileSync(record, 'utf8').split('\n');
      expect(args.slice(0, 10)).toEqual([
        '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=accept-new', '-o', 'ConnectTimeout=10', '-i', keyFile, '-p', '2222',
      ]);
      expect(args).toContain('192.0.2.1');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('quoteIdentifier', () => {
  it.each([
    ['users', '"', '"users"'],
    ['public.users', '"', '"public"."users"'],
    ['x"; DROP TABLE y; --', '"', '"x""; DROP TABLE y; --"'],
    ['shop.items', '`', '`shop`.`items`'],
    ['a`b', '`', '`a``b`'],
  ] as const)('%s with %s gives %s', (table, quote, expected) => {
    expect(quoteIdentifier(table, quote)).toBe(expected);
  });
});
