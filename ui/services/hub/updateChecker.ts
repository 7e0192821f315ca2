// The front end's update checker: one object for the whole front end. It reads
// the release feed on the maker's server, compares the version there with the
// program's own and, on request, installs the newer one.
//
// This build installs Debian packages: an address whose path ends in ".deb" is
// downloaded together with its detached signature (the address followed by
// ".sig"), the signature is checked against the keyring of UPDATE_KEYRING, the
// package's own version must be the feed's and newer than the running one, and
// only then does UPDATE_INSTALLER_COMMAND start on the package. Without a
// keyring, or for an address that is no Debian package, or when any of that
// fails, the download page opens in the browser instead.
import { app, invoke } from '../../platform';
import { installerRunningLine, updateInstallLine } from '../../platform/lines/update';
import { getSetting, isLoopbackHost, loadSettings } from '../../platform/settings';
import { open } from '../../platform/shell';
import { getClock, type Clock } from '../../base/clock';
import { MAKER_PATHS, makerRequest, makerUrl } from '../makerServer';

/** Answered when the shell cannot tell the application's version. */
export const UNKNOWN_VERSION = '0.0.0';

/** How long a feed request may take. */
export const FEED_TIMEOUT_MS = 10_000;

/** The command runner's own time-out, used when the caller sets none. */
export const INSTALL_RUN_DEFAULT_TIMEOUT_MS = 600_000;

export const INSTALL_FAILED_LOG = '[Update] Installation fehlgeschlagen:';

/** How often a started installer is looked after until it has ended. */
export const INSTALLER_CHECK_MS = 2_000;

/** The feed as the maker's server publishes it. */
export interface UpdateFeed {
  version?: unknown;
  url?: unknown;
  notes?: unknown;
}

export interface UpdateInfo {
  available: boolean;
  /** The newer version when available, else the current one. */
  version: string;
  /** Only when available. */
  notes?: string;
  /** The installer's address; only when available. */
  url?: string;
}

interface LatestRelease {
  version: string;
  url: string;
  notes?: string;
}

export interface UpdateCheckerOptions {
  /** The platform's version query. */
  queryVersion?: () => Promise<string>;
  /** The feed request's limit (default FEED_TIMEOUT_MS). */
  feedTimeoutMs?: number;
  /** The clock of the feed's "_" stamp, its limit and the looks after a started installer (default the shared clock). */
  clock?: () => Clock;
  /** The installation run's time-out; unset leaves the command runner's default. */
  installTimeoutMs?: number;
}

/** Compares two dotted versions: 1 when a is greater, -1 when smaller, 0 when equal. */
export function cmp(a: string, b: string): 1 | -1 | 0 {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  const part = (p: string | undefined) => {
    const m = /^\d+/.exec(p ?? '');
    return m ? Number(m[0]) : 0;
  };
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = part(pa[i]);
    const y = part(pb[i]);
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

/** The default installer's address, or "" while no server is set. */
export function defaultInstallerUrl(): string {
  return makerUrl(MAKER_PATHS.installer);
}

/** The download page's address, or "" while no server is set. */
export function downloadPageUrl(): string {
  return makerUrl(MAKER_PATHS.downloadPage);
}

/** Whether an address is a Debian package this build may download: https (http to a loopback host), path ending in ".deb". */
function debianPackage(address: string): { url: string; allowHttp: boolean } | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.username || url.password) return null;
  const allowHttp = url.protocol === 'http:' && isLoopbackHost(url.hostname);
  if (url.protocol !== 'https:' && !allowHttp) return null;
  if (!url.pathname.endsWith('.deb')) return null;
  return { url: url.href, allowHttp };
}

export class UpdateChecker {
  private readonly queryVersion: () => Promise<string>;
  private readonly feedTimeoutMs: number;
  private readonly clock: () => Clock;
  private readonly installTimeoutMs: number | undefined;
  private current: Promise<string> | null = null;
  private currentVersion = '';
  private latest: LatestRelease | null = null;
  /** The installation under way, joined by every call until it has ended. */
  private installing: Promise<void> | null = null;

  constructor(options: UpdateCheckerOptions = {}) {
    this.queryVersion = options.queryVersion ?? app.getVersion;
    this.feedTimeoutMs = options.feedTimeoutMs ?? FEED_TIMEOUT_MS;
    this.clock = options.clock ?? getClock;
    this.installTimeoutMs = options.installTimeoutMs;
  }

  /**
   * The application's version as the shell reports it, asked at the first call
   * and remembered; "0.0.0" (also remembered) when the shell cannot tell it.
   * Never rejects.
   */
  getCurrentVersion(): Promise<string> {
    this.current ??= (async () => {
      let v: unknown;
      try {
        v = await this.queryVersion();
      } catch {
        v = undefined;
      }
      this.currentVersion = typeof v === 'string' && v !== '' ? v : UNKNOWN_VERSION;
      return this.currentVersion;
    })();
    return this.current;
  }

