// The sidebar's list of hub channels: creating, editing and deleting channels
// and managing the agents of a channel.
import { Loader2 } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { hubClient, type HubAgent, type HubChannel, type HubParticipant } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { NO_SERVER_TEXT } from '../../services/makerServer';
import { NoServerNotice } from './NoServerNotice';
import { CHANNEL_MODES, channelIcon, isAgentParticipant, participantAgentId } from './hubDisplay';

export const COLLAPSED_KEY = 'hub_channels_collapsed';

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

type MenuView = 'menu' | 'edit' | 'agents' | 'confirm';
interface Menu {
  channel: HubChannel;
  x: number;
  y: number;
  view: MenuView;
}

export function HubChannelList() {
  const channels = useHubStore((s) => s.channels);
  const connected = useHubStore((s) => s.connected);
  const loading = useHubStore((s) => s.loading);
  const error = useHubStore((s) => s.error);
  const activeChannelId = useHubStore((s) => s.activeChannelId);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const menuBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const s = useHubStore.getState();
    if (!s.connected && s.channels.length === 0) void s.connect();
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (menuBox.current && !menuBox.current.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  const toggleCollapsed = () => {
    const next = !collapsed;
    setCollapsed(next);
    try {
      localStorage.setItem(COLLAPSED_KEY, next ? '1' : '0');
    } catch {
      // the choice holds until the next start
    }
  };

  const header = (
    <div className="hub-channel-list-header">
      <button type="button" className="hub-channel-toggle" title={collapsed ? 'Kanaele einblenden' : 'Kanaele ausblenden'} onClick={toggleCollapsed}>
        Kanaele{collapsed ? ` (${channels.length})` : ''}
      </button>
      <button type="button" className="hub-add-channel-btn" title="Neuer Kanal" onClick={() => setFormOpen(!formOpen)}>
        +
      </button>
      <span className={`hub-status ${connected ? 'online' : 'offline'}`}>
        ●
      </span>
    </div>
  );

  let body: ReactNode = null;
  if (loading) {
    body = (
      <div className="hub-loading">
        <Loader2 size={14} className="spinning" /> Verbinde mit Hub...
      </div>
    );
  } else if (channels.length === 0 && error === NO_SERVER_TEXT) {
    // not set up yet (the first start): a state, not a fault; the list comes once the address is set
    body = <NoServerNotice />;
  } else if (channels.length === 0) {
    body = (
      <div className="hub-empty">
        <div>Keine Kanaele verfuegbar</div>
        {error && <div className="hub-error-text">{error}</div>}
        <button type="button" className="hub-retry-btn" onClick={() => void useHubStore.getState().connect()}>
          Erneut verbinden
        </button>
      </div>
    );
  } else if (!collapsed) {
    body = (
      <>
        {channels.map((c) => {
          const id = String(c.id);
          const unread = (c.unread_count ?? 0) > 0;
          const last = c.last_message;
          return (
            <div
              key={id}
              className={`hub-channel-item${activeChannelId === id ? ' active' : ''}${unread ? ' unread' : ''}`}
              onClick={() => useHubStore.getState().setActiveChannel(id)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ channel: c, x: e.clientX, y: e.clientY, view: 'menu' });
              }}
            >
              <span className="hub-channel-icon">{channelIcon(c)}</span>
              <div className="hub-channel-info">
                <span className="hub-channel-name" title={c.name}>
                  {c.name}
                </span>
                {last && (
                  <span className="hub-channel-preview">
                    {last.sender_name ?? ''}: {String(last.content ?? '').slice(0, 40)}
                  </span>
                )}
              </div>
              <div className="hub-channel-meta">
                {unread && <span className="hub-channel-badge">{c.unread_count}</span>}
                {c.participant_count !== undefined && c.participant_count !== null && (
                  <span className="hub-channel-participants">{c.participant_count}</span>
                )}
              </div>
            </div>
          );
        })}
      </>
    );
  }

  return (
    <div className="hub-channel-list">
      {header}
      {formOpen && <NewChannelForm onDone={() => setFormOpen(false)} />}
      {body}
      {menu && (
        <div ref={menuBox} className="workspace-context-menu" style={{ left: menu.x, top: menu.y }}>
          <ChannelMenu menu={menu} setMenu={setMenu} />
        </div>
      )}
    </div>
  );
}

