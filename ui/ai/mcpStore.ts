// The MCP servers of the Claude Code CLI: the store the panel and the status
// bar read, and the service that runs the CLI's "mcp" subcommands. The CLI is
// the only source of truth; the program keeps no MCP configuration itself.
//
// Every call runs with the home folder as working folder: the CLI keeps
// servers added without a scope for the folder it runs in, so the list would
// otherwise depend on where the program was started.
import { create } from 'zustand';
import { shell } from '../platform';
import { homeDir } from '../platform/path';
import type { ChildOutput } from '../platform/shell';

export type McpTransport = 'stdio' | 'sse';

export interface McpServerInfo {
  name: string;
  type: McpTransport;
  command?: string;
  args?: string[];
  url?: string;
  status: 'connected';
}

export interface McpAddOptions {
  command?: string;
  args?: string[];
  url?: string;
}

export interface McpState {
  servers: McpServerInfo[];
  isLoading: boolean;
  panelOpen: boolean;
  setServers: (servers: McpServerInfo[]) => void;
  addServer: (server: McpServerInfo) => void;
  removeServer: (name: string) => void;
  setLoading: (flag: boolean) => void;
  setPanelOpen: (open: boolean) => void;
}

export const useMcpStore = create<McpState>()((set) => ({
  servers: [],
  isLoading: false,
  panelOpen: false,
  setServers: (servers) => set({ servers: [...servers] }),
  addServer: (server) => set((s) => ({ servers: [...s.servers, server] })),
  removeServer: (name) => set((s) => ({ servers: s.servers.filter((x) => x.name !== name) })),
  setLoading: (flag) => set({ isLoading: flag }),
  setPanelOpen: (open) => set({ panelOpen: open }),
}));

export interface McpService {
  list(): Promise<McpServerInfo[]>;
  add(name: string, type: McpTransport, options: McpAddOptions): Promise<boolean>;
  remove(name: string): Promise<boolean>;
}

/** Runs the CLI (shell scope "claude") with arguments in a working folder. */
export type McpRunner = (args: string[], cwd: string) => Promise<ChildOutput>;

const text = (value: unknown): string => (typeof value === 'string' ? value : String(value));

function toServer(raw: unknown): McpServerInfo {
  const entry = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const server: McpServerInfo = {
    name: entry.name === undefined || entry.name === null ? '' : text(entry.name),
    type: entry.type === 'sse' ? 'sse' : entry.type === undefined || entry.type === null ? 'stdio' : (text(entry.type) as McpTransport),
    status: 'connected',
  };
  if (entry.command !== undefined && entry.command !== null) server.command = text(entry.command);
  if (Array.isArray(entry.args)) server.args = entry.args.map(text);
  const url = entry.url ?? entry.displayUrl;
  if (url !== undefined && url !== null) server.url = text(url);
  return server;
}

const isEntry = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && 'name' in value;

/**
 * Reads `mcp list --json`: a JSON list of servers, or (as the CLI prints it)
 * one JSON object with a `name` per line; empty output is the empty list.
 * Any other value (an object without `name`, a number ...) is the empty list;
 * text that is no JSON throws.
 */
export function parseMcpList(stdout: string): McpServerInfo[] {
  const lines = stdout.split('\n').map((l) => l.trim()).filter((l) => l !== '');
  if (lines.length === 0) return [];
  let whole: unknown;
  try {
    whole = JSON.parse(lines.join('\n'));
  } catch (err) {
    if (lines.length < 2) throw err;
    const entries = lines.map((l) => JSON.parse(l) as unknown);
    return entries.every(isEntry) ? entries.map(toServer) : [];
  }
  if (Array.isArray(whole)) return whole.map(toServer);
  return isEntry(whole) ? [toServer(whole)] : [];
}

/** The arguments of `mcp add` for the CLI's own forms. */
export function mcpAddArgs(name: string, type: McpTransport, options: McpAddOptions): string[] {
  const args = ['mcp', 'add'];
  if (type === 'stdio' && options.command) {
    return [...args, name, '--transport', 'stdio', '--', options.command, ...(options.args ?? [])];
  }
  if (type === 'sse' && options.url) return [...args, '--transport', 'sse', name, options.url];
  return [...args, name];
}

/** A name or address the CLI would read as one of its options. */
export const looksLikeOption = (value: string | undefined): boolean => !!value && value.startsWith('-');

export function createMcpService(
  run: McpRunner = (args, cwd) => shell.execute('claude', args, { cwd }),
  folder: () => Promise<string> = homeDir,
  log: (...parts: unknown[]) => void = (...parts) => console.error(...parts),
): McpService {
  async function exec(args: string[]): Promise<ChildOutput> {
    return run(args, await folder());
  }
  return {
    async list() {
      try {
        const out = await exec(['mcp', 'list', '--json']);
        if (out.code !== 0) {
          log('[MCP] list Fehler:', out.stderr);
          return [];
        }
        return parseMcpList(out.stdout);
      } catch (err) {
        log('[MCP] list Fehler:', err);
        return [];
      }
    },
    async add(name, type, options) {
      if (looksLikeOption(name) || (type === 'sse' && looksLikeOption(options.url))) {
        log('[MCP] add Fehler:', `Name oder Adresse darf nicht mit "-" beginnen: ${name}`);
        return false;
      }
      try {
        const out = await exec(mcpAddArgs(name, type, options));
        if (out.code === 0) return true;
        log('[MCP] add Fehler:', out.stderr);
        return false;
      } catch (err) {
        log('[MCP] add Fehler:', err);
        return false;
      }
    },
    async remove(name) {
      if (looksLikeOption(name)) {
        log('[MCP] remove Fehler:', `Name darf nicht mit "-" beginnen: ${name}`);
        return false;
      }
      try {
        const out = await exec(['mcp', 'remove', name]);
        if (out.code === 0) return true;
        log('[MCP] remove Fehler:', out.stderr);
        return false;
      } catch (err) {
        log('[MCP] remove Fehler:', err);
        return false;
      }
    },
  };
}

export const mcpService: McpService = createMcpService();
