// The start-up probe of the local model server against the loopback fake.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer } from 'node:net';
import { DEFAULT_MODELS, startOllamaFake } from '../../tests/fakes/ollama.mjs';
import { detectOllama } from './ollamaDetect';

let ollama: Awaited<ReturnType<typeof startOllamaFake>>;
beforeAll(async () => {
  ollama = await startOllamaFake();
});
afterAll(() => ollama.stop());
beforeEach(() => ollama.reset());

/** An address where nothing listens. */
async function closedUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as { port: number };
  await new Promise((r) => server.close(r));
  return `http://127.0.0.1:${port}`;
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
      displayName: 'llama3.3:70b',
      size: '42520413916',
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

  it('a server that holds the answer is given up after 2 s', async () => {
    ollama.script({ hold: true }, 'tags');
    const t0 = Date.now();
    expect((await detectOllama(ollama.url)).available).toBe(false);
    expect(Date.now() - t0).toBeGreaterThanOrEqual(1900);
    ollama.releaseHeld();
  });

  it('no server means not available and never rejects', async () => {
    const url = await closedUrl();
    expect(await detectOllama(url)).toEqual({ available: false, baseUrl: url, models: [] });
  });
});
