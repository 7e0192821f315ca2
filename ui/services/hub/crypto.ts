// Sealed hub commands: envelopes that the user's other devices encrypt and sign
// with two keys derived from the account's agent token. The hub client opens
// every sealed command with `unseal` before it hands the command on; this
// desktop seals nothing itself, `seal` is the envelope the other devices make.
//
// The envelope must stay byte for byte what the other devices speak:
// - keys: PBKDF2-HMAC-SHA-256, 100,000 iterations, over the UTF-8 bytes of the
//   pass phrase, with the UTF-8 bytes of HUB_ENCRYPT_SALT (AES-GCM-256) and of
//   HUB_SIGN_SALT (HMAC-SHA-256) as salts;
// - `encrypted`: standard Base64 (with padding) of the 12-byte IV followed by
//   the AES-GCM ciphertext with its tag, no additional data; the plaintext is
//   the JSON text of {data, ts};
// - `signature`: Base64 of the HMAC over the JSON text of the `encrypted` text,
//   that is the Base64 text in double quotation marks ("/" is not escaped);
// - `ts`: the sealing time in ms; only the inner `ts` is checked.
import { getClock } from '../../base/clock';
import { base64 } from '../../platform/bridge';
import { getSetting } from '../../platform/settings';

export const PBKDF2_ITERATIONS = 100_000;
export const IV_LENGTH = 12;
export const DEFAULT_MAX_AGE_MS = 300_000;

export const CRYPTO_NOT_READY = 'CryptoService nicht initialisiert';
export const INVALID_SIGNATURE = 'Ungueltige Signatur — Nachricht manipuliert oder falscher Key';
export const SALT_MISSING = 'Hub-Salt nicht gesetzt (HUB_ENCRYPT_SALT, HUB_SIGN_SALT)';
export const NOT_JSON = 'Wert ist nicht als JSON darstellbar';
export const NOT_BASE64 = 'Kein gueltiges Base64';
export const INIT_LOG_LINE = '[Crypto] Initialisiert mit PBKDF2-abgeleiteten Keys';

/** "Nachricht aus der Zukunft ({ahead}s voraus, max {max}s)". */
export function futureText(aheadSeconds: number, maxSeconds: number): string {
  return `Nachricht aus der Zukunft (${aheadSeconds}s voraus, max ${maxSeconds}s)`;
}

/** "Nachricht abgelaufen ({age}s alt, max {max}s)". */
export function expiredText(ageSeconds: number, maxSeconds: number): string {
  return `Nachricht abgelaufen (${ageSeconds}s alt, max ${maxSeconds}s)`;
}

/** The envelope of a sealed value. */
export interface SealedPayload {
  /** Base64 of IV + AES-GCM ciphertext (tag at the end) of the inner record. */
  encrypted: string;
  /** Base64 of the HMAC-SHA-256 over the JSON text of `encrypted`. */
  signature: string;
  /** Milliseconds since the epoch at sealing (not read when opening). */
  ts: number;
}

/** What is encrypted: the sealed value and the sealing time in ms. */
export interface SealedInner<T = unknown> {
  data: T;
  ts: number;
}

const utf8 = new TextEncoder();

function subtle(): SubtleCrypto {
  return globalThis.crypto.subtle;
}

/** The UTF-8 bytes of a value's JSON text. */
function jsonBytes(value: unknown): Uint8Array<ArrayBuffer> {
  const text = JSON.stringify(value) as string | undefined;
  if (typeof text !== 'string') throw new Error(NOT_JSON);
  return utf8.encode(text);
}

