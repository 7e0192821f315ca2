// File operations of the desktop shell, limited to the home folder and the
// application data folder (anything else fails with "forbidden path: <path>").
import { call } from './bridge';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export function exists(path: string): Promise<boolean> {
  return call<boolean>('plugin:fs|exists', { path });
}

export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return call<void>('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });
}

export function readTextFile(path: string): Promise<string> {
  return call<string>('plugin:fs|read_text_file', { path });
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return call<void>('plugin:fs|write_text_file', { path, contents });
}

/** Writes bytes; they travel as standard Base64. */
export function writeFile(path: string, data: Uint8Array): Promise<void> {
  let binary = '';
  for (let i = 0; i < data.length; i++) binary += String.fromCharCode(data[i]);
  return call<void>('plugin:fs|write_file', { path, data: btoa(binary) });
}

export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return call<void>('plugin:fs|remove', { path, recursive: options.recursive ?? false });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return call<DirEntry[]>('plugin:fs|read_dir', { path });
}
