// Lines of the hub views: the project status bar's commits and the project
// search of the search overlay.
import { quoteSh } from '../commandLines';

/** The format of the project status bar's commit lines: hash, subject and relative age. */
export const RECENT_COMMITS_FORMAT = '%h|%s|%ar';

/** The last three commits, one line each in RECENT_COMMITS_FORMAT. */
export const RECENT_COMMITS_LINE = `git log -3 --oneline --format='${RECENT_COMMITS_FORMAT}'`;

/** Seconds the project search may take; `timeout` ends grep itself, not only the wait. */
export const PROJECT_SEARCH_SECONDS = 15;

/** The file filter that means every file. */
export const ALL_FILES_FILTER = '*.*';

/**
 * Folders the project search never walks into, at any depth: dependencies,
 * the repository's own store and build output. Leaving them out in grep
 * itself keeps the result cap for the project's own hits.
 */
export const PROJECT_SEARCH_SKIPPED_FOLDERS = ['node_modules', '.git', 'target', 'dist'] as const;

/**
 * Recursive, case-insensitive search of the working folder for the term as
 * one literal string, printing line numbers and paths relative to the folder;
 * binary files and the skipped folders are left out. Term and filter are
 * single arguments: nothing in them can end the argument or start a command.
 * The filter "*.*" (or none) searches every file.
 */
export function projectSearchLine(term: string, filter: string): string {
  const include = filter && filter !== ALL_FILES_FILTER ? ` --include=${quoteSh(filter)}` : '';
  const skip = PROJECT_SEARCH_SKIPPED_FOLDERS.map((f) => ` --exclude-dir=${quoteSh(f)}`).join('');
  return `timeout ${PROJECT_SEARCH_SECONDS} grep -r -n -i -I -F${skip} -e ${quoteSh(term)}${include} --`;
}
