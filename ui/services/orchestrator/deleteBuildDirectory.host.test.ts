// @vitest-environment node
// Removing build folders with the real back end (the command host) in a
// temporary HOME: only a "morvik-build-…" folder directly inside
// ~/morvik-builds goes; anything else is refused with nothing removed.
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { deleteBuildDirectory } from './orchestratorStore';

let host: CommandHost;
let errors: unknown[][];

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host?.stop();
});
beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  // A home with a build, a look-alike beside the base, per-user files and other work.
  const base = join(host.home, 'morvik-builds');
  mkdirSync(join(base, 'morvik-build-20261201-100000-app', 'src'), { recursive: true });
  writeFileSync(join(base, 'morvik-build-20261201-100000-app', 'src', 'main.ts'), 'export {};');
  mkdirSync(join(base, 'project'), { recursive: true });
  writeFileSync(join(base, 'project', 'keep.txt'), 'keep');
  mkdirSync(join(host.home, 'morvik-build-outside'), { recursive: true });
  writeFileSync(join(host.home, 'morvik-build-outside', 'keep.txt'), 'keep');
  mkdirSync(join(host.home, '.morvik'), { recursive: true });
  writeFileSync(join(host.home, '.morvik', 'builds.json'), '[]');
  mkdirSync(join(host.home, 'work'), { recursive: true });
  writeFileSync(join(host.home, 'work', 'thesis.txt'), 'Kapitel 1');
});
afterEach(() => {
  vi.restoreAllMocks();
});

/** Every file below the home folder (symbolic links not followed), relative to it. */
function filesOfHome(dir = host.home, prefix = ''): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...filesOfHome(join(dir, entry.name), rel));
    else out.push(rel);
  }
  return out.sort();
}

const OUTSIDE = 'Build-Verzeichnis liegt ausserhalb von morvik-builds: ';

describe('deleteBuildDirectory', () => {
  it('removes a build folder inside the base with everything below it', async () => {
    const dir = join(host.home, 'morvik-builds', 'morvik-build-20261201-100000-app');
    const before = filesOfHome();
    await deleteBuildDirectory(dir);
    expect(existsSync(dir)).toBe(false);
    expect(filesOfHome()).toEqual(before.filter((f) => !f.startsWith('morvik-builds/morvik-build-20261201-100000-app/')));
    expect(errors).toEqual([]);
  });

  it('does nothing for a build folder that is gone already', async () => {
    await expect(deleteBuildDirectory(join(host.home, 'morvik-builds', 'morvik-build-gone'))).resolves.toBeUndefined();
  });

  it.each([
    ['the base itself', () => join(host.home, 'morvik-builds')],
    ['the home folder', () => host.home],
    ['the root', () => '/'],
    ['~/.morvik', () => join(host.home, '.morvik')],
    ['a path with ".." leading out', () => `${host.home}/morvik-builds/morvik-build-20261201-100000-app/../../work`],
    ['".." out to a look-alike beside the base', () => `${host.home}/morvik-builds/../morvik-build-outside`],
    ['a folder not named morvik-build-…', () => join(host.home, 'morvik-builds', 'project')],
    ['a remote build folder', () => '~/morvik-builds/morvik-build-20261201-100000-app'],
  ])('refuses %s and removes nothing', async (_case, target) => {
    const before = filesOfHome();
    const dir = target();
    await expect(deleteBuildDirectory(dir)).rejects.toThrow(`${OUTSIDE}${dir}`);
    expect(filesOfHome()).toEqual(before);
    expect(errors).toHaveLength(1);
    expect(errors[0][0]).toBe('Build-Verzeichnis konnte nicht geloescht werden:');
    expect(String(errors[0][1])).toContain(`${OUTSIDE}${dir}`);
  });

  it('removes a symbolic link named morvik-build-… itself, never its target', async () => {
    const link = join(host.home, 'morvik-builds', 'morvik-build-x');
    symlinkSync(join(host.home, 'work'), link);
    await deleteBuildDirectory(link);
    expect(existsSync(link) || lstatSync(link, { throwIfNoEntry: false }) !== undefined).toBe(false);
    expect(readFileSync(join(host.home, 'work', 'thesis.txt'), 'utf8')).toBe('Kapitel 1');
  });
});
