// The front end's update checker: one object for the whole front end.
// For now it tells the application's version; the check against the release
// feed joins it later.
import { app } from '../../platform';

/** Answered when the shell cannot tell the application's version. */
export const UNKNOWN_VERSION = '0.0.0';

export interface UpdateChecker {
  /**
   * The application's version as the shell reports it, asked at the first call
   * and remembered; "0.0.0" (also remembered) when the shell cannot tell it.
   * Never rejects.
   */
  getCurrentVersion(): Promise<string>;
  /** Asks the release feed for a newer version; answers "none available" until the feed is wired. */
  checkForUpdate(): Promise<UpdateInfo>;
  /** Installs the offered update; false when it could not be installed. */
  installUpdate(): Promise<boolean>;
}

export interface UpdateInfo {
  available: boolean;
  version?: string;
}

export function createUpdateChecker(queryVersion: () => Promise<string> = app.getVersion): UpdateChecker {
  let version: Promise<string> | null = null;
  return {
    getCurrentVersion() {
      version ??= queryVersion().then(
        (v) => (typeof v === 'string' && v !== '' ? v : UNKNOWN_VERSION),
        () => UNKNOWN_VERSION,
      );
      return version;
    },
    async checkForUpdate() {
      return { available: false };
    },
    async installUpdate() {
      return false;
    },
  };
}

export const updateChecker: UpdateChecker = createUpdateChecker();
