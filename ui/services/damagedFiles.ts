// Tells the user about a stored file that was found damaged (or cannot be
// written): one notification per file and program run, naming the file, where
// it was kept and what the program does meanwhile. The stores decide how a damaged file is kept; this
// only words it.
import { getClock } from '../base/clock';
import { fs } from '../platform';
import { useNotificationStore } from './notifications';

/** Long enough to read two paths. */
export const DAMAGED_FILE_NOTICE_MS = 15_000;

export interface DamagedFile {
  /** The damaged file's path. */
  file: string;
  /** Where its content is kept: the copy's path, or the file itself when it stays where it is. */
  keptAt: string;
  /** What happens until it is mended, one or two German sentences. */
  meanwhile: string;
}

const reported = new Set<string>();

/** The notification's title and message for a damaged file. */
export function damagedFileNotice({ file, keptAt, meanwhile }: DamagedFile): { title: string; message: string } {
  const kept = keptAt === file ? 'Sie bleibt unveraendert liegen.' : `Aufbewahrt als ${keptAt}.`;
  return { title: `Beschaedigte Datei: ${file}`, message: `${kept} ${meanwhile}` };
}

/** Posts the notice of a damaged file, once per file in this program run. */
export function reportDamagedFile(damaged: DamagedFile): void {
  if (reported.has(damaged.file)) return;
  reported.add(damaged.file);
  useNotificationStore.getState().addNotification({
    type: 'warning',
    ...damagedFileNotice(damaged),
    duration: DAMAGED_FILE_NOTICE_MS,
  });
}

/**
 * Keeps a stored file that cannot be read (or a folder standing where it
 * belongs) beside itself as <name>.defekt-<ms>, so that the store can go on
 * with a new file, and tells the user which file it was and where it lies now.
 * Resolves the copy's path, or null when it could not be moved (then nothing
 * may be written over it; the caller tells why).
 */
export async function keepDamagedAside(file: string, meanwhile: string): Promise<string | null> {
  const copy = `${file}.defekt-${getClock().now()}`;
  try {
    await fs.rename(file, copy);
  } catch (err) {
    console.warn(`Beschaedigte Datei ${file} konnte nicht beiseitegelegt werden:`, err instanceof Error ? err.message : String(err));
    return null;
  }
  console.warn(`Beschaedigte Datei ${file} aufbewahrt als ${copy}`);
  reportDamagedFile({ file, keptAt: copy, meanwhile });
  return copy;
}

export interface UnwritableFile {
  file: string;
  /** The back end's text. */
  error: string;
  meanwhile: string;
}

/** Posts the notice of a file that cannot be written, once per file in this program run. */
export function reportUnwritableFile({ file, error, meanwhile }: UnwritableFile): void {
  const key = `write:${file}`;
  if (reported.has(key)) return;
  reported.add(key);
  useNotificationStore.getState().addNotification({
    type: 'error',
    title: `Datei nicht schreibbar: ${file}`,
    message: `${error}. ${meanwhile}`,
    duration: DAMAGED_FILE_NOTICE_MS,
  });
}

/** Forgets which files were reported (tests). */
export function resetDamagedFileReports(): void {
  reported.clear();
}