  /** True once a newer version was found in this program run. */
  get isUpdateAvailable(): boolean {
    return this.latest !== null;
  }

  /** The newest version found, else the current version ("" until it was read). */
  get version(): string {
    return this.latest?.version ?? this.currentVersion;
  }

  /** Asks the release feed for a newer version. Never rejects: any failure reads as no update. */
  async checkForUpdate(): Promise<UpdateInfo> {
    const current = await this.getCurrentVersion();
    const none: UpdateInfo = { available: false, version: current };
    try {
      // The server's address may live in settings.json, and the page may fetch it only once the settings are applied.
      await loadSettings().catch(() => undefined);
      const clock = this.clock();
      const controller = new AbortController();
      const timer = clock.setTimeout(() => controller.abort(), this.feedTimeoutMs);
      let feed: UpdateFeed;
      try {
        const res = await makerRequest(`${MAKER_PATHS.updateFeed}?_=${clock.now()}`, { auth: { kind: 'none' }, signal: controller.signal });
        if (!res.ok || typeof res.data !== 'object' || res.data === null) return none;
        feed = res.data as UpdateFeed;
      } finally {
        clock.clearTimeout(timer);
      }
      const version = typeof feed.version === 'string' ? feed.version : feed.version == null ? '' : String(feed.version);
      if (version === '' || cmp(version, current) !== 1) return none;
      const url = typeof feed.url === 'string' && feed.url !== '' ? feed.url : defaultInstallerUrl();
      const notes = typeof feed.notes === 'string' ? feed.notes : undefined;
      this.latest = { version, url, notes };
      return { available: true, version, url, ...(notes !== undefined ? { notes } : {}) };
    } catch {
      return none;
    }
  }

  /**
   * Installs the offered update, or else opens the download page. Resolves
   * once the installer has ended, or the page was opened; rejects only when
   * neither the installer nor the page could be started. A call while an
   * installation is under way joins it and starts nothing of its own.
   */
  installUpdate(): Promise<void> {
    this.installing ??= this.install().finally(() => {
      this.installing = null;
    });
    return this.installing;
  }

  private async install(): Promise<void> {
    const folder = await this.startInstallation();
    if (folder !== null) {
      await this.installerEnded(folder);
      return;
    }
    try {
      const page = downloadPageUrl();
      if (page === '') throw new Error('Kein Server eingestellt (SERVER_BASE_URL ist leer)');
      await open(page);
    } catch (err) {
      console.error(INSTALL_FAILED_LOG, err);
      throw err;
    }
  }

  /** Resolves when the installer started on the package in `folder` has ended (or can no longer be looked after). */
  private async installerEnded(folder: string): Promise<void> {
    for (;;) {
      await new Promise<void>((resolve) => this.clock().setTimeout(resolve, INSTALLER_CHECK_MS));
      try {
        const out = await invoke('execute_command', { command: installerRunningLine(folder), cwd: '.', timeoutMs: null });
        if (out.timed_out || out.exit_code !== 0) return;
      } catch {
        return;
      }
    }
  }

  /** The verified package's folder once its installer was started, else null. */
  private async startInstallation(): Promise<string | null> {
    const keyring = getSetting('UPDATE_KEYRING').trim();
    if (keyring === '') return null;
    // Without a version found in the feed there is nothing the package could be checked against.
    if (!this.latest) return null;
    const target = debianPackage(this.latest.url);
    if (!target) return null;
    const runMs = this.installTimeoutMs ?? INSTALL_RUN_DEFAULT_TIMEOUT_MS;
    const command = updateInstallLine({
      ...target,
      keyring,
      installer: getSetting('UPDATE_INSTALLER_COMMAND'),
      version: this.latest.version,
      currentVersion: await this.getCurrentVersion(),
      // Both downloads end well before the run's time-out, so no installer starts after the page was opened.
      maxTimeSeconds: (runMs * 0.4) / 1000,
    });
    try {
      const out = await invoke('execute_command', { command, cwd: '.', timeoutMs: this.installTimeoutMs ?? null });
      if (out.timed_out || out.exit_code !== 0) return null;
      // The line's last output is the package's folder.
      return out.stdout.trimEnd().split('\n').pop() ?? '';
    } catch {
      return null;
    }
  }
}

/** A checker of its own (tests); `queryVersion` stands for the platform's version query. */
export function createUpdateChecker(queryVersion: () => Promise<string> = app.getVersion, options: Omit<UpdateCheckerOptions, 'queryVersion'> = {}): UpdateChecker {
  return new UpdateChecker({ ...options, queryVersion });
}

export const updateChecker: UpdateChecker = createUpdateChecker();
