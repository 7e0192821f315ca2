// @vitest-environment node
// Sealed hub envelopes against fixed vectors: the "other device" below is built
// from the raw key bytes with Node's WebCrypto, apart from the service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import {
  CRYPTO_NOT_READY,
  CryptoService,
  INIT_LOG_LINE,
  INVALID_SIGNATURE,
  PBKDF2_ITERATIONS,
  SALT_MISSING,
  cryptoService,
  type SealedPayload,
} from './crypto';

const V = {
  passphrase: 'test-agent-token-0123456789abcdef',
  encryptSalt: 'test-encrypt-salt-v01',
  signSalt: 'test-sign-salt-v01',
  encryptKey: 'c8c42207ddb25926460fec17393a0f69cd28735f5d481d38060806bd210ac364',
  signKey: '5abfbb3c8c31dce227e3308da74ac519432fc78bdaf9d4936b8db9073df0b715',
  iv: '000102030405060708090a0b',
  inner:
    '{"data":{"id":"cmd-1","intent":"query_status","target":"local","content":"status","params":{},"sender_device":"mobile"},"ts":1700000000000}',
  encrypted:
    'AAECAwQFBgcICQoL1NTsRAUnHqNGgtHTayj/BFi4O7HtLGxfYmlDGIFia2mLqIpr0GIQrCXxShUvI4q6z6NY+NgVZUaqixSsntwYxwNektOglxggwTH2JQkdfzy8mQI/Nk+2174hxVk8B7QozJyl6E2x8UXO3aY7UKtgVNMRQT+YvU/E7YVaEfpz5Hnddib0klYgWEAPLwEmwz9MSLjFBYhoDlIkk3E=',
  signature: 'Q8JHAyAk/z/yzSXxUZ90FxYycukmyVd+HXhuvSWmROI=',
  ts: 1700000000000,
  bareSignature: 'I2SvYGLngrqDHcrTD2kXViImP8T9wxeTcNyB/MdTz74=',
} as const;

const INNER_DATA = JSON.parse(V.inner).data;
const VECTOR_ENVELOPE: SealedPayload = { encrypted: V.encrypted, signature: V.signature, ts: V.ts };

const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();
const hex = (bytes: ArrayBuffer | Uint8Array) => Buffer.from(bytes as Uint8Array).toString('hex');
const fromHex = (text: string) => new Uint8Array(Buffer.from(text, 'hex'));
const b64 = (bytes: ArrayBuffer | Uint8Array) => Buffer.from(bytes as Uint8Array).toString('base64');

async function deriveBits(passphrase: string, salt: string): Promise<string> {
  const material = await subtle.importKey('raw', utf8.encode(passphrase), 'PBKDF2', false, ['deriveBits']);
  return hex(await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: utf8.encode(salt), iterations: PBKDF2_ITERATIONS }, material, 256));
}

// The other device, holding the vector keys.
const device = {
  aes: () => subtle.importKey('raw', fromHex(V.encryptKey), 'AES-GCM', false, ['encrypt']),
  hmac: () => subtle.importKey('raw', fromHex(V.signKey), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']),
  async encryptBytes(plain: Uint8Array<ArrayBuffer>): Promise<string> {
    const iv = fromHex(V.iv);
    const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, await device.aes(), plain));
    return b64(Buffer.concat([iv, sealed]));
  },
  async signText(text: string): Promise<string> {
    return b64(await subtle.sign('HMAC', await device.hmac(), utf8.encode(text)));
  },
  /** An envelope as the other devices make it, around an inner record (or raw plaintext bytes). */
  async envelope(inner: unknown): Promise<SealedPayload> {
    const encrypted = await device.encryptBytes(inner instanceof Uint8Array ? new Uint8Array(inner) : utf8.encode(JSON.stringify(inner)));
    return { encrypted, signature: await device.signText(JSON.stringify(encrypted)), ts: V.ts };
  },
};

/** The Base64 text with one byte of its decoded form flipped. */
function flipByte(encrypted: string, index: number): string {
  const bytes = Buffer.from(encrypted, 'base64');
  bytes[index] ^= 0x01;
  return bytes.toString('base64');
}

let clock: ManualClock;

