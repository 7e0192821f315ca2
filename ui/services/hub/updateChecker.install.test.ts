// The update installation on the real back end (command host, temporary HOME):
// a small package and its detached signature served by the maker's-server fake,
// a throw-away signing key, a recording installer and a recording opener.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { startMakerFake } from '../../../tests/fakes/maker.mjs';
import type { FakeItem, FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import type { Clock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { createUpdateChecker, INSTALL_FAILED_LOG, INSTALLER_CHECK_MS } from './updateChecker';

const FEED = '/static/downloads/desktop-latest.json';
const PKG = '/static/downloads/morvik_9.9.9_amd64.deb';
const INSTALL_MS = 20_000;

let host: CommandHost;
let fake: FakeServer;
let work: string;
let keyring: string;
let makerHome: string;
let otherHome: string;
let PACKAGE: Buffer;
let goodSig: Buffer;
let otherSig: Buffer;
let installer: string;
let record: string;
let opened: string;

const gpg = (home: string, ...args: string[]) =>
  execFileSync('gpg', ['--batch', '--homedir', home, '--pinentry-mode', 'loopback', '--passphrase', '', ...args], { stdio: 'pipe' });

/** A fresh signing key in its own GNUPGHOME, its public key exported when asked. */
function newKey(name: string, exportTo?: string): string {
  const home = join(work, `gnupg-${name}`);
  mkdirSync(home, { mode: 0o700 });
  gpg(home, '--quick-gen-key', `${name} <${name}@example.invalid>`, 'ed25519', 'sign', 'never');
  if (exportTo) writeFileSync(exportTo, gpg(home, '--export'));
  return home;
}

let signedFiles = 0;
/** The detached signature of `bytes` by the key in `home`. */
function sign(home: string, bytes: Buffer): Buffer {
  const file = join(work, `signed-${++signedFiles}`);
  writeFileSync(file, bytes);
  gpg(home, '--detach-sign', '--output', `${file}.sig`, file);
  return readFileSync(`${file}.sig`);
}

/** A small Debian package of the program with the given version. */
function debianPackage(version: string): Buffer {
  const root = mkdtempSync(join(work, 'deb-'));
  mkdirSync(join(root, 'pkg', 'DEBIAN'), { recursive: true });
  writeFileSync(
    join(root, 'pkg', 'DEBIAN', 'control'),
    `Package: morvik-desktop\nVersion: ${version}\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nDescription: Testpaket\n`,
  );
  execFileSync('dpkg-deb', ['--root-owner-group', '-Zgzip', '--build', join(root, 'pkg'), join(root, 'p.deb')], { stdio: 'pipe' });
  return readFileSync(join(root, 'p.deb'));
}

/** Waits (in real time, generously) until `check` holds. */
async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 1500; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const openerLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'morvik-update-'));
  keyring = join(work, 'maker.gpg');
  makerHome = newKey('maker', keyring);
  otherHome = newKey('other');
  PACKAGE = debianPackage('9.9.9');
  goodSig = sign(makerHome, PACKAGE);
  otherSig = sign(otherHome, PACKAGE);
  record = join(work, 'installed');
  installer = join(work, 'install.sh');
  writeFileSync(
    installer,
    `#!/bin/sh\n{ printf '%s\\n' "$1"; cat /proc/$PPID/comm; stat -c %a "$(dirname "$1")"; cat "$1" | base64 -w0; echo; } > '${record}.part' && mv '${record}.part' '${record}'\n`,
  );
  chmodSync(installer, 0o755);
  opened = join(work, 'opened');
  const opener = join(work, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  fake = await startMakerFake();
  host = await startCommandHost({ env: { MORVIK_OPENER: opener } });
}, 120_000);
afterAll(async () => {
  for (const home of [makerHome, otherHome]) if (home) execFileSync('gpgconf', ['--homedir', home, '--kill', 'all']);
  await host?.stop();
  await fake?.stop();
  rmSync(work, { recursive: true, force: true });
});
beforeEach(() => {
  setTransport(host.transport);
  fake.reset();
  rmSync(opened, { force: true });
  rmSync(record, { force: true });
  setSettingOverrides({ SERVER_BASE_URL: fake.url, UPDATE_KEYRING: keyring, UPDATE_INSTALLER_COMMAND: installer });
});
afterEach(() => {
  fake.releaseHeld();
  resetSettingOverrides();
  vi.restoreAllMocks();
});

