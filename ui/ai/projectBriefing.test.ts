// @vitest-environment node
// The project briefing on the real back end (command host with a temporary
// HOME): real git repositories, real files, the platform's folder listing.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import {
  BRIEFING_CACHE_TTL_MS,
  BRIEFING_GIT,
  BRIEFING_GIT_TIMEOUT_MS,
  buildProjectBriefing,
  invalidateBriefing,
} from './projectBriefing';

const TMP = realpathSync(tmpdir());
let host: CommandHost;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let clock: ManualClock;
let folderCount = 0;

beforeAll(async () => {
  // git must not find a repository above the test folders
  host = await startCommandHost({ install: false, env: { GIT_CEILING_DIRECTORIES: TMP } });
}, 30000);
afterAll(async () => {
  await host?.stop();
});

beforeEach(() => {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    return host.transport(cmd, args);
  });
  clock = new ManualClock();
  setClock(clock);
  invalidateBriefing();
});
afterEach(() => {
  setClock(null);
  setTransport(null);
});

// ---- fixtures ----

const GIT_ENV = {
  ...process.env,
  HOME: TMP,
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_AUTHOR_NAME: 'Test',
  GIT_AUTHOR_EMAIL: 'test@example.invalid',
  GIT_COMMITTER_NAME: 'Test',
  GIT_COMMITTER_EMAIL: 'test@example.invalid',
  GIT_CEILING_DIRECTORIES: TMP,
};

function git(dir: string, ...args: string[]): string {
  return execFileSync('git', args, { cwd: dir, env: GIT_ENV, encoding: 'utf8' }).trim();
}

