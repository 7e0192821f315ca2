// Secrets in the per-user JSON files (providers.json, settings.json, the
// vault): in the file each value is stored protected for the current user as
// "morvik-protected:" followed by the protection layer's opaque text. A plain
// value written by hand or by an older version is still read; the store that
// owns it protects it at its next save. A protected value that cannot be opened
// (for example while the keyring is locked) is reported as unopened, so its
// store can write it back unchanged instead of losing it.
import { protect, unprotect } from './protect';

export const PROTECTED_PREFIX = 'morvik-protected:';

// plain → protected text of values protected or opened during this run, so an
// unchanged secret is not sent through the protection layer on every save.
const protectedCache = new Map<string, string>();

export interface OpenedSecret {
  /** The plain value; absent when a protected value could not be opened. */
  plain?: string;
  /** Why it could not be opened. */
  error?: string;
}

export function isProtected(stored: string): boolean {
  return stored.startsWith(PROTECTED_PREFIX);
}

/** Reads one stored value: a plain value as it is, a protected one opened. Never rejects. */
export async function openSecret(stored: string): Promise<OpenedSecret> {
  if (!isProtected(stored)) return { plain: stored };
  try {
    const plain = await unprotect(stored.slice(PROTECTED_PREFIX.length));
    protectedCache.set(plain, stored);
    return { plain };
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
}

/** The stored form of a plain value; the empty value stays empty (nothing to hide). */
export async function sealSecret(plain: string): Promise<string> {
  if (plain === '') return '';
  const cached = protectedCache.get(plain);
  if (cached !== undefined) return cached;
  const stored = PROTECTED_PREFIX + (await protect(plain));
  protectedCache.set(plain, stored);
  return stored;
}

/** Forgets the values seen so far (tests, sign-out). */
export function clearSecretCache(): void {
  protectedCache.clear();
}