function NewChannelForm({ onDone }: { onDone: () => void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [mode, setMode] = useState('direct');
  const [agents, setAgents] = useState<HubAgent[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    hubClient.getAgents().then(setAgents, () => setAgents([]));
  }, []);

  const create = async () => {
    if (!name.trim() || creating) return;
    setCreating(true);
    try {
      await useHubStore
        .getState()
        .createChannel(name.trim(), description.trim() || undefined, undefined, mode, chosen.length > 0 ? chosen : undefined);
      setName('');
      setDescription('');
      setChosen([]);
      setMode('direct');
      onDone();
    } catch (e) {
      console.error('[Hub] Channel erstellen fehlgeschlagen:', e);
      window.alert(`Kanal erstellen fehlgeschlagen: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="hub-new-channel">
      <input
        className="hub-new-channel-input"
        placeholder="Kanal-Name..."
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void create();
        }}
      />
      <input
        className="hub-new-channel-input"
        placeholder="Beschreibung (optional)"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <div className="hub-mode-select">
        {CHANNEL_MODES.map((m) => (
          <button key={m.mode} type="button" className={`hub-mode-btn${mode === m.mode ? ' active' : ''}`} title={m.tooltip} onClick={() => setMode(m.mode)}>
            <span>{m.icon}</span>
            <span>{m.label}</span>
          </button>
        ))}
      </div>
      {agents.length > 0 && (
        <div className="hub-ki-select">
          <div>KIs einladen:</div>
          {agents.map((a) => {
            const checked = chosen.includes(a.agent_id);
            return (
              <label key={a.agent_id} className={`hub-ki-checkbox${checked ? ' checked' : ''}`}>
                <input
                  type="checkbox"
                  checked={checked}
                  onChange={() => setChosen(checked ? chosen.filter((id) => id !== a.agent_id) : [...chosen, a.agent_id])}
                />
                <span className={`hub-ki-status ${a.is_online ? 'online' : 'offline'}`} />
                {a.display_name || a.agent_id}
              </label>
            );
          })}
        </div>
      )}
      <button type="button" className="hub-new-channel-btn" disabled={!name.trim() || creating} onClick={() => void create()}>
        Erstellen
      </button>
    </div>
  );
}

function ChannelMenu({ menu, setMenu }: { menu: Menu; setMenu: (m: Menu | null) => void }) {
  const { channel } = menu;
  const id = String(channel.id);
  const close = () => setMenu(null);

  if (menu.view === 'confirm') {
    return (
      <div className="workspace-context-confirm">
        <div>"{channel.name}" loeschen?</div>
        <div className="workspace-context-confirm-btns">
        <button
          type="button"
          className="confirm-yes"
          onClick={() => {
            close();
            useHubStore.getState().deleteChannel(id).catch(() => undefined);
          }}
        >
          Ja
        </button>
        <button type="button" className="confirm-no" onClick={close}>
          Nein
        </button>
        </div>
      </div>
    );
  }
  if (menu.view === 'edit') return <EditChannel channel={channel} close={close} />;
  if (menu.view === 'agents') return <ManageAgents channelId={id} close={close} />;
  return (
    <>
      <button type="button" className="workspace-context-item" onClick={() => setMenu({ ...menu, view: 'edit' })}>
        Kanal bearbeiten
      </button>
      <button type="button" className="workspace-context-item" onClick={() => setMenu({ ...menu, view: 'agents' })}>
        KI verwalten
      </button>
      <button type="button" className="workspace-context-item danger" onClick={() => setMenu({ ...menu, view: 'confirm' })}>
        Kanal loeschen
      </button>
    </>
  );
}

function EditChannel({ channel, close }: { channel: HubChannel; close: () => void }) {
  const [name, setName] = useState(channel.name ?? '');
  const [description, setDescription] = useState(channel.description ?? '');
  const save = () => {
    if (!name.trim()) return;
    close();
    useHubStore
      .getState()
      .updateChannel(String(channel.id), { name: name.trim(), description: description.trim() })
      .catch(() => undefined);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') save();
  };
  return (
    <div className="workspace-context-confirm">
      <input className="workspace-context-group-input" placeholder="Kanal-Name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onKey} />
      <input className="workspace-context-group-input" value={description} onChange={(e) => setDescription(e.target.value)} onKeyDown={onKey} />
      <button type="button" className="workspace-context-item" disabled={!name.trim()} onClick={save}>
        Speichern
      </button>
    </div>
  );
}

function ManageAgents({ channelId, close }: { channelId: string; close: () => void }) {
  const [agents, setAgents] = useState<HubAgent[]>([]);
  const [participants, setParticipants] = useState<HubParticipant[]>([]);

  useEffect(() => {
    Promise.all([hubClient.getAgents(), hubClient.getParticipants(channelId)]).then(
      ([a, p]) => {
        setAgents(a);
        setParticipants(p);
      },
      () => {
        setAgents([]);
        setParticipants([]);
      },
    );
  }, [channelId]);

  if (agents.length === 0) return <div className="workspace-context-item">Lade...</div>;

  const present = participants.filter(isAgentParticipant);
  const presentIds = new Set(present.map(participantAgentId));
  const addable = agents.filter((a) => !presentIds.has(a.agent_id));
  const change = async (action: 'add' | 'remove', agentId: string) => {
    try {
      if (action === 'add') await hubClient.addParticipant(channelId, agentId);
      else await hubClient.removeParticipant(channelId, agentId);
    } catch (e) {
      console.error(action === 'add' ? '[Hub] Agent hinzufuegen fehlgeschlagen:' : '[Hub] Agent entfernen fehlgeschlagen:', e);
    }
    await useHubStore.getState().loadChannels();
    close();
  };

  return (
    <div className="workspace-context-confirm">
      <div className="workspace-group-header">Im Kanal</div>
      {present.map((p) => (
        <button key={String(p.id)} type="button" className="workspace-context-item" title="Entfernen" onClick={() => void change('remove', participantAgentId(p))}>
          {p.display_name || p.name} ✕
        </button>
      ))}
      <div className="workspace-group-header">Hinzufuegen</div>
      {addable.length === 0 ? (
        <div className="workspace-context-item">Alle KIs bereits im Kanal</div>
      ) : (
        addable.map((a) => (
          <button key={a.agent_id} type="button" className="workspace-context-item" onClick={() => void change('add', a.agent_id)}>
            {a.display_name || a.agent_id} {a.agent_type ?? ''}
          </button>
        ))
      )}
    </div>
  );
}
