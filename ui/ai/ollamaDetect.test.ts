// The start-up probe of the local model server against the loopback fake.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer } from 'node:net';
import { DEFAULT_MODELS, startOllamaFake } from '../../tests/fakes/ollama.mjs';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { detectOllama } from './ollamaDetect';

let ollama: Awaited<ReturnType<typeof startOllamaFake>>;
beforeAll(async () => {
  ollama = await startOllamaFake();
});
afterAll(() => ollama.stop());
beforeEach(() => ollama.reset());
afterEach(() => setClock(null));

/** An address where nothing listens. */
async function closedUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as { port: number };
  await new Promise((r) => server.close(r));
  return `http://127.0.0.1:${port}`;
}

/** Waits (in real time, briefly) until the fake has logged `n` requests. */
async function waitForRequests(n: number): Promise<void> {
  for (let i = 0; i < 200 && ollama.requests.length < n; i++) await settle();
  expect(ollama.requests.length).toBeGreaterThanOrEqual(n);
}

describe('detectOllama', () => {
  it('lists the models and the version of a server that answers', async () => {
    const status = await detectOllama(ollama.url);
    expect(status.available).toBe(true);
    expect(status.baseUrl).toBe(ollama.url);
    expect(status.version).toBe('0.13.5');
    expect(status.models.map((m) => m.name)).toEqual(DEFAULT_MODELS.map((m) => m.name));
    expect(status.models[0]).toEqual({
      name: 'llama3.3:70b',
      displayName: 'Llama 3.3',
      size: '42.5 GB',
      modifiedAt: '2026-11-02T10:11:12.123456789+01:00',
      digest: DEFAULT_MODELS[0].digest,
    });
    expect(ollama.requests.map((r) => r.path)).toEqual(['/api/tags', '/api/version']);
  });

  it('is available without a version when only the version fails', async () => {
    ollama.script({ status: 500 }, 'version');
    const status = await detectOllama(ollama.url);
    expect(status.available).toBe(true);
    expect(status.version).toBeUndefined();
  });

  it('a failing model list means not available, with no models and no version request', async () => {
    ollama.script({ status: 500 }, 'tags');
    expect(await detectOllama(ollama.url)).toEqual({ available: false, baseUrl: ollama.url, models: [] });
    expect(ollama.requests.map((r) => r.path)).toEqual(['/api/tags']);
  });

  it('a server that holds the answer is given up after 2 s on the clock', async () => {
    const clock = new ManualClock();
    setClock(clock);
    ollama.script({ hold: true }, 'tags');
    let done: Awaited<ReturnType<typeof detectOllama>> | undefined;
    const probe = detectOllama(ollama.url).then((s) => (done = s));
    await waitForRequests(1);
    await clock.advanceAsync(1999);
    expect(done).toBeUndefined();
    await clock.advanceAsync(1);
    await probe;
    expect(done).toEqual({ available: false, baseUrl: ollama.url, models: [] });
    expect(clock.pending).toBe(0);
    ollama.releaseHeld();
  });

  it('a held version answer is given up after 2 s and leaves the server available', async () => {
    const clock = new ManualClock();
    setClock(clock);
    ollama.script({ hold: true }, 'version');
    const probe = detectOllama(ollama.url);
    await waitForRequests(2);
    await clock.advanceAsync(2000);
    const status = await probe;
    expect(status.available).toBe(true);
    expect(status.version).toBeUndefined();
    ollama.releaseHeld();
  });

  it('sizes and display names follow the model list', async () => {
    const model = (name: string, size: number) => ({ name, model: name, size, modified_at: '2026-01-01T00:00:00Z' });
    ollama.script(
      {
        models: [
          model('llama3.3:70b', 4_661_224_676),
          model('deepseek-r1:14b', 274_302_450),
          model('codellama:7b', 999),
          model('qwen2.5-coder', 1_000_000),
          model('phi4:latest', 1_000_000_000),
          model('gemma2:2b', 0),
        ],
      },
      'tags',
    );
    const status = await detectOllama(ollama.url);
    expect(status.models.map((m) => [m.displayName, m.size])).toEqual([
      ['Llama 3.3', '4.7 GB'],
      ['DeepSeek R1', '274 MB'],
      ['Code Llama', '999 B'],
      ['Qwen 2.5-coder', '1 MB'],
      ['Phi 4', '1.0 GB'],
      ['Gemma 2', '0 B'],
    ]);
    expect(status.models[2].digest).toBe('');
  });

  it('no server means not available and never rejects', async () => {
    const url = await closedUrl();
    expect(await detectOllama(url)).toEqual({ available: false, baseUrl: url, models: [] });
  });
});