beforeEach(() => {
  clock = new ManualClock(V.ts);
  setClock(clock);
  setSettingOverrides({ HUB_ENCRYPT_SALT: V.encryptSalt, HUB_SIGN_SALT: V.signSalt });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  setClock(null);
  resetSettingOverrides();
});

async function ready(passphrase: string = V.passphrase): Promise<CryptoService> {
  const svc = new CryptoService();
  await svc.init(passphrase);
  return svc;
}

describe('the reference vectors', () => {
  it('derives the vector keys from the pass phrase and the salts, and the service keeps its keys unextractable', async () => {
    expect(await deriveBits(V.passphrase, V.encryptSalt)).toBe(V.encryptKey);
    expect(await deriveBits(V.passphrase, V.signSalt)).toBe(V.signKey);
    const svc = await ready();
    const held = svc as unknown as { encryptKey: CryptoKey; signKey: CryptoKey };
    for (const key of [held.encryptKey, held.signKey]) {
      expect(key.extractable).toBe(false);
      await expect(subtle.exportKey('raw', key)).rejects.toThrow();
    }
  });

  it('seals the vector data into exactly the vector envelope, the MAC over the quoted Base64', async () => {
    const svc = await ready();
    vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint8Array).set(fromHex(V.iv));
      return array;
    });
    expect(await svc.seal(INNER_DATA)).toEqual(VECTOR_ENVELOPE);
    expect(V.encrypted).toContain('/');
  });

  it.each([
    ['with the clock a minute after its ts', V.ts + 60_000, undefined],
    ['with the maximum age 0, years later', Date.parse('2030-01-01T00:00:00Z'), 0],
  ])('opens the vector envelope to its inner data %s', async (_name, now, maxAge) => {
    const svc = await ready();
    clock.time = now;
    expect(await svc.unseal(VECTOR_ENVELOPE, maxAge)).toEqual(INNER_DATA);
  });

  it('logs the initialisation once', async () => {
    const svc = await ready();
    await svc.init(V.passphrase);
    expect(vi.mocked(console.log).mock.calls).toEqual([[INIT_LOG_LINE]]);
  });
});

