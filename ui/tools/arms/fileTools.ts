// read_file, write_file, edit_file and list_directory: through the local file
// commands, or through the SSH manager on a remote project's server.
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { sshManager } from '../../services/panels/sshManager';
import { useEditorStore } from '../../services/panels/editorStore';
import { invoke } from '../../platform';
import { truncateToolOutput } from '../toolGuards';
import type { DirectoryEntry } from '../types';
import { inputText, type ArmContext, type ToolArm } from './armTypes';

export const EMPTY_DIRECTORY = '(Leeres Verzeichnis)';

function readText(path: string, ctx: ArmContext): Promise<string> {
  if (ctx.serverId) return sshManager.readFile(ctx.serverId, path);
  return invoke('read_file_content', { path });
}

/** Writes the file and tells the editor, whose tab of it (if any) now differs from the disk. */
async function writeText(path: string, content: string, ctx: ArmContext): Promise<void> {
  if (ctx.serverId) await sshManager.writeFile(ctx.serverId, path, content);
  else await invoke('write_file_content', { path, content });
  useEditorStore.getState().noteWrittenOnDisk(path, content, ctx.serverId || undefined);
}

function listEntries(path: string, ctx: ArmContext): Promise<DirectoryEntry[]> {
  if (ctx.serverId) return sshManager.readDirectory(ctx.serverId, path);
  return invoke('read_directory', { path });
}

function requirePath(input: Record<string, unknown>): string {
  const path = inputText(input, 'path');
  if (!path) throw new Error('path is required');
  return path;
}

export const readFile: ToolArm = async (input, ctx) => truncateToolOutput(await readText(requirePath(input), ctx));

export const writeFile: ToolArm = async (input, ctx) => {
  const path = requirePath(input);
  await writeText(path, inputText(input, 'content'), ctx);
  requestFileRefresh();
  return `Datei geschrieben: ${path}`;
};

/** Replaces the first occurrence literally: no character of the new text is special. */
export function replaceFirst(content: string, oldText: string, newText: string): string | null {
  const at = content.indexOf(oldText);
  if (at < 0) return null;
  return content.slice(0, at) + newText + content.slice(at + oldText.length);
}

export const editFile: ToolArm = async (input, ctx) => {
  const path = inputText(input, 'path');
  const oldText = inputText(input, 'old_string');
  if (!path || !oldText) throw new Error('path and old_string are required');
  const content = await readText(path, ctx);
  const updated = replaceFirst(content, oldText, inputText(input, 'new_string'));
  if (updated === null) throw new Error(`old_string nicht gefunden in: ${path}`);
  await writeText(path, updated, ctx);
  requestFileRefresh();
  return `Datei bearbeitet: ${path}`;
};

export function formatListing(entries: DirectoryEntry[]): string {
  if (entries.length === 0) return EMPTY_DIRECTORY;
  return entries.map((e) => (e.is_dir ? `[DIR] ${e.name}` : `      ${e.name} (${e.size} bytes)`)).join('\n');
}

export const listDirectory: ToolArm = async (input, ctx) => formatListing(await listEntries(requirePath(input), ctx));