async function offer(feed: Record<string, unknown>, items: Array<[string, FakeItem]> = [], clock?: () => Clock) {
  fake.script({ body: feed }, FEED);
  for (const [route, item] of items) fake.script(item, route);
  const checker = createUpdateChecker(async () => '0.2.11', { installTimeoutMs: INSTALL_MS, ...(clock ? { clock } : {}) });
  expect(await checker.checkForUpdate()).toMatchObject({ available: true });
  return checker;
}

const served = (sig: Buffer = goodSig, pkg: Buffer = PACKAGE): Array<[string, FakeItem]> => [
  [PKG, { base64: pkg.toString('base64') }],
  [`${PKG}.sig`, { base64: sig.toString('base64') }],
];

describe('installUpdate', () => {
  it('a good signature starts the installer on the verified package, in a private folder, below a shell', async () => {
    const checker = await offer({ version: '9.9.9', url: fake.url + PKG }, served());
    await checker.installUpdate();
    await until(() => existsSync(record), 'the installer');
    const [path, parent, mode, body] = readFileSync(record, 'utf8').split('\n');
    expect(path).toMatch(/\/morvik-update\.deb$/);
    expect(parent).toBe('sh');
    expect(mode).toBe('700');
    expect(Buffer.from(body, 'base64')).toEqual(PACKAGE);
    expect(openerLines()).toEqual([]);
    rmSync(join(path, '..'), { recursive: true, force: true });
  }, 60_000);

  it('resolves only once the installer has ended; a call meanwhile downloads nothing again', async () => {
    const started = join(work, 'waiting-started');
    const release = join(work, 'waiting-release');
    const waiting = join(work, 'install-waiting.sh');
    rmSync(started, { force: true });
    rmSync(release, { force: true });
    // Runs until the test releases it (at most about a minute).
    writeFileSync(waiting, `#!/bin/sh\nprintf '%s\\n' "$1" > '${started}'\ni=0\nwhile [ ! -e '${release}' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n`);
    chmodSync(waiting, 0o755);
    setSettingOverrides({ SERVER_BASE_URL: fake.url, UPDATE_KEYRING: keyring, UPDATE_INSTALLER_COMMAND: waiting });
    const clock = new ManualClock();
    const checker = await offer({ version: '9.9.9', url: fake.url + PKG }, served(), () => clock);
    let ended = false;
    const first = checker.installUpdate().then(() => void (ended = true));
    await until(() => existsSync(started), 'the installer');
    const packageDownloads = () => fake.requests.filter((r) => r.path === PKG).length;
    // The installer runs: each look finds it still there, and a second call joins the first.
    for (let look = 0; look < 2; look++) {
      await until(() => clock.pending === 1, 'the next look');
      expect(ended).toBe(false);
      clock.advance(INSTALLER_CHECK_MS);
    }
    const second = checker.installUpdate();
    expect(packageDownloads()).toBe(1);
    writeFileSync(release, '');
    await until(() => {
      if (clock.pending === 1) clock.advance(INSTALLER_CHECK_MS);
      return ended;
    }, 'the end of the installation');
    await second;
    expect(packageDownloads()).toBe(1);
    expect(openerLines()).toEqual([]);
    await first;
    rmSync(join(readFileSync(started, 'utf8').trim(), '..'), { recursive: true, force: true });
  }, 60_000);

  const flipped = (): Buffer => {
    const bytes = Buffer.from(PACKAGE);
    bytes[bytes.length - 5] ^= 1;
    return bytes;
  };
  it.each<[string, () => { feed: Record<string, unknown>; items: Array<[string, FakeItem]>; settings?: Record<string, string> }, boolean]>([
    ['no keyring set', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: served(), settings: { UPDATE_KEYRING: '' } }), false],
    ['a feed without url', () => ({ feed: { version: '9.9.9' }, items: [] }), false],
    ['a url that is no Debian package', () => ({ feed: { version: '9.9.9', url: `${fake.url}/static/downloads/setup.exe` }, items: [] }), false],
    ['a flipped byte', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: served(goodSig, flipped()) }), true],
    ['a missing signature', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: [served()[0], [`${PKG}.sig`, { status: 404 }]] }), true],
    ['a signature by another key', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: served(otherSig) }), true],
    ['a 404 for the package', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: [[PKG, { status: 404 }]] }), true],
    ...(
      [
        ['older than the running version', '0.2.10'],
        ['of the running version', '0.2.11'],
        ['newer, but not of the feed\'s version', '9.9.8'],
        ['newer than the feed\'s version', '10.0.0'],
        ['of the feed\'s version with a revision', '9.9.9-1'],
      ] as const
    ).map(([title, version]): [string, () => { feed: Record<string, unknown>; items: Array<[string, FakeItem]> }, boolean] => [
      `a validly signed package ${title}`,
      () => {
        const pkg = debianPackage(version);
        return { feed: { version: '9.9.9', url: fake.url + PKG }, items: served(sign(makerHome, pkg), pkg) };
      },
      true,
    ]),
    [
      'a validly signed file that is no package',
      () => {
        const junk = Buffer.from('!<arch>\nkein Paket\n');
        return { feed: { version: '9.9.9', url: fake.url + PKG }, items: served(sign(makerHome, junk), junk) };
      },
      true,
    ],
    ['a stalled download', () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: [[PKG, { stall: true }]] }), true],
    [
      'an installer program that does not exist',
      () => ({ feed: { version: '9.9.9', url: fake.url + PKG }, items: served(), settings: { UPDATE_INSTALLER_COMMAND: `${work}/gibt-es-nicht --ja` } }),
      true,
    ],
  ])('%s: no installer started, the download page opened', async (_case, make, downloads) => {
    const { feed, items, settings } = make();
    const checker = await offer(feed, items);
    if (settings) setSettingOverrides({ SERVER_BASE_URL: fake.url, UPDATE_KEYRING: keyring, UPDATE_INSTALLER_COMMAND: installer, ...settings });
    await checker.installUpdate();
    await until(() => openerLines().length > 0, 'the opener');
    expect(openerLines()).toEqual([`${fake.url}/desktop/`]);
    expect(existsSync(record)).toBe(false);
    expect(fake.requests.some((r) => r.path.startsWith('/static/downloads/') && r.path !== FEED)).toBe(downloads);
  }, 60_000);

  it('an address full of shell syntax is fetched as one address, and nothing in it runs', async () => {
    const marker = join(host.home, 'marker');
    const odd = `/static/downloads/a'b"c$(touch\${IFS}marker)\`touch marker\`;x[1-2]{x,y}.deb`;
    const checker = await offer({ version: '9.9.9', url: fake.url + odd });
    await checker.installUpdate();
    await until(() => openerLines().length > 0, 'the opener');
    const fetched = fake.requests.filter((r) => r.path !== FEED && !r.path.endsWith('.sig'));
    expect(fetched).toHaveLength(1);
    expect(decodeURIComponent(fetched[0].path)).toBe(odd);
    expect(existsSync(marker)).toBe(false);
    expect(existsSync(join(work, 'marker'))).toBe(false);
    expect(existsSync(record)).toBe(false);
  }, 60_000);
});

describe('installUpdate when the page cannot be opened either', () => {
  let broken: CommandHost;
  beforeAll(async () => {
    broken = await startCommandHost({ install: false, env: { MORVIK_OPENER: join(work, 'kein-opener') } });
  }, 120_000);
  afterAll(async () => {
    await broken?.stop();
  });

  it('the error reaches the caller and the console line is written', async () => {
    setTransport(broken.transport);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const checker = await offer({ version: '9.9.9', url: fake.url + PKG }, [[PKG, { status: 404 }]]);
    await expect(checker.installUpdate()).rejects.toBeTruthy();
    expect(errors).toHaveBeenCalledWith(INSTALL_FAILED_LOG, expect.anything());
    expect(existsSync(record)).toBe(false);
  }, 60_000);
});
