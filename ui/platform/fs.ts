// File operations of the desktop shell, limited to the home folder and the
// application data folder (anything else fails with "forbidden path: <path>").
import { base64, call, largeBodyThreshold } from './bridge';
import type { CallArgs, DirEntry, FileInfo } from './commands';

export type { DirEntry, FileInfo } from './commands';

export function exists(path: string): Promise<boolean> {
  return call('plugin:fs|exists', { path });
}

/** `mode` (for example 0o700) applies to every folder this call creates. */
export function mkdir(path: string, options: { recursive?: boolean; mode?: number } = {}): Promise<void> {
  const args: CallArgs<'plugin:fs|mkdir'> = { path, recursive: options.recursive ?? false };
  if (options.mode !== undefined) args.mode = options.mode;
  return call('plugin:fs|mkdir', args);
}

export function readTextFile(path: string): Promise<string> {
  return call('plugin:fs|read_text_file', { path });
}

/** `mode` (for example 0o600) is the permission the written file gets. */
export function writeTextFile(path: string, contents: string, options: { mode?: number } = {}): Promise<void> {
  const args: CallArgs<'plugin:fs|write_text_file'> = { path, contents };
  if (options.mode !== undefined) args.mode = options.mode;
  return call('plugin:fs|write_text_file', args);
}

/** Writes bytes; they travel as standard Base64, or as they are when they are many. */
export function writeFile(path: string, data: Uint8Array): Promise<void> {
  return call('plugin:fs|write_file', { path, data: data.byteLength >= largeBodyThreshold() ? data : base64(data) });
}

export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return call('plugin:fs|remove', { path, recursive: options.recursive ?? false });
}

/** Moves a file or a folder to a new name. */
export function rename(oldPath: string, newPath: string): Promise<void> {
  return call('plugin:fs|rename', { oldPath, newPath });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return call('plugin:fs|read_dir', { path });
}

/** Facts about an entry; a symbolic link is followed. */
export function stat(path: string): Promise<FileInfo> {
  return call('plugin:fs|stat', { path });
}

/** Facts about an entry itself; a symbolic link is not followed. */
export function lstat(path: string): Promise<FileInfo> {
  return call('plugin:fs|lstat', { path });
}
