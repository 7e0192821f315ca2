import { afterEach, describe, expect, it } from 'vitest';
import { fs, setTransport } from './index';
import { largeBodyThreshold } from './bridge';

afterEach(() => setTransport(null));

describe('fs.writeFile', () => {
  it.each([
    ['no bytes', 0],
    ['every byte value', 256],
    ['more than one encoding block', 0x8000 * 2 + 7],
  ])('sends %s as standard Base64', async (_label, size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
    const seen: unknown[] = [];
    setTransport(async (cmd, args) => {
      seen.push([cmd, args]);
      return null;
    });
    await fs.writeFile('/home/u/f.bin', bytes);
    expect(seen).toEqual([['plugin:fs|write_file', { path: '/home/u/f.bin', data: Buffer.from(bytes).toString('base64') }]]);
  });

  it.each([
    ['just below the threshold', largeBodyThreshold() - 1, 'Base64'],
    ['at the threshold', largeBodyThreshold(), 'bytes'],
  ])('sends a write %s as %s', async (_label, size, form) => {
    const bytes = new Uint8Array(size).fill(0xab);
    const seen: Array<{ data: unknown }> = [];
    setTransport(async (_cmd, args) => {
      seen.push(args as { data: unknown });
      return null;
    });
    await fs.writeFile('/home/u/f.bin', bytes);
    expect(seen[0].data instanceof Uint8Array ? 'bytes' : 'Base64').toBe(form);
    if (form === 'bytes') expect(seen[0].data).toBe(bytes);
  });
});
