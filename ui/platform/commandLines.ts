// Command lines that the front end hands to `execute_command` (run by
// /bin/sh -c) or to a server's shell over SSH. Every data value put into a
// line (a path, a name, a message, a pattern) is one argument quoted for the
// interpreter that reads it, so that no character in it changes what the line
// does; only inputs that are command lines by purpose run as given.

/** Programs this platform runs for the tools. */
export const PROGRAMS = {
  shell: '/bin/sh',
  screenshot: 'import',
  monitors: 'xrandr',
} as const;

/**
 * One argument for a POSIX shell: single quotes, a quote inside written '\''.
 * Any text, the empty one included, comes out as exactly one word.
 */
export function quoteSh(value: string): string {
  return `'${String(value).replace(/'/g, `'\\''`)}'`;
}

/** One argument for PowerShell: single quotes, a quote inside doubled. */
export function quotePowerShell(value: string): string {
  return `'${String(value).replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
}

/**
 * The error screenshots of the tool executor: saves each monitor of the X
 * display as "error_{stamp}_monitor{i}.png" in `folder` (created when
 * missing) and prints the saved paths joined by ",". Without a display, or
 * when a picture cannot be taken, it fails (non-zero exit). With a display
 * that lists no monitors, the whole screen counts as one.
 */
export function errorScreenshotLine(folder: string, stamp: string): string {
  return [
    `dir=${quoteSh(folder)}`,
    `stamp=${quoteSh(stamp)}`,
    '[ -n "$DISPLAY" ] || exit 1',
    'mkdir -p "$dir" || exit 1',
    `geoms=$(${PROGRAMS.monitors} --listmonitors 2>/dev/null | awk 'NR>1 {print $3}' | sed 's|/[0-9]*||g')`,
    '[ -n "$geoms" ] || geoms=whole',
    'i=0',
    'out=',
    'for g in $geoms; do' +
      ' f="$dir/error_${stamp}_monitor$i.png";' +
      ` if [ "$g" = whole ]; then ${PROGRAMS.screenshot} -silent -window root "$f" || exit 1;` +
      ` else ${PROGRAMS.screenshot} -silent -window root -crop "$g" +repage "$f" || exit 1; fi;` +
      ' out="$out${out:+,}$f"; i=$((i+1));' +
      ' done',
    `printf '%s' "$out"`,
  ].join('; ');
}
