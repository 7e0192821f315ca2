// @vitest-environment node
// The map of calls holds exactly the names the back end answers: the commands
// of the release command table and the platform operations the program
// carries out, as the test build's program morvik-call-names lists them.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { callNames } from './commands';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD = process.env.MORVIK_BUILD_DIR ?? join(ROOT, 'build');
const LISTER = join(BUILD, 'tests', 'morvik-call-names');

function backEndNames(): { commands: string[]; operations: string[] } {
  if (!existsSync(LISTER))
    throw new Error(`${LISTER} is missing; build it with: cmake --build ${BUILD} --target morvik-call-names`);
  const out = execFileSync(LISTER, { encoding: 'utf8', timeout: 60_000 });
  const commands: string[] = [];
  const operations: string[] = [];
  for (const line of out.split('\n').filter(Boolean)) {
    const [kind, name] = line.split(' ');
    (kind === 'command' ? commands : operations).push(name);
  }
  return { commands, operations };
}

describe('the map of calls', () => {
  it('holds exactly the back end command table and platform operations', () => {
    const { commands, operations } = backEndNames();
    expect(commands.length).toBeGreaterThan(0);
    expect(operations.length).toBeGreaterThan(0);
    const declared = [...callNames];
    expect(declared.filter((n) => !n.startsWith('plugin:')).sort()).toEqual([...commands].sort());
    expect(declared.filter((n) => n.startsWith('plugin:')).sort()).toEqual([...operations].sort());
  });
});
