// The program's own files, which no file tool writes, edits, moves or
// deletes: the security policy's cache, the provider, settings and account
// files and the long-term memory below ~/.morvik, and the whole application
// data folder (lessons, logs, audit, the protection key). An assistant that
// could change them could loosen its own policy for good.
import { path as paths } from '../platform';

/** Files directly in ~/.morvik. */
export const PROGRAM_FILES: readonly string[] = ['herz_cache.json', 'providers.json', 'settings.json', 'auth.json'];
/** Folders directly in ~/.morvik, with everything below them. */
export const PROGRAM_FOLDERS: readonly string[] = ['memory'];

const MORVIK_DIR = '.morvik';

/** A write of a tool that would change one of the program's own files. */
export class ProgramFileRefusal extends Error {
  constructor(readonly path: string) {
    super(`Programmdatei: ${path}`);
    this.name = 'ProgramFileRefusal';
  }
}

/** The refusal text for the assistant, in the form of the guards' other refusals. */
export function programFileRefusalText(path: string): string {
  return `BLOCKIERT (GG_004): Schreibzugriff auf Programmdatei verweigert: ${path}. Die eigenen Dateien von Morvik Desktop sind unveraenderlich.`;
}

/**
 * The path's segments with "." dropped and ".." taken back where it can be
 * ("/" and "\" both separate: a path written either way is judged).
 */
export function pathSegments(path: string): string[] {
  const out: string[] = [];
  for (const segment of path.split(/[/\\]+/)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..' && out.length > 0 && out[out.length - 1] !== '..') out.pop();
    else out.push(segment);
  }
  return out;
}

/**
 * True when `path` names one of the program's own files or lies in one of its
 * folders. The path is judged by its segments, not against the resolved home
 * folder: a relative path (taken from the back end's working folder, which
 * may be the home folder) or another spelling of the home folder is caught
 * as well. `appDataName` is the last segment of the application data folder.
 */
export function isProgramFile(path: string, appDataName: string): boolean {
  const segments = pathSegments(path);
  for (let i = 0; i < segments.length; i++) {
    if (appDataName !== '' && segments[i] === appDataName) return true;
    if (segments[i] !== MORVIK_DIR || i + 1 >= segments.length) continue;
    const next = segments[i + 1];
    if (PROGRAM_FOLDERS.includes(next)) return true;
    if (i + 2 === segments.length && PROGRAM_FILES.includes(next)) return true;
  }
  return false;
}

/** The last segment of the application data folder; empty when the shell cannot tell it. */
async function appDataFolderName(): Promise<string> {
  try {
    return pathSegments(await paths.appDataDir()).pop() ?? '';
  } catch {
    return '';
  }
}

/** The first of `targets` that is one of the program's own files, or null. */
export async function findProgramFile(targets: readonly string[]): Promise<string | null> {
  const name = await appDataFolderName();
  return targets.find((t) => isProgramFile(t, name)) ?? null;
}

/** Throws a ProgramFileRefusal for the first of `targets` that is one of the program's own files. */
export async function refuseProgramFiles(targets: readonly string[]): Promise<void> {
  const hit = await findProgramFile(targets);
  if (hit !== null) throw new ProgramFileRefusal(hit);
}
