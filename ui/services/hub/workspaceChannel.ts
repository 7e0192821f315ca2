// Every workspace has its channel in the hub, named after it; the hub's
// assistants "morvik" and "plumet" take part from the start.
import { hubClient, type HubChannel } from './hubClient';
import { useHubStore } from './hubStore';

export const WORKSPACE_CHANNEL_AGENTS = ['morvik', 'plumet'];

export function workspaceChannelIcon(type: string): string {
  if (type === 'server') return '🌐';
  if (type === 'hybrid') return '🔗';
  return '💻';
}

/** The channel of a workspace: the one named after it, or whose project is it. */
export function findWorkspaceChannel(channels: readonly HubChannel[], name: string): HubChannel | undefined {
  return channels.find((c) => c.name === name || c.project_name === name);
}

/** Creates the workspace's channel unless the hub has one; never rejects. */
export async function ensureWorkspaceChannel(name: string, type: string): Promise<void> {
  try {
    let channels = useHubStore.getState().channels;
    if (channels.length === 0) {
      try {
        channels = await hubClient.getChannels();
      } catch {
        channels = [];
      }
    }
    if (findWorkspaceChannel(channels, name)) return;
    const channel = await hubClient.createChannel(
      name,
      `Workspace: ${name} (${type})`,
      'group',
      workspaceChannelIcon(type),
      'direct',
      [...WORKSPACE_CHANNEL_AGENTS],
    );
    const held = useHubStore.getState().channels;
    if (!held.some((c) => String(c.id) === String(channel.id))) useHubStore.setState({ channels: [...held, channel] });
    console.log('[Hub] Workspace-Channel erstellt:', name);
  } catch (err) {
    console.debug('[Hub] Workspace-Channel Erstellung uebersprungen:', err);
  }
}
