// The agents and people of a hub channel, with adding and removing agents.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hubClient, type HubAgent, type HubParticipant } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { isAgentParticipant, participantAgentId } from './hubDisplay';

export function HubParticipantBar({ channelId }: { channelId: string }) {
  const [participants, setParticipants] = useState<HubParticipant[]>([]);
  const [agents, setAgents] = useState<HubAgent[] | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  const readParticipants = useCallback(async () => {
    try {
      setParticipants(await hubClient.getParticipants(channelId));
    } catch {
      // the bar keeps what it showed
    }
  }, [channelId]);

  useEffect(() => {
    void readParticipants();
  }, [readParticipants]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) {
        setAgents(null);
        setRemoving(null);
      }
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  if (participants.length === 0) return null;

  const inChannel = new Set(participants.filter(isAgentParticipant).map(participantAgentId));
  const addable = (agents ?? []).filter((a) => !inChannel.has(a.agent_id));

  const openAdd = async () => {
    if (agents) {
      setAgents(null);
      return;
    }
    try {
      setAgents(await hubClient.getAgents());
    } catch {
      setAgents([]);
    }
  };
  const add = async (agentId: string) => {
    setAgents(null);
    try {
      await hubClient.addParticipant(channelId, agentId);
    } catch (e) {
      console.error('[Hub] Agent hinzufuegen fehlgeschlagen:', e);
    }
    await readParticipants();
    await useHubStore.getState().loadChannels();
  };
  const remove = async (agentId: string) => {
    setRemoving(null);
    try {
      await hubClient.removeParticipant(channelId, agentId);
    } catch (e) {
      console.error('[Hub] Agent entfernen fehlgeschlagen:', e);
    }
    await readParticipants();
    await useHubStore.getState().loadChannels();
  };

  return (
    <div className="hub-participants" ref={box}>
      {participants.map((p) => {
        const agent = isAgentParticipant(p);
        const id = participantAgentId(p);
        const name = p.display_name || p.name || '';
        const online = p.is_active || p.is_online;
        return (
          <span
            key={String(p.id)}
            className={`hub-participant ${online ? 'online' : 'offline'}${agent ? ' clickable' : ''}`}
            title={agent ? 'Klick zum Entfernen' : name}
            onClick={agent ? () => setRemoving(removing === id ? null : id) : undefined}
          >
            {online ? '● ' : ''}
            {p.avatar || (agent ? '🤖' : '👤')} {name}
            {agent && removing === id && (
              <button
                type="button"
                className="hub-participant-remove"
                title="Entfernen"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(id);
                }}
              >
                ✕
              </button>
            )}
          </span>
        );
      })}
      <span className="hub-participant-add">
        <button type="button" className="hub-participant add-btn" title="KI hinzufuegen" onClick={() => void openAdd()}>
          +
        </button>
        {agents && (
          <div className="hub-participant-dropdown">
            {addable.length === 0 ? (
              <div className="hub-participant-dropdown-empty">Alle KIs im Kanal</div>
            ) : (
              addable.map((a) => (
                <button key={a.agent_id} type="button" className="hub-participant-dropdown-item" onClick={() => void add(a.agent_id)}>
                  {a.display_name || a.agent_id}
                </button>
              ))
            )}
          </div>
        )}
      </span>
    </div>
  );
}
