// Project files and command lines wherever the project lives: local
// locations go to the local back-end commands, remote ones to the SSH
// manager. Answers and rejections pass through unchanged.
import { invoke } from '../../platform';
import { sshManager } from './sshManager';
import type { ProjectLocation } from '../../base/workspaceTypes';
import type { CommandOutput, DirectoryEntry } from '../../platform/commands';

export class ServerConnection {
  readFile(location: ProjectLocation, path: string): Promise<string> {
    if (location.type === 'remote') return sshManager.readFile(location.server_id, path);
    return invoke('read_file_content', { path });
  }

  async writeFile(location: ProjectLocation, path: string, content: string): Promise<void> {
    if (location.type === 'remote') return sshManager.writeFile(location.server_id, path, content);
    await invoke('write_file_content', { path, content });
  }

  listDirectory(location: ProjectLocation, path: string): Promise<DirectoryEntry[]> {
    if (location.type === 'remote') return sshManager.readDirectory(location.server_id, path);
    return invoke('read_directory', { path });
  }

  executeCommand(location: ProjectLocation, command: string, cwd?: string | null, timeoutMs?: number | null): Promise<CommandOutput> {
    if (location.type === 'remote') return sshManager.executeCommand(location.server_id, command, cwd, timeoutMs);
    return invoke('execute_command', { command, cwd: cwd ?? null, timeoutMs: timeoutMs ?? null });
  }

  getBasePath(location: ProjectLocation): string {
    return location.path;
  }

  /** The base path alone for an empty relative path; local and remote paths join with "/". */
  getFullPath(location: ProjectLocation, relativePath: string): string {
    const base = this.getBasePath(location);
    if (!relativePath) return base;
    return `${base}/${relativePath}`;
  }
}

export const serverConnection = new ServerConnection();
