// @vitest-environment node
// Opened hub command ids on disk, on the real back end (command host with a
// temporary HOME): an id is on disk before its command runs, a host killed in
// between and started again on the same home does not open the command again,
// and ids leave the file once no envelope could pass with them.
import { readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { CryptoService, type SealedPayload } from './crypto';
import { HubClient } from './hubClient';
import { OPENED_COMMANDS_FILE, OPENED_KEEP_MS } from './openedCommands';

const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };
const TOKEN = 'opened-commands-token';
const NOW = Date.parse('2026-12-01T10:00:00.000Z');

let host: CommandHost | null = null;
let home: string;
let clock: ManualClock;
let device: CryptoService;
let desk: CryptoService;
let logged: string[];

const file = () => join(home, '.morvik', OPENED_COMMANDS_FILE);
const onDisk = (): Record<string, number> => JSON.parse(readFileSync(file(), 'utf8'));

beforeAll(async () => {
  setSettingOverrides(SALTS);
  device = new CryptoService();
  desk = new CryptoService();
  await Promise.all([device.init(TOKEN), desk.init(TOKEN)]);
  host = await startCommandHost();
  home = host.home;
}, 120_000);

afterAll(async () => {
  await host?.stop();
  resetSettingOverrides();
});

beforeEach(() => {
  setSettingOverrides({ ...SALTS, HUB_TRUSTED_DEVICES: 'mobile' });
  clock = new ManualClock(NOW);
  setClock(clock);
  logged = [];
  vi.spyOn(console, 'log').mockImplementation((...args: unknown[]) => void logged.push(args.join(' ')));
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void logged.push(args.join(' ')));
});

afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

async function sealed(id: string, ts = NOW): Promise<SealedPayload> {
  clock.set(ts);
  const envelope = await device.seal({ id, intent: 'query_status', sender_device: 'mobile' });
  clock.set(NOW);
  return envelope;
}

/** The desktop as it starts: a new client (nothing in memory) with the session's token. */
function desktop(): HubClient {
  const c = new HubClient({ crypto: desk });
  c.setToken(TOKEN);
  return c;
}

describe('opened command ids on disk', () => {
  it('an id is on disk before its command runs; after a crash and a restart the command is not opened again', async () => {
    const envelope = await sealed('absturz-1');
    const first = await desktop().openCommand(envelope);
    expect(first?.id).toBe('absturz-1');
    // what a crash right now would leave
    expect(Object.keys(onDisk())).toEqual(['absturz-1']);
    expect(statSync(file()).mode & 0o777).toBe(0o600);

    await host!.kill();
    host = await startCommandHost({ home });
    // still inside the envelope's age window: only the kept id can stop it
    clock.advance(4 * 60_000);
    const again = desktop();
    expect(await again.openCommand(envelope)).toBeNull();
    expect(logged).toContain('[Hub] Command absturz-1 bereits geoeffnet, wird uebersprungen');
    expect((await again.openCommand(await sealed('neu-2', clock.now())))?.id).toBe('neu-2');
    expect(Object.keys(onDisk()).sort()).toEqual(['absturz-1', 'neu-2']);
  }, 120_000);

  it.each<{ name: string; file: string; id: string; opened: boolean; kept: string[] }>([
    { name: 'an id opened just within the keeping time', file: JSON.stringify({ 'zeit-1': NOW - OPENED_KEEP_MS }), id: 'zeit-1', opened: false, kept: ['zeit-1'] },
    { name: 'an id older than the keeping time is dropped (an envelope without time opens again)', file: JSON.stringify({ 'zeit-1': NOW - OPENED_KEEP_MS - 1 }), id: 'zeit-1', opened: true, kept: ['zeit-1'] },
    { name: 'old ids leave the file at the next write', file: JSON.stringify({ alt: NOW - OPENED_KEEP_MS - 1, frisch: NOW - 1000 }), id: 'neu', opened: true, kept: ['frisch', 'neu'] },
    { name: 'a damaged file counts as empty', file: '{kaputt', id: 'neu', opened: true, kept: ['neu'] },
    { name: 'entries that are no times are skipped', file: JSON.stringify({ a: 'gestern', b: NOW - 1000 }), id: 'neu', opened: true, kept: ['b', 'neu'] },
  ])('$name', async ({ file: text, id, opened, kept }) => {
    mkdirSync(join(home, '.morvik'), { recursive: true });
    writeFileSync(file(), text);
    // an envelope with time 0 has no age limit: only the kept id stops it
    clock.set(0);
    const envelope = await device.seal({ id, intent: 'query_status', sender_device: 'mobile' });
    clock.set(NOW);
    const result = await desktop().openCommand(envelope);
    expect(result !== null).toBe(opened);
    expect(Object.keys(onDisk()).sort()).toEqual(kept);
  }, 60_000);
});
