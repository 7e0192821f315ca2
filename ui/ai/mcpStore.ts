// The MCP server list's store.
import { create } from 'zustand';

export interface McpState {
  panelOpen: boolean;
  setPanelOpen: (open: boolean) => void;
}

export const useMcpStore = create<McpState>()((set) => ({
  panelOpen: false,
  setPanelOpen: (open) => set({ panelOpen: open }),
}));