describe('unseal', () => {
  const data = { id: 'cmd-2', content: 'ok' };
  type Case = [name: string, envelope: () => Promise<SealedPayload>, opts: { now?: number; maxAge?: number; passphrase?: string }, expected: { data: unknown } | { error: string | RegExp; decrypted: boolean } | { errorName: string }];
  const cases: Case[] = [
    ['a good envelope', async () => VECTOR_ENVELOPE, {}, { data: INNER_DATA }],
    ['a signature over the bare Base64', async () => ({ ...VECTOR_ENVELOPE, signature: V.bareSignature }), {}, { error: INVALID_SIGNATURE, decrypted: false }],
    ['a signature that is not Base64', async () => ({ ...VECTOR_ENVELOPE, signature: 'kein Base64!' }), {}, { error: INVALID_SIGNATURE, decrypted: false }],
    ['a signature without its padding', async () => ({ ...VECTOR_ENVELOPE, signature: V.signature.replace(/=+$/, '') }), {}, { error: INVALID_SIGNATURE, decrypted: false }],
    ['no signature at all', async () => ({ encrypted: V.encrypted, ts: V.ts }) as unknown as SealedPayload, {}, { error: INVALID_SIGNATURE, decrypted: false }],
    ['one flipped byte in encrypted', async () => ({ ...VECTOR_ENVELOPE, encrypted: flipByte(V.encrypted, 20) }), {}, { error: INVALID_SIGNATURE, decrypted: false }],
    [
      'a flipped byte re-signed with the sign key',
      async () => {
        const encrypted = flipByte(V.encrypted, 20);
        return { encrypted, signature: await device.signText(JSON.stringify(encrypted)), ts: V.ts };
      },
      {},
      { errorName: 'OperationError' },
    ],
    ['an inner text that is not JSON', () => device.envelope(utf8.encode('{"data": kaputt')), {}, { errorName: 'SyntaxError' }],
    ['inner ts 0', () => device.envelope({ data, ts: 0 }), { now: V.ts + 86_400_000 }, { data }],
    ['inner ts missing', () => device.envelope({ data }), { now: V.ts + 86_400_000 }, { data }],
    ['inner ts exactly 300,000 ms ahead', () => device.envelope({ data, ts: V.ts + 300_000 }), {}, { data }],
    ['inner ts 301,000 ms ahead', () => device.envelope({ data, ts: V.ts + 301_000 }), {}, { error: 'Nachricht aus der Zukunft (301s voraus, max 300s)', decrypted: true }],
    ['inner ts 10 minutes ahead', () => device.envelope({ data, ts: V.ts + 600_000 }), {}, { error: 'Nachricht aus der Zukunft (600s voraus, max 300s)', decrypted: true }],
    ['inner ts far ahead with maximum age 0 (no check)', () => device.envelope({ data, ts: V.ts + 86_400_000 }), { maxAge: 0 }, { data }],
    ['age exactly 300,000 ms', () => device.envelope({ data, ts: V.ts }), { now: V.ts + 300_000 }, { data }],
    ['age 301,000 ms', () => device.envelope({ data, ts: V.ts }), { now: V.ts + 301_000 }, { error: 'Nachricht abgelaufen (301s alt, max 300s)', decrypted: true }],
    ['age 300,600 ms, given rounded to the nearest second', () => device.envelope({ data, ts: V.ts }), { now: V.ts + 300_600 }, { error: 'Nachricht abgelaufen (301s alt, max 300s)', decrypted: true }],
    ['a maximum age of 60 s', () => device.envelope({ data, ts: V.ts }), { now: V.ts + 61_000, maxAge: 60_000 }, { error: 'Nachricht abgelaufen (61s alt, max 60s)', decrypted: true }],
    ['maximum age 0 (no check)', () => device.envelope({ data, ts: V.ts }), { now: V.ts + 86_400_000, maxAge: 0 }, { data }],
    ['the outer ts is not read', async () => ({ ...(await device.envelope({ data, ts: V.ts })), ts: 1 }), {}, { data }],
    ['a different pass phrase', async () => VECTOR_ENVELOPE, { passphrase: 'another-agent-token' }, { error: INVALID_SIGNATURE, decrypted: false }],
  ];

  it.each(cases)('%s', async (_name, make, opts, expected) => {
    const svc = await ready(opts.passphrase);
    const envelope = await make();
    clock.time = opts.now ?? V.ts;
    const decrypt = vi.spyOn(globalThis.crypto.subtle, 'decrypt');
    const opened = svc.unseal(envelope, opts.maxAge);
    if ('data' in expected) {
      expect(await opened).toEqual(expected.data);
    } else if ('errorName' in expected) {
      const err = await opened.then(
        () => null,
        (e: unknown) => e as Error,
      );
      expect(err?.name).toBe(expected.errorName);
      expect(err?.message).not.toBe(INVALID_SIGNATURE);
    } else {
      await expect(opened).rejects.toThrow(expected.error);
      expect(decrypt).toHaveBeenCalledTimes(expected.decrypted ? 1 : 0);
    }
  });
});

describe('before init', () => {
  const svc = new CryptoService();
  it.each<[string, () => Promise<unknown>]>([
    ['encrypt', () => svc.encrypt({ a: 1 })],
    ['decrypt', () => svc.decrypt(V.encrypted)],
    ['sign', () => svc.sign('x')],
    ['verify', () => svc.verify(V.encrypted, V.signature)],
    ['seal', () => svc.seal({ a: 1 })],
    ['unseal', () => svc.unseal(VECTOR_ENVELOPE, 0)],
  ])('%s fails with the not-initialised text', async (_name, op) => {
    expect(svc.isReady).toBe(false);
    await expect(op()).rejects.toThrow(CRYPTO_NOT_READY);
  });
});

