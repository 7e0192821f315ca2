import { afterEach, describe, expect, it } from 'vitest';
import { fs, setTransport } from './index';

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
});
