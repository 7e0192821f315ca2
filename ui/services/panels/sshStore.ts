// Connection states of the servers the user tried to connect, for the
// terminal panel, the file explorer and the status views.
import { create } from 'zustand';

export type SshConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface SshConnectionState {
  serverId: string;
  serverName: string;
  status: SshConnectionStatus;
  lastConnected?: number;
  error?: string;
}

export interface SshStoreState {
  connections: Record<string, SshConnectionState>;
  activeShellServerId: string | null;
  setConnection: (serverId: string, partial: Partial<SshConnectionState>) => void;
  removeConnection: (serverId: string) => void;
  setActiveShellServer: (serverId: string | null) => void;
  getConnectedCount: () => number;
  getTotalCount: () => number;
}

export const useSshStore = create<SshStoreState>()((set, get) => ({
  connections: {},
  activeShellServerId: null,

  setConnection: (serverId, partial) =>
    set((s) => {
      const existing = s.connections[serverId];
      const entry: SshConnectionState = {
        ...existing,
        serverId,
        serverName: existing?.serverName || serverId,
        status: 'disconnected',
        ...partial,
      };
      return { connections: { ...s.connections, [serverId]: entry } };
    }),

  removeConnection: (serverId) =>
    set((s) => {
      const { [serverId]: _dropped, ...rest } = s.connections;
      return { connections: rest };
    }),

  setActiveShellServer: (serverId) => set({ activeShellServerId: serverId }),

  getConnectedCount: () => Object.values(get().connections).filter((c) => c.status === 'connected').length,
  getTotalCount: () => Object.keys(get().connections).length,
}));
