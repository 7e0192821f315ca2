// Lines of the secrets vault: its private folder and files, and the run of a
// command with the vault's values in its environment.
import { quoteSh } from '../commandLines';

/** Removes files by this path, whatever PATH the line's environment holds by then. */
const RM = '/bin/rm';

/**
 * Makes a folder exist, with its parents, readable and writable by the user
 * alone: created so, or its mode changed when it is already there.
 */
export function ownFolderLine(folder: string): string {
  return `umask 077 && mkdir -p -- ${quoteSh(folder)} && chmod 700 -- ${quoteSh(folder)}`;
}

/**
 * Makes a file exist with mode 0600 before its content is written: created
 * empty, or its mode changed when it is already there (its content stays).
 */
export function ownFileLine(file: string): string {
  return `umask 077 && : >> ${quoteSh(file)} && chmod 600 -- ${quoteSh(file)}`;
}

/** Removes the files of a folder that were last changed more than `minutes` ago. */
export function removeOldFilesLine(folder: string, minutes: number): string {
  return `find ${quoteSh(folder)} -maxdepth 1 -type f -mmin +${Math.max(0, Math.floor(minutes))} -exec ${RM} -f -- {} +`;
}

/** Removes an env file (nothing when it is gone already). */
export function removeEnvFileLine(file: string): string {
  return `${RM} -f -- ${quoteSh(file)}`;
}

/**
 * Reads the variables of an env file (`NAME='value'` lines) into the
 * environment of what follows, removes the file, then runs `line`. The values
 * never stand on a command line.
 */
export function withEnvFileLine(file: string, line: string): string {
  return `set -a\n. ${quoteSh(file)}\nset +a\n${removeEnvFileLine(file)}\n${line}`;
}
