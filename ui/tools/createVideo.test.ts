// create_video through executeTool on the real back end (command host) with
// Debian's ffmpeg, on tiny videos and pictures the test makes from ffmpeg's
// own test sources; ffprobe looks at what came out.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../platform';
import type { CommandHost } from '../platform/testing/commandHost';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;
let media: string;
let tmp: string;
let calls: string[];

function ffmpeg(...args: string[]): void {
  execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

interface Probe {
  format: string;
  duration: number;
  width: number;
  height: number;
}

function probe(file: string): Probe {
  const out = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name,duration:stream=width,height', '-of', 'json', file], {
      encoding: 'utf8',
    }),
  ) as { format: { format_name: string; duration?: string }; streams: Array<{ width?: number; height?: number }> };
  const video = out.streams.find((s) => s.width !== undefined) ?? {};
  return { format: out.format.format_name, duration: Number(out.format.duration ?? 0), width: video.width ?? 0, height: video.height ?? 0 };
}

/** A two-second 160 x 120 video of ffmpeg's test pattern. */
function makeVideo(file: string, source = 'testsrc'): void {
  ffmpeg('-f', 'lavfi', '-i', `${source}=size=160x120:rate=10`, '-t', '2', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', file);
}

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'morvik-video-tmp-'));
  host = await startToolHost({ TMPDIR: tmp });
  media = join(host.home, 'medien');
  mkdirSync(join(media, "o'neil"), { recursive: true });
  makeVideo(join(media, 'a.mp4'));
  makeVideo(join(media, 'b.mp4'), 'testsrc2');
  makeVideo(join(media, "o'neil", 'c.mp4'));
  for (const [i, colour] of ['red', 'blue'].entries())
    ffmpeg('-f', 'lavfi', '-i', `color=${colour}:size=64x48`, '-frames:v', '1', join(media, `bild${i + 1}.png`));
  calls = [];
  // the list file's write and the ffmpeg runs, in order (not the log, audit and screenshot calls around them)
  setTransport(async (cmd, args) => {
    const a = (args ?? {}) as { path?: string; command?: string };
    if (cmd === 'write_file_content' && a.path?.endsWith('_list.txt')) calls.push(cmd);
    if (cmd === 'execute_command' && a.command?.includes('ffmpeg')) calls.push(cmd);
    return host.transport(cmd, args);
  });
}, 120_000);
afterAll(async () => {
  await host?.stop();
});

describe('create_video runs ffmpeg', () => {
  const at = (name: string) => join(media, name);

  it.each([
    {
      name: 'thumbnail: one frame as a picture',
      input: () => ({ action: 'thumbnail', inputs: at('a.mp4'), output: at('thumb.png') }),
      check: (p: Probe) => expect(p).toMatchObject({ width: 160, height: 120 }),
    },
    {
      name: 'convert: into the output\'s format',
      input: () => ({ action: 'convert', inputs: at('a.mp4'), output: at('a.mkv') }),
      check: (p: Probe) => expect(p.format).toContain('matroska'),
    },
    {
      name: 'trim: from start to end, copied',
      input: () => ({ action: 'trim', inputs: at('a.mp4'), output: at('kurz.mp4'), options: '{"start": "00:00:00", "end": "00:00:01"}' }),
      check: (p: Probe) => expect(p.duration).toBeLessThan(1.9),
    },
    {
      name: 'slideshow: the pictures of a glob, scaled to 1920 x 1080, duration times inputs',
      input: () => ({ action: 'slideshow', inputs: at('bild*.png'), output: at('show.mp4'), options: '{"fps": 1, "duration": 1}' }),
      check: (p: Probe) => {
        expect(p).toMatchObject({ width: 1920, height: 1080 });
        expect(p.duration).toBeCloseTo(1, 0);
      },
    },
    {
      name: 'add_text: a text with a quote, a colon, a backslash and an expansion is no filter syntax',
      input: () => ({ action: 'add_text', inputs: at('a.mp4'), output: at('text.mp4'), options: JSON.stringify({ text: `It's 12:30 \\ 100% %{pts} ',drawbox` }) }),
      check: (p: Probe) => {
        expect(p).toMatchObject({ width: 160, height: 120 });
        // the text's temporary folder is gone
        expect(readdirSync(tmp)).toEqual([]);
      },
    },
    {
      name: 'add_text: without a text',
      input: () => ({ action: 'add_text', inputs: at('a.mp4'), output: at('leer.mp4') }),
      check: (p: Probe) => expect(p).toMatchObject({ width: 160, height: 120 }),
    },
  ])('$name', async ({ input, check }) => {
    const given = input();
    const result = await runTool('create_video', given);
    expect(result).toEqual(expect.objectContaining({ output: `Video erstellt: ${given.output}`, isError: false }));
    check(probe(given.output));
  }, 120_000);

  it.each([
    { name: 'a.mp4 and b.mp4', parts: ['a.mp4', 'b.mp4'], output: 'out.mp4', list: 'out_list.txt' },
    { name: 'a path with a quote', parts: ['a.mp4', "o'neil/c.mp4"], output: "o'neil/zusammen.mp4", list: "o'neil/zusammen_list.txt" },
  ])('merge of $name writes the list file first, then joins them', async ({ parts, output, list }) => {
    calls = [];
    const inputs = parts.map((p) => join(media, p)).join(', ');
    const result = await runTool('create_video', { action: 'merge', inputs, output: join(media, output) });
    expect(result).toEqual(expect.objectContaining({ output: `Video erstellt: ${join(media, output)}`, isError: false }));
    expect(calls).toEqual(['write_file_content', 'execute_command']);
    const lines = readFileSync(join(media, list), 'utf8').split('\n').filter(Boolean);
    expect(lines).toEqual(parts.map((p) => `file '${join(media, p).replace(/'/g, `'\\''`)}'`));
    expect(probe(join(media, output)).duration).toBeGreaterThan(3.5);
  }, 120_000);
});

describe('create_video refusals and failures', () => {
  it.each([
    { name: 'an unknown action', input: { action: 'spin', output: 'x.mp4' }, output: 'Fehler: Unbekannte Video-Action: spin' },
    { name: 'an output beginning with "-"', input: { action: 'convert', inputs: 'a.mp4', output: '-f' }, output: 'Fehler: Ausgabedatei darf nicht mit "-" beginnen: -f' },
    { name: 'options that are not JSON', input: { action: 'trim', inputs: 'a.mp4', output: 'x.mp4', options: '{start: 1}' }, output: /^Fehler: .*JSON/ },
    { name: 'no output', input: { action: 'convert', inputs: 'a.mp4' }, output: 'Fehler: action and output are required' },
  ])('$name fails before anything runs', async ({ input, output }) => {
    calls = [];
    const result = await runTool('create_video', input);
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(typeof output === 'string' ? new RegExp(`^${output.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) : output);
    expect(calls).toEqual([]);
  });

  it('a failing input is answered with ffmpeg\'s error, not as a failure', async () => {
    const missing = join(media, 'fehlt.mp4');
    const result = await runTool('create_video', { action: 'convert', inputs: missing, output: join(media, 'nie.mkv') });
    expect(result.isError).toBe(false);
    expect(result.output).toMatch(/^Video-Fehler: /);
    expect(result.output).toContain(`${missing}: No such file or directory`);
    expect(result.output.length).toBeLessThanOrEqual('Video-Fehler: '.length + 200);
    expect(existsSync(join(media, 'nie.mkv'))).toBe(false);
  }, 120_000);
});
