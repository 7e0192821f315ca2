// The hub store. The hub client (channels, live connection, pending
// commands) is not built yet: `connect` does nothing so far and the store
// stays disconnected with no channels.
import { create } from 'zustand';

export interface HubChannel {
  id: string;
  name: string;
  unread_count?: number;
}

export interface HubState {
  activeChannelId: string | null;
  connected: boolean;
  channels: HubChannel[];
  error: string | null;
  /** What the assistant answering in the hub does right now (empty: nothing). */
  kiActivity: string;
  connect: () => Promise<void>;
  /** Posts a text into a channel (by its id). */
  sendMessage: (channelId: string, content: string) => Promise<void>;
  setActiveChannel: (id: string | null) => void;
  setKiActivity: (text: string) => void;
}

export const useHubStore = create<HubState>()((set) => ({
  activeChannelId: null,
  connected: false,
  channels: [],
  error: null,
  kiActivity: '',
  connect: async () => {},
  // Never called while the store stays disconnected.
  sendMessage: async () => {
    throw new Error('Hub nicht verbunden');
  },
  setActiveChannel: (id) => set({ activeChannelId: id }),
  setKiActivity: (text) => set({ kiActivity: text }),
}));
