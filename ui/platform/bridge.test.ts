import { afterEach, describe, expect, it } from 'vitest';
import { fs, invoke, listen, setTransport } from './index';
import { deliver, largeBodyThreshold } from './bridge';

afterEach(() => setTransport(null));

describe('invoke', () => {
  it.each([
    ['a rejected Error becomes its message text', () => Promise.reject(new Error('Command x not found')), 'Command x not found'],
    ['a rejected text stays that text', () => Promise.reject('Fehler: "x"\nzwei'), 'Fehler: "x"\nzwei'],
  ])('%s', async (_label, answer, text) => {
    setTransport(answer);
    // @ts-expect-error a name outside the map still reaches the shell and its answer
    await expect(invoke('x_command_name')).rejects.toBe(text);
  });

  it('passes name and arguments and resolves with the answer', async () => {
    const seen: unknown[] = [];
    setTransport(async (cmd, args) => {
      seen.push([cmd, args]);
      return null;
    });
    await expect(invoke('load_chat', { workspace: 'Allgemein' })).resolves.toBeNull();
    expect(seen).toEqual([['load_chat', { workspace: 'Allgemein' }]]);
  });

  it('rejects with a German text when no shell is present', async () => {
    await expect(invoke('list_workspaces')).rejects.toBe('Keine Verbindung zum Desktop-Programm');
  });
});

describe('the shell transport', () => {
  afterEach(() => {
    delete window.webkit;
  });

  it.each([
    ['a small write', 16],
    ['a write at the large-body threshold', largeBodyThreshold()],
  ])('posts %s as a script message with Base64 when no call request can be made', async (_label, size) => {
    // The page is not served from app:// here (as under the dev server).
    const posted: unknown[] = [];
    window.webkit = { messageHandlers: { morvik: { postMessage: async (m: unknown) => (posted.push(m), null) } } };
    const bytes = new Uint8Array(size).map((_, i) => i & 0xff);
    await fs.writeFile('/home/u/f.bin', bytes);
    expect(posted).toEqual([
      { cmd: 'plugin:fs|write_file', args: { path: '/home/u/f.bin', data: Buffer.from(bytes).toString('base64') } },
    ]);
  });
});

describe('listen', () => {
  it('delivers in order to each listener until it stops listening', async () => {
    const got: unknown[] = [];
    const stop = await listen<number>('shell:stdout', (e) => got.push([e.event, e.payload]));
    deliver([
      ['shell:stdout', 1],
      ['shell:stderr', 'x'],
      ['shell:stdout', 2],
    ]);
    stop();
    deliver([['shell:stdout', 3]]);
    expect(got).toEqual([
      ['shell:stdout', 1],
      ['shell:stdout', 2],
    ]);
  });

  it('a failing listener does not stop the others', async () => {
    const got: unknown[] = [];
    const a = await listen('claude:exit', () => {
      throw new Error('boom');
    });
    const b = await listen('claude:exit', (e) => got.push(e.payload));
    deliver([['claude:exit', { code: 0 }]]);
    a();
    b();
    expect(got).toEqual([{ code: 0 }]);
  });
});
