// Names and places of build folders: {home}/morvik-builds/morvik-build-{date}-{time}-{slug}
// on this machine, ~/morvik-builds/... on a server.
import { getClock } from './clock';

export const BUILDS_FOLDER = 'morvik-builds';
export const BUILD_DIR_PREFIX = 'morvik-build-';
export const SLUG_MAX_LENGTH = 30;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The task as a folder-name part: ASCII letters, digits and "-", at most 30 characters. */
export function buildSlug(task: string): string {
  const slug = task
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, '')
    .replace(/\s+/g, '-')
    .slice(0, SLUG_MAX_LENGTH);
  return slug.endsWith('-') ? slug.slice(0, -1) : slug;
}

/** "morvik-build-YYYYMMDD-HHMMSS-{slug}", date and time in UTC, from the current clock. */
export function generateBuildDirName(task: string): string {
  const d = new Date(getClock().now());
  const date = `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
  const time = `${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`;
  return `${BUILD_DIR_PREFIX}${date}-${time}-${buildSlug(task)}`;
}

/** The local base folder of builds: the home folder (with "/" separators), then "/morvik-builds". */
export function localBuildsBase(home: string): string {
  return `${home.replace(/\\/g, '/').replace(/\/+$/, '')}/${BUILDS_FOLDER}`;
}

/** The folder of a build on a server, relative to the login's home. */
export function remoteBuildDirectory(name: string): string {
  return `~/${BUILDS_FOLDER}/${name}`;
}

/** An absolute path with ".", ".." and repeated "/" resolved by its text alone; null for a relative path. */
export function lexicalPath(path: string): string | null {
  if (!path.startsWith('/')) return null;
  const parts: string[] = [];
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') parts.pop();
    else parts.push(segment);
  }
  return `/${parts.join('/')}`;
}

export function outsideBuildsText(directory: string): string {
  return `Build-Verzeichnis liegt ausserhalb von ${BUILDS_FOLDER}: ${directory}`;
}

/**
 * The folder a build record names, as it may be removed: a direct child of
 * {home}/morvik-builds whose name begins with "morvik-build-". Answers the
 * resolved path, or null for anything else (the base itself, the home folder,
 * a path leading out with "..", a relative or remote path, another name).
 */
export function removableBuildDirectory(directory: string, home: string): string | null {
  const base = lexicalPath(localBuildsBase(home));
  const target = lexicalPath(directory);
  if (base === null || target === null) return null;
  const cut = target.lastIndexOf('/');
  const parent = target.slice(0, cut);
  const name = target.slice(cut + 1);
  return parent === base && name.startsWith(BUILD_DIR_PREFIX) ? target : null;
}
