// The line of the update installation: download, signature, package version,
// then the installer.
import { PROGRAMS, quoteSh } from '../commandLines';

/** The name the downloaded update package gets in its private folder. */
export const UPDATE_PACKAGE_NAME = 'morvik-update.deb';

export interface UpdateInstallLineInput {
  /** The package's address: https, or http to a loopback host. */
  url: string;
  /** Whether plain http is admitted for the package (a loopback host). */
  allowHttp: boolean;
  /** The OpenPGP public keyring the detached signature must verify against. */
  keyring: string;
  /** A command line by purpose; the verified package's path follows it as one more argument. */
  installer: string;
  /** Upper bound of each download in seconds (keep both below the run's time-out). */
  maxTimeSeconds: number;
  /** The version the feed offers: the package must carry exactly this one. */
  version: string;
  /** The running program's version: the package must be newer (Debian's ordering). */
  currentVersion: string;
}

/** The file the installer's shell leaves in the package's folder when the installer has ended. */
export const INSTALLER_ENDED_NAME = 'installer-ended';

/**
 * Downloads the update package and its detached signature (the address with
 * ".sig") into a fresh private folder, verifies the signature with gpgv
 * against the keyring, checks that the package's own version is the feed's
 * and newer than the running one, then starts the installer detached in its
 * own session, its streams on /dev/null, inside a shell that waits for it,
 * hands it the package's path as "$1" and, when it has ended, leaves
 * INSTALLER_ENDED_NAME in the folder. The folder's path is the line's last
 * output. Any failed step removes the folder and ends the line non-zero with
 * nothing started; an installer program that is not found too.
 */
export function updateInstallLine(input: UpdateInstallLineInput): string {
  const proto = input.allowHttp ? '=http,https' : '=https';
  const maxTime = Math.max(1, Math.floor(input.maxTimeSeconds));
  const fetch = (target: string, file: string) =>
    `curl --fail --silent --show-error --globoff --location --proto ${proto} --proto-redir =https --max-time ${maxTime} -o ${file} -- ${target}`;
  const fail = '{ rm -rf "$dir"; exit 1; }';
  return [
    `url=${quoteSh(input.url)}`,
    `keyring=${quoteSh(input.keyring)}`,
    `installer=${quoteSh(input.installer)}`,
    `offered=${quoteSh(input.version)}`,
    `running=${quoteSh(input.currentVersion)}`,
    'dir=$(mktemp -d) || exit 1',
    `f="$dir/${UPDATE_PACKAGE_NAME}"`,
    `${fetch('"$url"', '"$f"')} || ${fail}`,
    `${fetch('"$url.sig"', '"$f.sig"')} || ${fail}`,
    `gpgv --keyring "$keyring" "$f.sig" "$f" || ${fail}`,
    `version=$(dpkg-deb -f "$f" Version) || ${fail}`,
    `[ -n "$version" ] && [ "$version" = "$offered" ] || { echo "Paketversion $version ist nicht die angebotene $offered" >&2; rm -rf "$dir"; exit 1; }`,
    `dpkg --compare-versions "$version" gt "$running" || { echo "Paketversion $version ist nicht neuer als $running" >&2; rm -rf "$dir"; exit 1; }`,
    'set -f',
    'set -- $installer',
    'set +f',
    'command -v "$1" >/dev/null 2>&1 || { rm -rf "$dir"; exit 127; }',
    // The shell stays the installer's parent until it ends (pkexec serves only a living parent).
    `setsid -f ${PROGRAMS.shell} -c "$installer"' "$1"; s=$?; : > "$2"; exit $s' sh "$f" "$dir/${INSTALLER_ENDED_NAME}" </dev/null >/dev/null 2>&1 || ${fail}`,
    `printf '%s\\n' "$dir"`,
  ].join('\n');
}

/** Ends with exit code 0 while the installer started on the package in `dir` still runs. */
export function installerRunningLine(dir: string): string {
  return `[ -d ${quoteSh(dir)} ] && [ ! -e ${quoteSh(`${dir}/${INSTALLER_ENDED_NAME}`)} ]`;
}
