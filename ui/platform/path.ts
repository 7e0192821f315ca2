// Well-known folders of the current user, as the desktop shell reports them.
import { call } from './bridge';

export function homeDir(): Promise<string> {
  return call('plugin:path|resolve_directory', { directory: 'home' });
}

/** The application data folder (…/com.morvik.desktop). */
export function appDataDir(): Promise<string> {
  return call('plugin:path|resolve_directory', { directory: 'appData' });
}

export function join(...parts: string[]): string {
  return parts
    .filter((p) => p !== '')
    .map((p, i) => (i === 0 ? p.replace(/\/+$/, '') : p.replace(/^\/+|\/+$/g, '')))
    .join('/');
}
