// The command lines of the app-testing service that depend on the platform:
// listing a folder when the back end's listing fails, searching the PATH for
// a program, probing an interpreter, and the places where Python and Node.js
// usually live. Every value in a line is quoted with `quoteSh`.
import { quoteSh, shArg } from '../../platform/commandLines';

/**
 * Where `getPython` and `getNode` look first, in order. A test may replace
 * the lists (assign a new array to a key).
 */
export const runtimeCandidates: { python: string[]; node: string[] } = {
  python: ['/usr/bin/python3', '/usr/local/bin/python3'],
  node: ['/usr/bin/node', '/usr/local/bin/node'],
};

/** The names searched on the PATH for a runtime, in order. */
export function runtimeCommandNames(runtime: string): string[] {
  return runtime === 'python' ? ['python3', 'python', 'py'] : [runtime];
}

/** One name per line, hidden entries included, "." and ".." left out. */
export function listFolderLine(folder: string): string {
  return `ls -1A -- ${quoteSh(folder)}`;
}

/**
 * Prints every executable `dir/name` of the PATH's absolute entries, in PATH
 * order, one per line; fails when there is none. Relative entries (".",
 * "bin", the empty entry) are skipped: they name whatever folder the line
 * happens to run in.
 */
export function pathSearchLine(name: string): string {
  return [
    `n=${quoteSh(name)}`,
    'found=',
    'set -f',
    'IFS=:',
    'for d in $PATH; do case $d in /*) if [ -f "$d/$n" ] && [ -x "$d/$n" ]; then printf \'%s\\n\' "$d/$n"; found=1; fi;; esac; done',
    '[ -n "$found" ]',
  ].join('; ');
}

/** The first probe of a Python candidate: it must run a program, not only answer an option. */
export const PYTHON_PROBE_PROGRAM = 'import sys; print(sys.version)';

/** The line that asks a candidate program for its version. */
export function versionLine(program: string, versionOption: string): string {
  return `${quoteSh(program)} ${shArg(versionOption)}`;
}

/** The line that checks that a Python candidate runs a program. */
export function pythonProbeLine(program: string): string {
  return `${quoteSh(program)} -c ${quoteSh(PYTHON_PROBE_PROGRAM)}`;
}
