// The sidebar's list of hub channels; empty while the hub has no channels.
import { useHubStore } from '../../services/hub/hubStore';

export function HubChannelList() {
  const channels = useHubStore((s) => s.channels);
  const select = useHubStore((s) => s.setActiveChannel);
  if (channels.length === 0) return null;
  return (
    <div className="hub-channel-list">
      {channels.map((c) => (
        <button key={String(c.id)} type="button" className="hub-channel-item" onClick={() => select(String(c.id))}>
          {c.name}
        </button>
      ))}
    </div>
  );
}
