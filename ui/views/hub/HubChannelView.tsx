// The selected hub channel's conversation. Draws nothing when no channel is
// selected or the selected one is not in the channel list.
import { useHubStore } from '../../services/hub/hubStore';

export function HubChannelView() {
  const channel = useHubStore((s) => s.channels.find((c) => String(c.id) === s.activeChannelId));
  const select = useHubStore((s) => s.setActiveChannel);
  if (!channel) return null;
  return (
    <div className="hub-channel-view">
      <div className="hub-channel-header">
        <button type="button" className="btn-small secondary" onClick={() => select(null)}>
          Zurueck zum Chat
        </button>
        <span>{channel.name}</span>
      </div>
    </div>
  );
}
