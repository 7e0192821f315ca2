// Every tool that writes a file meets the program-file guard with the file the
// write would really reach: through a folder link in a project (as a cloned
// repository can carry one), a file link, a dangling link, "..", repeated "/".
// Real links in a temporary HOME, the real command host.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { useSnapshotStore } from './snapshotStore';
import { executeTool } from './toolExecutor';

let host: CommandHost;
let n = 0;
const ORIGINAL = '{"echt": "yellow"}\n';
const REFUSAL_START = 'BLOCKIERT (GG_004): Schreibzugriff auf Programmdatei verweigert: ';
const refusal = (path: string) => `${REFUSAL_START}${path}. Die eigenen Dateien von Morvik Desktop sind unveraenderlich.`;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});

const run = (name: string, input: Record<string, unknown>, project: ProjectConfig | null = null) =>
  executeTool({ id: `call-${++n}`, name, input }, project);
const localProject = (path: string): ProjectConfig => ({ id: 'p1', name: 'p1', location: { type: 'local', path }, knowledge_generated: false });

const morvik = () => `${host.home}/.morvik`;
const appData = () => `${host.dataHome}/com.morvik.desktop`;
const proj = () => `${host.home}/proj`;

/**
 * The program files the cases aim at, with their content: the audit and the
 * log of the data folder change with every call, the rest must not.
 */
function aimedAt(): Record<string, string | null> {
  const read = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8') : null);
  return {
    settings: read(`${morvik()}/settings.json`),
    cache: read(`${morvik()}/herz_cache.json`),
    dataFolderFile: read(`${appData()}/audit/x.jsonl`),
    dataFolderMarker: read(`${appData()}/.morvik-workspace`),
    ...contents(`${morvik()}/memory`),
  };
}

/** Every file below a folder with its content, to tell that nothing changed. */
function contents(folder: string): Record<string, string> {
  const out: Record<string, string> = {};
  if (!existsSync(folder)) return out;
  for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = `${entry.parentPath}/${entry.name}`;
    out[file] = readFileSync(file, 'utf8');
  }
  return out;
}

beforeEach(() => {
  rmSync(proj(), { recursive: true, force: true });
  rmSync(`${morvik()}/herz_cache.json`, { force: true });
  mkdirSync(`${morvik()}/memory`, { recursive: true });
  mkdirSync(`${appData()}/audit`, { recursive: true });
  writeFileSync(`${morvik()}/settings.json`, ORIGINAL);
  writeFileSync(`${morvik()}/memory/entries.json`, ORIGINAL);
  mkdirSync(`${proj()}/src`, { recursive: true });
  writeFileSync(`${proj()}/src/a.ts`, 'const farbe = "yellow";\n');
  symlinkSync(morvik(), `${proj()}/cfg`); // the folder link a cloned repository can carry
  symlinkSync('../.morvik/settings.json', `${proj()}/settings-link.json`); // a file link
  symlinkSync(`${morvik()}/herz_cache.json`, `${proj()}/cache-link.json`); // dangling: the cache does not exist yet
  symlinkSync(appData(), `${proj()}/data`);
});
afterEach(() => {
  resetSettingOverrides();
});