const BASE64_FORM = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Standard Base64 with padding, nothing else (no blanks, no missing "="). */
function fromBase64(text: unknown): Uint8Array<ArrayBuffer> {
  if (typeof text !== 'string' || !BASE64_FORM.test(text)) throw new Error(NOT_BASE64);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function randomIv(): Uint8Array<ArrayBuffer> {
  return globalThis.crypto.getRandomValues(new Uint8Array(IV_LENGTH));
}

/** What a set of keys was derived from. */
interface KeySource {
  passphrase: string;
  encryptSalt: string;
  signSalt: string;
}

const sameSource = (a: KeySource | null, b: KeySource) =>
  a !== null && a.passphrase === b.passphrase && a.encryptSalt === b.encryptSalt && a.signSalt === b.signSalt;

export class CryptoService {
  private encryptKey: CryptoKey | null = null;
  private signKey: CryptoKey | null = null;
  private initialized = false;
  /** The pass phrase and salts the current keys come from. */
  private derivedFrom: KeySource | null = null;
  /** The last derivation asked for, and its run; later asks queue behind it. */
  private wanted: KeySource | null = null;
  private pending: Promise<void> = Promise.resolve();

  get isReady(): boolean {
    return this.initialized;
  }

  /**
   * Derives both keys from the pass phrase and the two salt settings as they
   * are now. Nothing is derived again while the pass phrase and the salts are
   * those of the current keys (or of the derivation under way); when either
   * changed, the keys are derived anew, the last call winning. A failure (an
   * empty salt) leaves the service not ready; a later call may try again.
   */
  init(passphrase: string): Promise<void> {
    const source: KeySource = { passphrase, encryptSalt: getSetting('HUB_ENCRYPT_SALT'), signSalt: getSetting('HUB_SIGN_SALT') };
    if (this.initialized && sameSource(this.derivedFrom, source) && sameSource(this.wanted, source)) return Promise.resolve();
    if (sameSource(this.wanted, source)) return this.pending;
    this.wanted = source;
    const run = this.pending.catch(() => undefined).then(() => this.deriveKeys(source));
    this.pending = run;
    return run;
  }

  private async deriveKeys(source: KeySource): Promise<void> {
    if (this.initialized && sameSource(this.derivedFrom, source)) return;
    try {
      // An empty salt would derive keys no other device has.
      if (source.encryptSalt === '' || source.signSalt === '') throw new Error(SALT_MISSING);
      const material = await subtle().importKey('raw', utf8.encode(source.passphrase), 'PBKDF2', false, ['deriveKey']);
      const pbkdf2 = (salt: string): Pbkdf2Params => ({ name: 'PBKDF2', hash: 'SHA-256', salt: utf8.encode(salt), iterations: PBKDF2_ITERATIONS });
      const encryptKey = await subtle().deriveKey(pbkdf2(source.encryptSalt), material, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
      const signKey = await subtle().deriveKey(pbkdf2(source.signSalt), material, { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, ['sign', 'verify']);
      this.encryptKey = encryptKey;
      this.signKey = signKey;
      this.derivedFrom = source;
      this.initialized = true;
      console.log(INIT_LOG_LINE);
    } catch (err) {
      // Keys of another pass phrase or salt would open what the other devices no longer seal with them.
      this.encryptKey = null;
      this.signKey = null;
      this.derivedFrom = null;
      this.initialized = false;
      if (sameSource(this.wanted, source)) this.wanted = null;
      throw err;
    }
  }

  private keys(): { encryptKey: CryptoKey; signKey: CryptoKey } {
    if (!this.initialized || !this.encryptKey || !this.signKey) throw new Error(CRYPTO_NOT_READY);
    return { encryptKey: this.encryptKey, signKey: this.signKey };
  }

  /** Base64 of a fresh IV followed by the AES-GCM ciphertext of the value's JSON text. */
  async encrypt(value: unknown): Promise<string> {
    const { encryptKey } = this.keys();
    const plain = jsonBytes(value);
    const iv = randomIv();
    const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv }, encryptKey, plain));
    const out = new Uint8Array(iv.length + sealed.length);
    out.set(iv);
    out.set(sealed, iv.length);
    return base64(out);
  }

  /** The value of an `encrypt` text; a failed tag or a text that is not JSON throws the platform's error. */
  async decrypt<T = unknown>(encrypted: string): Promise<T> {
    const { encryptKey } = this.keys();
    const bytes = fromBase64(encrypted);
    const plain = await subtle().decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, IV_LENGTH) }, encryptKey, bytes.subarray(IV_LENGTH));
    return JSON.parse(new TextDecoder().decode(plain)) as T;
  }

  /** Base64 of the HMAC-SHA-256 over the value's JSON text. */
  async sign(value: unknown): Promise<string> {
    const { signKey } = this.keys();
    return base64(new Uint8Array(await subtle().sign('HMAC', signKey, jsonBytes(value))));
  }

  /** Whether the signature is the value's; false (no throw) for a signature or value it cannot read. */
  async verify(value: unknown, signature: string): Promise<boolean> {
    const { signKey } = this.keys();
    let mac: Uint8Array<ArrayBuffer>;
    let data: Uint8Array<ArrayBuffer>;
    try {
      mac = fromBase64(signature);
      data = jsonBytes(value);
    } catch {
      return false;
    }
    return subtle().verify('HMAC', signKey, mac, data);
  }

  /** The envelope of a value, sealed now. */
  async seal(data: unknown): Promise<SealedPayload> {
    this.keys();
    const ts = getClock().now();
    const inner: SealedInner = { data, ts };
    const encrypted = await this.encrypt(inner);
    // Signed as a value: the MAC covers the quoted text.
    const signature = await this.sign(encrypted);
    return { encrypted, signature, ts };
  }

  /**
   * The sealed value. The signature is checked before anything is decrypted;
   * then the inner `ts` must lie at most `maxAgeMs` in the past or in the
   * future (0 turns the check off; an inner `ts` that is 0 or missing passes).
   */
  async unseal<T = unknown>(envelope: SealedPayload, maxAgeMs: number = DEFAULT_MAX_AGE_MS): Promise<T> {
    this.keys();
    if (!(await this.verify(envelope?.encrypted, envelope?.signature))) throw new Error(INVALID_SIGNATURE);
    const inner = await this.decrypt<Partial<SealedInner<T>> | null>(envelope.encrypted);
    const ts = inner?.ts;
    if (maxAgeMs > 0 && ts) {
      const age = getClock().now() - ts;
      if (age > maxAgeMs) throw new Error(expiredText(Math.round(age / 1000), maxAgeMs / 1000));
      // The devices' clocks differ by seconds: a time far ahead is a replay kept for later.
      if (-age > maxAgeMs) throw new Error(futureText(Math.round(-age / 1000), maxAgeMs / 1000));
    }
    return inner?.data as T;
  }
}

export const cryptoService = new CryptoService();
