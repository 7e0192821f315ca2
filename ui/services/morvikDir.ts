// The per-user folder ~/.morvik: account session, theme, provider settings and
// other per-user files. It holds tokens and keys, so this program creates it
// for the user alone, and files with secrets in it readable by the user alone.
import { fs, path } from '../platform';

export const PRIVATE_DIR_MODE = 0o700;
export const PRIVATE_FILE_MODE = 0o600;

/** The path of ~/.morvik. */
export async function morvikDir(): Promise<string> {
  return path.join(await path.homeDir(), '.morvik');
}

/** Creates ~/.morvik (and missing parents) when it is not there; returns its path. */
export async function ensureMorvikDir(): Promise<string> {
  const dir = await morvikDir();
  if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true, mode: PRIVATE_DIR_MODE });
  return dir;
}

/** Writes a file that holds a secret: readable and writable by the user only. */
export function writePrivateTextFile(file: string, text: string): Promise<void> {
  return fs.writeTextFile(file, text, { mode: PRIVATE_FILE_MODE });
}
