// The version comparison and the check against the maker's-server fake.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { startMakerFake } from '../../../tests/fakes/maker.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { cmp, createUpdateChecker } from './updateChecker';

const FEED = '/static/downloads/desktop-latest.json';

describe('cmp', () => {
  it.each([
    ['0.2.11', '0.2.9', 1],
    ['1.0', '1.0.0', 0],
    ['1.2a', '1.2', 0],
    ['x', '0', 0],
    ['0.2.9', '0.2.11', -1],
    ['1.2.3.1', '1.2.3', 1],
    ['1.2.3', '1.2.3.1', -1],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(cmp(a, b)).toBe(expected);
  });
});

let fake: FakeServer;
let shell: MemoryShell;

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());

beforeEach(() => {
  shell = new MemoryShell({ home: '/home/tester' });
  setTransport(shell.transport);
  fake.reset();
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
});
afterEach(() => {
  fake.releaseHeld();
  setTransport(null);
  resetSettingOverrides();
});

const feedRequests = () => fake.requests.filter((r) => r.path === FEED);

describe('checkForUpdate', () => {
  it('finds a newer version, asks with a "_" stamp and no credentials, and keeps it', async () => {
    fake.script({ body: { version: '0.3.0', url: 'https://maker.example/p/morvik_0.3.0_amd64.deb', notes: 'Neu' } }, FEED);
    const checker = createUpdateChecker(async () => '0.2.11');
    expect(await checker.checkForUpdate()).toEqual({
      available: true,
      version: '0.3.0',
      url: 'https://maker.example/p/morvik_0.3.0_amd64.deb',
      notes: 'Neu',
    });
    expect(checker.isUpdateAvailable).toBe(true);
    expect(checker.version).toBe('0.3.0');
    const [req] = feedRequests();
    expect(req.query._).toMatch(/^\d+$/);
    expect(req.headers.authorization).toBeUndefined();
    expect(req.headers['x-api-token']).toBeUndefined();
    expect(req.headers.cookie).toBeUndefined();

    // A later check that fails keeps what was found.
    fake.script({ status: 500 }, FEED);
    expect(await checker.checkForUpdate()).toEqual({ available: false, version: '0.2.11' });
    expect(checker.isUpdateAvailable).toBe(true);
    expect(checker.version).toBe('0.3.0');
  });

  it.each([
    ['an equal version', { body: { version: '0.2.11', url: 'https://x/y.deb' } }],
    ['an older version', { body: { version: '0.2.9' } }],
    ['an empty version', { body: { version: '', url: 'https://x/y.deb' } }],
    ['no version', { body: { url: 'https://x/y.deb', notes: 'n' } }],
    ['a 404', { status: 404 }],
    ['text that is no JSON', { body: 'kaputt' }],
  ])('%s: not available, with the current version', async (_case, item) => {
    fake.script(item, FEED);
    const checker = createUpdateChecker(async () => '0.2.11');
    expect(await checker.checkForUpdate()).toEqual({ available: false, version: '0.2.11' });
    expect(checker.isUpdateAvailable).toBe(false);
    expect(checker.version).toBe('0.2.11');
  });

  it('a feed without url answers the default installer address', async () => {
    fake.script({ body: { version: '1.0.0' } }, FEED);
    const checker = createUpdateChecker(async () => '0.2.11');
    expect(await checker.checkForUpdate()).toEqual({
      available: true,
      version: '1.0.0',
      url: `${fake.url}/static/downloads/MorvikDesktop-setup.exe`,
    });
  });

  it('a stalled feed is given up after the limit: not available', async () => {
    fake.script({ stall: true }, FEED);
    const checker = createUpdateChecker(async () => '0.2.11', { feedTimeoutMs: 300 });
    expect(await checker.checkForUpdate()).toEqual({ available: false, version: '0.2.11' });
    expect(feedRequests()).toHaveLength(1);
  });

  it('a failing version query counts as "0.0.0", so any published version is newer', async () => {
    fake.script({ body: { version: '0.0.1' } }, FEED);
    const checker = createUpdateChecker(() => Promise.reject(new Error('keine Version')));
    expect(await checker.checkForUpdate()).toMatchObject({ available: true, version: '0.0.1' });
  });

  it('without a server nothing is sent and nothing is available', async () => {
    setSettingOverrides({ SERVER_BASE_URL: '' });
    const checker = createUpdateChecker(async () => '0.2.11');
    expect(await checker.checkForUpdate()).toEqual({ available: false, version: '0.2.11' });
    expect(fake.requests).toHaveLength(0);
  });
});

describe('checkForUpdate at start-up', () => {
  it('a first check before the settings are loaded reads SERVER_BASE_URL from settings.json', async () => {
    resetSettingOverrides();
    vi.resetModules();
    const platform = await import('../../platform');
    const { MemoryShell: FreshShell } = await import('../../platform/testing/memoryShell');
    const fresh = new FreshShell({ home: '/home/tester' });
    fresh.writeFile('/home/tester/.morvik/settings.json', JSON.stringify({ SERVER_BASE_URL: fake.url }));
    platform.setTransport(fresh.transport);
    const { createUpdateChecker: freshChecker } = await import('./updateChecker');
    fake.script({ body: { version: '0.3.0' } }, FEED);
    try {
      expect(await freshChecker(async () => '0.2.11').checkForUpdate()).toMatchObject({ available: true, version: '0.3.0' });
      expect((fresh.callsOf('plugin:cors|allow_origins').at(-1)?.args as { origins: string[] }).origins).toContain(fake.url);
    } finally {
      platform.setTransport(null);
    }
  });
});