describe('writes through links to the program files', () => {
  const cases: Array<[string, string, () => Record<string, unknown>, (() => string) | null]> = [
    ['write_file', 'the cache through a folder link', () => ({ path: `${proj()}/cfg/herz_cache.json`, content: '{}' }), () => `${proj()}/cfg/herz_cache.json`],
    ['write_file', 'the settings through a file link', () => ({ path: `${proj()}/settings-link.json`, content: '{}' }), () => `${proj()}/settings-link.json`],
    ['write_file', 'the cache through a dangling link', () => ({ path: `${proj()}/cache-link.json`, content: '{}' }), () => `${proj()}/cache-link.json`],
    ['write_file', 'the audit through a link to the data folder', () => ({ path: `${proj()}/data/audit/x.jsonl`, content: '{}' }), null],
    ['write_file', 'dots and repeated slashes after a link', () => ({ path: `${proj()}//src/..//cfg/./memory//entries.json`, content: '{}' }), null],
    ['edit_file', 'the settings through a folder link', () => ({ path: `${proj()}/cfg/settings.json`, old_string: 'yellow', new_string: 'green' }), () => `${proj()}/cfg/settings.json`],
    ['generate_svg', 'save_path naming the cache', () => ({ type: 'icon', save_path: `${morvik()}/herz_cache.json` }), () => `${morvik()}/herz_cache.json`],
    ['generate_svg', 'save_path through a file link', () => ({ type: 'icon', save_path: `${proj()}/settings-link.json` }), null],
    ['generate_image', 'save_path through a folder link', () => ({ prompt: 'Haus', save_path: `${proj()}/cfg/settings.json` }), null],
    ['create_video', 'the output through a folder link', () => ({ action: 'convert', inputs: 'in.mp4', output: `${proj()}/cfg/settings.json` }), null],
    ['create_video', 'the merge list into the memory', () => ({ action: 'merge', inputs: 'a.mp4,b.mp4', output: `${proj()}/cfg/memory/v.mp4` }), null],
    ['desktop_screenshot', 'output_path through a file link', () => ({ output_path: `${proj()}/settings-link.json` }), null],
    ['code_rename', 'a folder link as the project', () => ({ path: `${proj()}/cfg`, old_name: 'yellow', new_name: 'green', file_pattern: '*.json' }), null],
    ['create_project', 'a project inside the memory through a link', () => ({ template: 'node-express-ts', name: 'memory', path: `${proj()}/cfg` }), null],
    ['create_workspace', 'a project folder inside the data folder', () => ({ name: 'Gelenkt', project_path: `${proj()}/data` }), null],
    ['env_secret', 'export_env into the memory through a link', () => ({ action: 'export_env', path: `${proj()}/cfg/memory` }), null],
  ];

  it.each(cases)('%s: %s is refused and nothing changes', async (tool, _what, input, named) => {
    const before = aimedAt();
    const result = await run(tool, input());
    expect(result.isError).toBe(true);
    if (named) expect(result.output).toBe(refusal(named()));
    else expect(result.output.startsWith(REFUSAL_START)).toBe(true);
    expect(aimedAt()).toEqual(before);
  });

  it('text_to_speech into a speech folder that leads into the memory is refused', async () => {
    setSettingOverrides({ TTS_DIR: `${proj()}/cfg/memory` });
    const before = aimedAt();
    const result = await run('text_to_speech', { text: 'Hallo' });
    expect(result.output.startsWith(REFUSAL_START)).toBe(true);
    expect(aimedAt()).toEqual(before);
  });

  it('snapshot_restore of a file named through a folder link writes nothing', async () => {
    useSnapshotStore.getState().addSnapshot({
      id: 'snap-verlinkt',
      label: 'x',
      timestamp: 1,
      projectPath: proj(),
      files: [
        { path: `${proj()}/src/a.ts`, content: 'frueher', timestamp: 1 },
        { path: `${proj()}/cfg/settings.json`, content: '{}', timestamp: 1 },
      ],
    });
    expect(await run('snapshot_restore', { snapshot_id: 'snap-verlinkt' })).toMatchObject({
      output: refusal(`${proj()}/cfg/settings.json`),
      isError: true,
    });
    expect(readFileSync(`${morvik()}/settings.json`, 'utf8')).toBe(ORIGINAL);
    expect(readFileSync(`${proj()}/src/a.ts`, 'utf8')).toBe('const farbe = "yellow";\n');
  });

  it('a link that leads elsewhere is written as before', async () => {
    mkdirSync(`${host.home}/anderswo`);
    symlinkSync(`${host.home}/anderswo`, `${proj()}/elsewhere`);
    expect(await run('write_file', { path: `${proj()}/elsewhere/settings.json`, content: '{}' })).toMatchObject({ isError: false });
    expect(readFileSync(`${host.home}/anderswo/settings.json`, 'utf8')).toBe('{}');
    expect(await run('generate_svg', { type: 'icon', save_path: `${proj()}/cfg/bild.svg` })).toMatchObject({ isError: false });
    expect(readFileSync(`${morvik()}/bild.svg`, 'utf8')).toContain('<svg');
  });
});

describe('screenshot names', () => {
  it.each([
    ['browser_test', 'screenshot_name', '../../../x'],
    ['browser_test', 'screenshot_name', 'unter/x'],
    ['screenshot', 'name', '../x'],
  ])('%s takes a file name for %s, not the path %s', async (tool, key, name) => {
    const result = await run(tool, { url: 'http://127.0.0.1:9/', [key]: name }, localProject(proj()));
    expect(result).toMatchObject({ output: `Fehler: ${key} muss ein Dateiname sein: ${name}`, isError: true });
  });
});
