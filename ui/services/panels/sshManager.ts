// The front end's one client of the back end's SSH commands. It turns a
// workspace's server record into the arguments of ssh_connect, passes the
// server id to every other command and keeps the ids it believes connected.
// Rejections of the back end reach the caller unchanged.
import { invoke } from '../../platform';
import type { CommandOutput, DirectoryEntry } from '../../platform/commands';
import type { ServerConfig } from '../../base/workspaceTypes';

export const DEFAULT_SSH_PORT = 22;

export class SshManager {
  readonly connectedServers = new Set<string>();

  async connect(server: ServerConfig): Promise<void> {
    await invoke('ssh_connect', {
      serverId: server.id,
      host: server.host,
      port: server.port ? server.port : DEFAULT_SSH_PORT,
      user: server.user,
      keyPath: server.key ? server.key : null,
    });
    this.connectedServers.add(server.id);
  }

  async disconnect(serverId: string): Promise<void> {
    await invoke('ssh_disconnect', { serverId });
    this.connectedServers.delete(serverId);
  }

  /** What this front end believes; no network traffic. */
  isConnected(serverId: string): boolean {
    return this.connectedServers.has(serverId);
  }

  /** Asks the back end and brings the set in line for this server. */
  async checkStatus(serverId: string): Promise<boolean> {
    const connected = await invoke('ssh_status', { serverId });
    if (connected) this.connectedServers.add(serverId);
    else this.connectedServers.delete(serverId);
    return connected;
  }

  readDirectory(serverId: string, path: string): Promise<DirectoryEntry[]> {
    return invoke('ssh_read_directory', { serverId, path });
  }

  readFile(serverId: string, path: string): Promise<string> {
    return invoke('ssh_read_file', { serverId, path });
  }

  async writeFile(serverId: string, path: string, content: string): Promise<void> {
    await invoke('ssh_write_file', { serverId, path, content });
  }

  /** Without a time-out (or with 0) the back end's default applies. */
  executeCommand(serverId: string, command: string, cwd?: string | null, timeoutMs?: number | null): Promise<CommandOutput> {
    return invoke('ssh_execute_command', {
      serverId,
      command,
      cwd: cwd ? cwd : null,
      timeoutMs: timeoutMs ? timeoutMs : null,
    });
  }

  async spawnShell(serverId: string): Promise<void> {
    await invoke('ssh_spawn_shell', { serverId });
  }

  async writeShellStdin(serverId: string, data: string): Promise<void> {
    await invoke('ssh_write_shell_stdin', { serverId, data });
  }

  async killShell(serverId: string): Promise<void> {
    await invoke('ssh_kill_shell', { serverId });
  }

  /** Disconnects every known server one after the other; a failure does not stop the rest. */
  async disconnectAll(): Promise<void> {
    for (const id of [...this.connectedServers]) {
      try {
        await this.disconnect(id);
      } catch {
        // the next server follows
      }
    }
  }
}

export const sshManager = new SshManager();
