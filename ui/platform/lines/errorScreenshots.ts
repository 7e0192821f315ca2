// The line of the tool executor's error screenshots.
import { PROGRAMS, quoteSh } from '../commandLines';

/**
 * The error screenshots of the tool executor: saves each monitor of the X
 * display as "error_{stamp}_monitor{i}.png" in `folder` (created when
 * missing) and prints the saved paths joined by ",". The pictures show the
 * whole screen, so the folder and they are made for the user alone (umask
 * 077). Without a display, or when a picture cannot be taken, it fails
 * (non-zero exit). With a display that lists no monitors, the whole screen
 * counts as one.
 */
export function errorScreenshotLine(folder: string, stamp: string): string {
  return [
    'umask 077',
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
