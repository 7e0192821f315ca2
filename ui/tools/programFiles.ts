// The program's own files, which no file tool writes, edits, moves or
// deletes: the security policy's cache, the provider, settings and account
// files and the long-term memory below ~/.morvik, and the whole application
// data folder (lessons, logs, audit, the protection key). An assistant that
// could change them could loosen its own policy for good.
import { invoke, path as paths } from '../platform';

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

/** The real path of the program's own places, to judge a real path against. */
interface ProgramPlaces {
  /** The last segment of the application data folder; empty when the shell cannot tell it. */
  appDataName: string;
  /** ~/.morvik with every link followed, or null when unknown. */
  morvik: string | null;
  /** The application data folder with every link followed, or null when unknown. */
  appData: string | null;
}

/** The file a write to `path` would reach: every link followed, "." and ".." resolved (the back end's view). */
export function realPath(path: string): Promise<string> {
  return invoke('real_path', { path });
}

async function programPlaces(): Promise<ProgramPlaces> {
  const real = async (folder: Promise<string>): Promise<string | null> => {
    try {
      return await realPath(await folder);
    } catch {
      return null;
    }
  };
  let appDataName = '';
  try {
    appDataName = pathSegments(await paths.appDataDir()).pop() ?? '';
  } catch {
    // judged by the home folder's places alone
  }
  const [morvik, appData] = await Promise.all([
    real(paths.homeDir().then((home) => `${home.replace(/\/+$/, '')}/${MORVIK_DIR}`)),
    real(paths.appDataDir()),
  ]);
  return { appDataName, morvik, appData };
}

/** The rest of `path` below `folder`, or null when it does not lie there. */
function below(path: string, folder: string | null): string | null {
  if (folder === null || folder === '' || folder === '/') return null;
  if (path === folder) return '';
  return path.startsWith(`${folder}/`) ? path.slice(folder.length + 1) : null;
}

/** True when the real path is one of the program's files, whatever the links of the program's own folders. */
function isRealProgramFile(real: string, places: ProgramPlaces): boolean {
  if (isProgramFile(real, places.appDataName)) return true;
  if (below(real, places.appData) !== null) return true;
  const inMorvik = below(real, places.morvik);
  return inMorvik !== null && isProgramFile(`${MORVIK_DIR}/${inMorvik}`, '');
}

/**
 * The first of `targets` that is one of the program's own files, or null.
 * Each is judged as written and as the file a write would really reach, so a
 * folder link or a file link (even a dangling one) leads nowhere the path's
 * text would not. A target whose real path cannot be told is not written to:
 * the back end's reason fails the call.
 */
export async function findProgramFile(targets: readonly string[]): Promise<string | null> {
  const places = await programPlaces();
  for (const target of targets) {
    if (target === '') continue;
    if (isProgramFile(target, places.appDataName)) return target;
    if (isRealProgramFile(await realPath(target), places)) return target;
  }
  return null;
}

/** Throws a ProgramFileRefusal for the first of `targets` that is one of the program's own files. */
export async function refuseProgramFiles(targets: readonly string[]): Promise<void> {
  const hit = await findProgramFile(targets);
  if (hit !== null) throw new ProgramFileRefusal(hit);
}

/**
 * Throws a ProgramFileRefusal when a tool that fills the folder `folder` with
 * files of its choosing (a new project) could place one of the program's own
 * files there: the folder is one of the program's folders or ~/.morvik itself.
 */
export async function refuseProgramFolder(folder: string): Promise<void> {
  const trimmed = folder.replace(/[/\\]+$/, '');
  const hit = await findProgramFile([`${trimmed}/${PROGRAM_FILES[0]}`]);
  if (hit !== null) throw new ProgramFileRefusal(folder);
}