describe('init', () => {
  it.each([
    ['the encryption salt', { HUB_ENCRYPT_SALT: '' }],
    ['the signing salt', { HUB_SIGN_SALT: '' }],
  ])('fails while %s is empty, leaves the service not ready, and a later init may try again', async (_name, empty) => {
    setSettingOverrides(empty);
    const svc = new CryptoService();
    await expect(svc.init(V.passphrase)).rejects.toThrow(SALT_MISSING);
    expect(svc.isReady).toBe(false);
    await expect(svc.unseal(VECTOR_ENVELOPE, 0)).rejects.toThrow(CRYPTO_NOT_READY);
    expect(console.log).not.toHaveBeenCalled();

    setSettingOverrides({ HUB_ENCRYPT_SALT: V.encryptSalt, HUB_SIGN_SALT: V.signSalt });
    await svc.init(V.passphrase);
    expect(svc.isReady).toBe(true);
    expect(await svc.unseal(VECTOR_ENVELOPE, 0)).toEqual(INNER_DATA);
  });

  it('reads the salts when it runs', async () => {
    setSettingOverrides({ HUB_SIGN_SALT: 'test-sign-salt-v02' });
    const svc = await ready();
    await expect(svc.unseal(VECTOR_ENVELOPE, 0)).rejects.toThrow(INVALID_SIGNATURE);
  });

  it.each([
    ['after the first has finished', async (svc: CryptoService) => {
      await svc.init('another-agent-token');
      await svc.init(V.passphrase);
    }],
    ['while the first is still deriving', async (svc: CryptoService) => {
      await Promise.all([svc.init('another-agent-token'), svc.init(V.passphrase)]);
    }],
  ])('a second init with another pass phrase %s derives the keys anew: the last one asked wins', async (_name, twice) => {
    const svc = new CryptoService();
    await twice(svc);
    expect(await svc.unseal(VECTOR_ENVELOPE, 0)).toEqual(INNER_DATA);
    expect(console.log).toHaveBeenCalledTimes(2);
  });

  it('derives anew when a salt changed, and is not ready while a salt is empty', async () => {
    setSettingOverrides({ HUB_SIGN_SALT: 'test-sign-salt-v02' });
    const svc = await ready();
    await expect(svc.unseal(VECTOR_ENVELOPE, 0)).rejects.toThrow(INVALID_SIGNATURE);
    setSettingOverrides({ HUB_SIGN_SALT: V.signSalt });
    await svc.init(V.passphrase);
    expect(await svc.unseal(VECTOR_ENVELOPE, 0)).toEqual(INNER_DATA);
    setSettingOverrides({ HUB_SIGN_SALT: '' });
    await expect(svc.init(V.passphrase)).rejects.toThrow(SALT_MISSING);
    expect(svc.isReady).toBe(false);
    await expect(svc.unseal(VECTOR_ENVELOPE, 0)).rejects.toThrow(CRYPTO_NOT_READY);
  });

  it('the same pass phrase and salts derive nothing again', async () => {
    const svc = await ready();
    const derive = vi.spyOn(globalThis.crypto.subtle, 'deriveKey');
    await Promise.all([svc.init(V.passphrase), svc.init(V.passphrase)]);
    expect(derive).not.toHaveBeenCalled();
  });

  it('has one shared instance, not ready until init', () => {
    expect(cryptoService).toBeInstanceOf(CryptoService);
    expect(cryptoService.isReady).toBe(false);
  });
});

describe('seal and sign', () => {
  it.each<[string, unknown]>([
    ['an object', { id: 'cmd-3', params: { nested: [1, 'zwei', true] } }],
    ['a text with non-ASCII characters and "/"', 'Grüße/Ölpreis — ✓ a/b\\c "zitiert" 😀'],
    ['a number', 42.5],
    ['null', null],
  ])('seal then unseal gives back %s', async (_name, value) => {
    const svc = await ready();
    const envelope = await svc.seal(value);
    expect(envelope.ts).toBe(V.ts);
    expect(await svc.unseal(envelope)).toEqual(value);
  });

  it('seals under a fresh IV each time', async () => {
    const svc = await ready();
    const [a, b] = await Promise.all([svc.seal('gleich'), svc.seal('gleich')]);
    expect(a.encrypted).not.toBe(b.encrypted);
  });

  it('verifies a signed value and refuses a changed one', async () => {
    const svc = await ready();
    const value = { intent: 'query_status', target: 'local' };
    const signature = await svc.sign(value);
    expect(await svc.verify(value, signature)).toBe(true);
    expect(await svc.verify({ ...value, target: 'remote' }, signature)).toBe(false);
    expect(await svc.verify(value, flipByte(signature, 0))).toBe(false);
  });

  it('answers a value that has no JSON text with a German error', async () => {
    const svc = await ready();
    await expect(svc.sign(undefined)).rejects.toThrow('Wert ist nicht als JSON darstellbar');
    await expect(svc.encrypt(undefined)).rejects.toThrow('Wert ist nicht als JSON darstellbar');
  });
});