/** A new folder in the host's home with the given files (path -> text). */
function folder(files: Record<string, string> = {}, name = `p${++folderCount}`): string {
  const dir = join(host.home, 'projekte', name);
  mkdirSync(dir, { recursive: true });
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

function commit(dir: string, file: string, text: string, message: string): void {
  writeFileSync(join(dir, file), text);
  git(dir, 'add', file);
  git(dir, 'commit', '-q', '-m', message);
}

// ---- cases ----

interface Case {
  name: string;
  /** Makes the project folder; answers the expected text. */
  make: () => string | { dir: string; expected: string };
}

const head = (dir: string) => `=== PROJEKT-BRIEFING: Web ===\nPfad: ${dir}\n`;

const cases: Case[] = [
  {
    name: 'a folder that is not a repository',
    make: () => {
      const dir = folder({ 'notiz.txt': 'x' });
      return {
        dir,
        expected: `${head(dir)}\n[GIT]: Branch "master" (noch kein Commit), 0 offene Aenderungen\n\n[STRUKTUR (Auszug)]:\nnotiz.txt`,
      };
    },
  },
  {
    name: 'a repository without commits on branch main',
    make: () => {
      const dir = folder();
      git(dir, 'init', '-q', '-b', 'main');
      writeFileSync(join(dir, 'neu.txt'), 'neu');
      return {
        dir,
        expected: `${head(dir)}\n[GIT]: Branch "main" (noch kein Commit), 1 offene Aenderungen\n\n[STRUKTUR (Auszug)]:\nneu.txt`,
      };
    },
  },
  {
    name: 'a detached head with commits',
    make: () => {
      const dir = folder();
      git(dir, 'init', '-q', '-b', 'main');
      commit(dir, 'a.txt', '1', 'eins');
      commit(dir, 'a.txt', '2', 'zwei');
      git(dir, 'checkout', '-q', '--detach', 'HEAD');
      const recent = git(dir, 'log', '--oneline', '-3');
      expect(recent.split('\n')).toHaveLength(2);
      return {
        dir,
        expected: `${head(dir)}\n[GIT]: Branch "master", 0 offene Aenderungen\nLetzte Commits:\n${recent}\n\n[STRUKTUR (Auszug)]:\na.txt`,
      };
    },
  },
  {
    name: 'four commits and two changed files: the last three commits',
    make: () => {
      const dir = folder();
      git(dir, 'init', '-q', '-b', 'develop');
      commit(dir, 'a.txt', '1', 'erster Stand');
      commit(dir, 'b.txt', '1', 'zweiter Stand');
      commit(dir, 'c.txt', '1', 'dritter Stand');
      commit(dir, 'd.txt', '1', 'vierter Stand');
      writeFileSync(join(dir, 'a.txt'), 'geaendert');
      writeFileSync(join(dir, 'e.txt'), 'neu');
      const recent = git(dir, 'log', '--oneline', '-3');
      expect(recent.split('\n').map((l) => l.replace(/^\S+ /, ''))).toEqual(['vierter Stand', 'dritter Stand', 'zweiter Stand']);
      return {
        dir,
        expected:
          `${head(dir)}\n[GIT]: Branch "develop", 2 offene Aenderungen\nLetzte Commits:\n${recent}\n\n` +
          '[STRUKTUR (Auszug)]:\na.txt  b.txt  c.txt  d.txt  e.txt',
      };
    },
  },
  {
    name: 'an empty MORVIK_SPEC.md next to a README: the README, 1,500 characters',
    make: () => {
      const readme = `\n# Titel\n${'r'.repeat(3000)}`;
      const dir = folder({ 'MORVIK_SPEC.md': '', 'README.md': readme });
      return {
        dir,
        expected:
          `${head(dir)}\n[SOLL-FUNKTIONEN — VERBINDLICH (Quelle: README.md). Diese Funktionen sind fix und duerfen NIEMALS weggelassen oder abgeschaltet werden:]\n` +
          `${readme.slice(0, 1500).trim()}\n\n[GIT]: Branch "master" (noch kein Commit), 0 offene Aenderungen\n\n` +
          '[STRUKTUR (Auszug)]:\nMORVIK_SPEC.md  README.md',
      };
    },
  },
  {
    name: 'a longer MORVIK_SPEC.md cut at 2,000 characters',
    make: () => {
      const spec = `- Login\n- Export\n${'ä'.repeat(2500)}`;
      const dir = folder({ 'MORVIK_SPEC.md': spec, 'README.md': 'nicht gelesen' });
      return {
        dir,
        expected:
          `${head(dir)}\n[SOLL-FUNKTIONEN — VERBINDLICH (Quelle: MORVIK_SPEC.md). Diese Funktionen sind fix und duerfen NIEMALS weggelassen oder abgeschaltet werden:]\n` +
          `${spec.slice(0, 2000)}\n\n[GIT]: Branch "master" (noch kein Commit), 0 offene Aenderungen\n\n` +
          '[STRUKTUR (Auszug)]:\nMORVIK_SPEC.md  README.md',
      };
    },
  },
  {
    name: '50 top-level entries: 45 shown, folders first, upper case before lower case, then the overflow',
    make: () => {
      const files = Array.from({ length: 40 }, (_, i) => `f${String(i).padStart(2, '0')}.txt`);
      const dirNames = ['alpha', '_build', 'Zeta', 'Beta'];
      const dir = folder();
      for (const name of [...files, 'a.txt', 'Z.txt', 'README.md'].reverse()) writeFileSync(join(dir, name), '');
      for (const name of [...dirNames, '.git', 'node_modules', '.venv']) mkdirSync(join(dir, name));
      const shown = ['Beta/', 'Zeta/', '_build/', 'alpha/', 'README.md', 'Z.txt', 'a.txt', ...files.slice(0, 38)];
      return {
        dir,
        expected: `${head(dir)}\n[GIT]: Branch "master" (noch kein Commit), 0 offene Aenderungen\n\n[STRUKTUR (Auszug)]:\n${shown.join('  ')}  … (+2)`,
      };
    },
  },
  {
    name: 'a project outside the home folder: no structure block',
    make: () => {
      const dir = mkdtempSync(join(TMP, 'morvik-outside-'));
      writeFileSync(join(dir, 'README.md'), 'Aussen');
      return {
        dir,
        expected:
          `${head(dir)}\n[SOLL-FUNKTIONEN — VERBINDLICH (Quelle: README.md). Diese Funktionen sind fix und duerfen NIEMALS weggelassen oder abgeschaltet werden:]\n` +
          'Aussen\n\n[GIT]: Branch "master" (noch kein Commit), 0 offene Aenderungen',
      };
    },
  },
];

describe('buildProjectBriefing', () => {
  it.each(cases)('$name', async ({ make }) => {
    const made = make();
    const { dir, expected } = typeof made === 'string' ? { dir: made, expected: '' } : made;
    try {
      expect(await buildProjectBriefing('Web', dir)).toBe(expected);
    } finally {
      if (!dir.startsWith(host.home)) rmSync(dir, { recursive: true, force: true });
    }
  });

  it('answers "" when no folder is given, without calling anything', async () => {
    expect(await buildProjectBriefing('Web')).toBe('');
    expect(await buildProjectBriefing('Web', '')).toBe('');
    expect(calls).toEqual([]);
  });

  it('runs only the fixed git lines, in the project folder, with the time limit', async () => {
    const dir = folder({ 'a.txt': '' }, `p$(touch pwned)'"; x`);
    git(dir, 'init', '-q', '-b', 'main');
    await buildProjectBriefing('Web', dir);
    const gitCalls = calls.filter((c) => c.cmd === 'execute_command');
    expect(gitCalls.map((c) => c.args)).toEqual(
      [BRIEFING_GIT.branch, BRIEFING_GIT.status, BRIEFING_GIT.recent, BRIEFING_GIT.symbolicRef].map((command) => ({
        command,
        cwd: dir,
        timeoutMs: BRIEFING_GIT_TIMEOUT_MS,
      })),
    );
  });
});

describe('briefing cache', () => {
  it('keeps a folder\'s text for 60 s; expiry or invalidating renews it', async () => {
    const dir = folder({ 'README.md': 'eins' });
    const other = folder({ 'README.md': 'anders' });
    const readme = (text: string) => writeFileSync(join(dir, 'README.md'), text);
    const first = await buildProjectBriefing('Web', dir);
    expect(first).toContain('\neins\n');
    await buildProjectBriefing('Web', other);

    readme('zwei');
    clock.time += BRIEFING_CACHE_TTL_MS - 1;
    expect(await buildProjectBriefing('Web', dir)).toBe(first);
    clock.time += 1;
    expect(await buildProjectBriefing('Web', dir)).toContain('\nzwei\n');

    readme('drei');
    invalidateBriefing(other);
    expect(await buildProjectBriefing('Web', dir)).toContain('\nzwei\n');
    invalidateBriefing(dir);
    expect(await buildProjectBriefing('Web', dir)).toContain('\ndrei\n');

    readme('vier');
    invalidateBriefing();
    expect(await buildProjectBriefing('Web', dir)).toContain('\nvier\n');
  });
});
