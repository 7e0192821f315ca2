// generate_image through executeTool on the real back end (command host): the
// image-service fake speaking OpenAI's and Stability AI's API on 127.0.0.1,
// curl for the download and Debian's python3 with PIL for the placeholder.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FAKE_PNG, OPENAI_PATH, PICTURE_PATH, STABILITY_PATH, startImageServiceFake } from '../../tests/fakes/image-service.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { useProviderStore } from '../ai/providerStore';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import type { CommandHost } from '../platform/testing/commandHost';
import { auditLog } from '../services/audit';
import { IMAGE_SERVICE_TIMEOUT_MS } from './arms/generateImage';
import { runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;
let fake: FakeServer;
let placeholderFile: string;

const OPENAI_KEY = 'sk-bildGEHEIM0123456789abcdef';
const STABILITY_KEY = 'sk-stabGEHEIM9876543210fedcba';
const STABILITY_BODY = { text_prompts: [{ text: 'Ein Leuchtturm' }], cfg_scale: 7, width: 1024, height: 1024, steps: 30 };

function keys(stored: { openai?: string; stability?: string }): void {
  useProviderStore.setState({ externalApiKeys: stored as Record<string, string> });
}

function settings(extra: { IMAGE_FONT_PATH?: string } = {}): void {
  setSettingOverrides({ OPENAI_API_URL: fake.url, STABILITY_API_URL: fake.url, GENERATED_IMAGE_PATH: placeholderFile, ...extra });
}

/** What Python's imaging package sees in a picture: its size, a corner's colour and how many pixels of each text colour lie in the two text bands. */
function lookAt(file: string): { size: number[]; corner: number[]; prompt: number; footer: number } {
  const program = [
    'import json, sys',
    'from PIL import Image',
    "img = Image.open(sys.argv[1]).convert('RGB')",
    'def count(colour, top, bottom):',
    '    return sum(1 for y in range(top, bottom) for x in range(0, 1024) if img.getpixel((x, y)) == colour)',
    "print(json.dumps({'size': img.size, 'corner': img.getpixel((0, 0)),",
    "  'prompt': count((0x7a, 0xa2, 0xf7), 470, 518), 'footer': count((0x56, 0x5f, 0x89), 518, 570)}))",
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', program, file], { encoding: 'utf8' }));
}

beforeAll(async () => {
  fake = await startImageServiceFake({ idleMs: 300_000 });
  host = await startToolHost();
  placeholderFile = join(host.home, 'projekte', 'generated.png');
}, 60_000);
afterAll(async () => {
  await host?.stop();
  await fake?.stop();
});
afterEach(() => {
  resetSettingOverrides();
  keys({});
  fake.reset();
  setClock(null);
  vi.restoreAllMocks();
});

describe('generate_image: which service is asked', () => {
  const openai = () => `Bild generiert: ${fake.url}${PICTURE_PATH}`;
  const stability = () => `Bild generiert: data:image/png;base64,${FAKE_PNG.toString('base64')}`;
  const local = () => `Bild generiert: ${placeholderFile}`;

  it.each([
    { name: 'dall-e without a key sends an empty bearer key', provider: 'dall-e', stored: {}, path: OPENAI_PATH, auth: 'Bearer', output: openai },
    { name: 'an OpenAI key without provider', provider: undefined, stored: { openai: OPENAI_KEY }, path: OPENAI_PATH, auth: `Bearer ${OPENAI_KEY}`, output: openai },
    { name: 'an OpenAI key wins over stable-diffusion', provider: 'stable-diffusion', stored: { openai: OPENAI_KEY, stability: STABILITY_KEY }, path: OPENAI_PATH, auth: `Bearer ${OPENAI_KEY}`, output: openai },
    { name: 'stable-diffusion without a key', provider: 'stable-diffusion', stored: {}, path: STABILITY_PATH, auth: 'Bearer', output: stability },
    { name: 'a Stability key without provider', provider: undefined, stored: { stability: STABILITY_KEY }, path: STABILITY_PATH, auth: `Bearer ${STABILITY_KEY}`, output: stability },
    { name: 'flux with a Stability key', provider: 'flux', stored: { stability: STABILITY_KEY }, path: STABILITY_PATH, auth: `Bearer ${STABILITY_KEY}`, output: stability },
    { name: 'flux without keys', provider: 'flux', stored: {}, path: null, auth: null, output: local },
    { name: 'local without keys', provider: 'local', stored: {}, path: null, auth: null, output: local },
    { name: 'no provider and no keys', provider: undefined, stored: {}, path: null, auth: null, output: local },
  ])('$name', async ({ provider, stored, path, auth, output }) => {
    settings();
    keys(stored);
    const result = await runTool('generate_image', { prompt: 'Ein Leuchtturm', ...(provider ? { provider } : {}) });
    expect(result).toEqual(expect.objectContaining({ output: output(), isError: false }));
    expect(fake.requests.map((r) => r.path)).toEqual(path ? [path] : []);
    if (!path) return;
    const [request] = fake.requests;
    expect(request.method).toBe('POST');
    expect(request.headers.authorization).toBe(auth);
    expect(request.headers['content-type']).toBe('application/json');
    if (path === STABILITY_PATH) expect(request.body).toEqual(STABILITY_BODY);
  }, 60_000);

  it('sends OpenAI the style before the prompt, n 1 and the size; defaults realistic and 1024x1024', async () => {
    settings();
    keys({ openai: OPENAI_KEY });
    await runTool('generate_image', { prompt: 'Ein "Hund"', style: 'watercolor', size: '512x512', provider: 'dall-e' });
    await runTool('generate_image', { prompt: 'Eine Katze' });
    expect(fake.requests.map((r) => r.body)).toEqual([
      { model: 'dall-e-3', prompt: 'watercolor style: Ein "Hund"', n: 1, size: '512x512' },
      { model: 'dall-e-3', prompt: 'realistic style: Eine Katze', n: 1, size: '1024x1024' },
    ]);
  });

  it('sends Stability its fixed body whatever style and size say', async () => {
    settings();
    keys({ stability: STABILITY_KEY });
    await runTool('generate_image', { prompt: 'Ein Leuchtturm', style: 'sketch', size: '256x256' });
    expect(fake.requests[0].body).toEqual(STABILITY_BODY);
  });
});

describe('generate_image: answers and failures of the services', () => {
  it.each([
    { name: 'an OpenAI error status with its text', stored: { openai: OPENAI_KEY }, route: 'openai', item: { status: 400, body: 'Ungueltige Groesse' }, output: 'Fehler: DALL-E Fehler: 400 Ungueltige Groesse' },
    { name: 'a Stability error status alone', stored: { stability: STABILITY_KEY }, route: 'stability', item: { status: 401, body: 'kein Zugang' }, output: 'Fehler: Stable Diffusion Fehler: 401' },
  ])('$name fails the tool', async ({ stored, route, item, output }) => {
    settings();
    keys(stored);
    fake.script(item, route);
    expect(await runTool('generate_image', { prompt: 'p', save_path: join(host.home, 'nie.png') })).toEqual(expect.objectContaining({ output, isError: true }));
    expect(existsSync(join(host.home, 'nie.png'))).toBe(false);
  });

  it('an OpenAI answer without an entry is "Lokal gespeichert"', async () => {
    settings();
    keys({ openai: OPENAI_KEY });
    fake.script({ body: { data: [] } }, 'openai');
    expect((await runTool('generate_image', { prompt: 'p' })).output).toBe('Bild generiert: Lokal gespeichert');
  });

  it('downloads the address to save_path with curl', async () => {
    settings();
    keys({ openai: OPENAI_KEY });
    const target = join(host.home, 'bild.png');
    const result = await runTool('generate_image', { prompt: 'p', save_path: target });
    expect(result).toEqual(expect.objectContaining({ output: `Bild generiert und gespeichert: ${target}`, isError: false }));
    expect(readFileSync(target).equals(FAKE_PNG)).toBe(true);
    expect(fake.requests.map((r) => `${r.method} ${r.path}`)).toEqual([`POST ${OPENAI_PATH}`, `GET ${PICTURE_PATH}`]);
  }, 60_000);

  it('a failed download answers the address; an error page is not saved as the picture', async () => {
    settings();
    keys({ openai: OPENAI_KEY });
    fake.script({ status: 404, body: 'weg' }, 'picture');
    const target = join(host.home, 'fehlt.png');
    const result = await runTool('generate_image', { prompt: 'p', save_path: target });
    expect(result).toEqual(
      expect.objectContaining({ output: `Bild generiert: ${fake.url}${PICTURE_PATH} (Download fehlgeschlagen)`, isError: false }),
    );
    expect(existsSync(target)).toBe(false);
  }, 60_000);

  it('the Stability answer is a data URL and is not saved to save_path', async () => {
    settings();
    keys({ stability: STABILITY_KEY });
    const target = join(host.home, 'stab.png');
    const result = await runTool('generate_image', { prompt: 'p', save_path: target });
    expect(result.output).toBe(`Bild generiert: data:image/png;base64,${FAKE_PNG.toString('base64')}`);
    expect(existsSync(target)).toBe(false);
  });

  it('a service that does not answer fails after the time-out', async () => {
    const clock = new ManualClock();
    setClock(clock);
    settings();
    keys({ openai: OPENAI_KEY });
    fake.script({ stall: true }, 'openai');
    const pending = runTool('generate_image', { prompt: 'p' });
    await vi.waitFor(() => expect(fake.requests).toHaveLength(1), { timeout: 30_000 });
    clock.advance(IMAGE_SERVICE_TIMEOUT_MS);
    expect(await pending).toEqual(expect.objectContaining({ output: 'Fehler: DALL-E hat nach 300 s nicht geantwortet', isError: true }));
  });

  it('keeps both keys out of the log lines and the audit record', async () => {
    settings();
    const lines: string[] = [];
    for (const level of ['log', 'info', 'debug', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation((...a) => void lines.push(a.map((x) => (typeof x === 'string' ? x : JSON.stringify(x))).join(' ')));
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    keys({ openai: OPENAI_KEY, stability: STABILITY_KEY });
    await runTool('generate_image', { prompt: 'mit Schluessel', save_path: join(host.home, 'k.png') });
    fake.script({ status: 500, body: 'kaputt' }, 'openai');
    await runTool('generate_image', { prompt: 'mit Fehler' });
    keys({ stability: STABILITY_KEY });
    await runTool('generate_image', { prompt: 'stabil' });
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).slice(before);
    expect(records.map((r) => r.tool)).toEqual(['generate_image', 'generate_image', 'generate_image']);
    const seen = `${lines.join('\n')}\n${JSON.stringify(records)}`;
    expect(seen).not.toContain(OPENAI_KEY);
    expect(seen).not.toContain(STABILITY_KEY);
    expect(fake.requests.filter((r) => r.headers.authorization === `Bearer ${OPENAI_KEY}`)).toHaveLength(2);
  }, 60_000);
});

describe('generate_image: the placeholder picture', () => {
  it.each([
    { name: 'at GENERATED_IMAGE_PATH, its folder created', input: () => ({ prompt: 'Ein ruhiger See' }), target: () => placeholderFile, extra: {} },
    {
      name: 'a prompt with quotes, apostrophes, a line break and shell syntax',
      input: () => ({ prompt: `Sag "Hallo" zu O'Brien's $(id) \`id\`\nzweite Zeile; ${'x'.repeat(80)}`, save_path: join(host.home, 'neu', 'ordner', 'p.png') }),
      target: () => join(host.home, 'neu', 'ordner', 'p.png'),
      extra: {},
    },
    {
      name: 'the default font when the font file cannot be loaded',
      input: () => ({ prompt: 'Ohne Schrift', save_path: join(host.home, 'ohne-schrift.png') }),
      target: () => join(host.home, 'ohne-schrift.png'),
      extra: { IMAGE_FONT_PATH: '/nirgends/keine.ttf' },
    },
  ])('draws a 1024 x 1024 PNG with both texts: $name', async ({ input, target, extra }) => {
    settings(extra);
    const result = await runTool('generate_image', input());
    expect(result).toEqual(expect.objectContaining({ output: `Bild generiert: ${target()}`, isError: false }));
    expect(readFileSync(target()).subarray(1, 4).toString()).toBe('PNG');
    const seen = lookAt(target());
    expect(seen.size).toEqual([1024, 1024]);
    expect(seen.corner).toEqual([0x1a, 0x1b, 0x26]);
    expect(seen.prompt).toBeGreaterThan(0);
    expect(seen.footer).toBeGreaterThan(0);
  }, 60_000);

  it('fails with Python\'s error output when the picture cannot be saved', async () => {
    settings();
    const result = await runTool('generate_image', { prompt: 'p', save_path: join(host.home, 'bild.unbekannt') });
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: Bild-Generierung fehlgeschlagen: Traceback[\s\S]*unknown file extension/);
  }, 60_000);
});
