// generate_svg through executeTool on the real back end (command host): the
// exact SVG texts of each kind, the colours, and the saved file.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CommandHost } from '../platform/testing/commandHost';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;

beforeAll(async () => {
  host = await startToolHost();
}, 60_000);
afterAll(async () => {
  await host?.stop();
});

const FONT = 'font-family="Arial,sans-serif"';
const svg = (w: number | string, h: number | string, ...children: string[]) =>
  [`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">`, ...children.map((c) => `  ${c}`), '</svg>'].join('\n');

describe('generate_svg', () => {
  it.each([
    {
      name: 'icon "alpha": the letter A and the caption alpha',
      input: { type: 'icon', description: 'alpha' },
      output: svg(
        200,
        200,
        '<rect width="200" height="200" rx="20" fill="#1a1b26"/>',
        '<circle cx="100" cy="100" r="80" fill="none" stroke="#7aa2f7" stroke-width="3"/>',
        `<text x="100" y="115" text-anchor="middle" font-size="100" ${FONT} fill="#7aa2f7" font-weight="bold">A</text>`,
        `<text x="100" y="164" text-anchor="middle" font-size="24" ${FONT} fill="#9ece6a">alpha</text>`,
      ),
    },
    {
      name: 'logo of 150 x 150: the caption at 150 × 0.82 in shortest round-trip form, cut to 20 characters',
      input: { type: 'logo', description: 'morvik desktop studio edition', width: 150, height: 150 },
      output: svg(
        150,
        150,
        '<rect width="150" height="150" rx="20" fill="#1a1b26"/>',
        '<circle cx="75" cy="75" r="60" fill="none" stroke="#7aa2f7" stroke-width="3"/>',
        `<text x="75" y="90" text-anchor="middle" font-size="75" ${FONT} fill="#7aa2f7" font-weight="bold">M</text>`,
        `<text x="75" y="122.99999999999999" text-anchor="middle" font-size="18" ${FONT} fill="#9ece6a">morvik desktop studi</text>`,
      ),
    },
    {
      name: 'logo of 300 x 120 (numbers as text): m is the smaller side',
      input: { type: 'logo', description: 'Zeta', width: '300', height: '120' },
      output: svg(
        300,
        120,
        '<rect width="300" height="120" rx="20" fill="#1a1b26"/>',
        '<circle cx="150" cy="60" r="48" fill="none" stroke="#7aa2f7" stroke-width="3"/>',
        `<text x="150" y="75" text-anchor="middle" font-size="60" ${FONT} fill="#7aa2f7" font-weight="bold">Z</text>`,
        `<text x="150" y="98.39999999999999" text-anchor="middle" font-size="14.399999999999999" ${FONT} fill="#9ece6a">Zeta</text>`,
      ),
    },
    {
      name: 'badge with partial colours: the missing ones keep their defaults',
      input: { type: 'badge', description: 'build passing', width: 120, height: 30, colors: '{"primary": "#ff0000"}' },
      output: svg(
        120,
        30,
        '<rect width="120" height="30" rx="12" fill="#ff0000"/>',
        `<text x="60" y="20" text-anchor="middle" font-size="14" ${FONT} fill="#1a1b26" font-weight="bold">build passing</text>`,
      ),
    },
    {
      name: 'chart falls to the plain template, with its background colour',
      input: { type: 'chart', description: 'Umsatz 2026', colors: '{"background": "#ffffff", "secondary": "#000000"}' },
      output: svg(
        200,
        200,
        '<rect width="200" height="200" fill="#ffffff"/>',
        `<text x="100" y="100" text-anchor="middle" font-size="16" ${FONT} fill="#7aa2f7">Umsatz 2026</text>`,
      ),
    },
    {
      name: 'custom by default; markup in the description stays text',
      input: { description: 'A < B & "C"</text><script>alert(1)</script>' },
      output: svg(
        200,
        200,
        '<rect width="200" height="200" fill="#1a1b26"/>',
        `<text x="100" y="100" text-anchor="middle" font-size="16" ${FONT} fill="#7aa2f7">A &lt; B &amp; "C"&lt;/text&gt;&lt;script&gt;alert(1)&lt;/script&gt;</text>`,
      ),
    },
  ])('$name', async ({ input, output }) => {
    expect(await runTool('generate_svg', input)).toEqual(expect.objectContaining({ output, isError: false }));
  });

  it('fails on colours that are not JSON', async () => {
    const result = await runTool('generate_svg', { type: 'icon', description: 'x', colors: '{primary: rot}' });
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: .*JSON/);
  });

  it('writes the SVG to save_path and answers its first 200 characters', async () => {
    const file = join(host.home, 'grafik', 'icon.svg');
    const result = await runTool('generate_svg', { type: 'icon', description: 'alpha', save_path: file });
    const saved = readFileSync(file, 'utf8');
    expect(saved).toMatch(/^<svg [\s\S]*alpha<\/text>\n<\/svg>$/);
    expect(result).toEqual(expect.objectContaining({ output: `SVG erstellt: ${file}\n\n${saved.slice(0, 200)}...`, isError: false }));
  });
});
