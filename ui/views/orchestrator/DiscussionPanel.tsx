// The discussion tab: several assistants discuss a topic in three rounds
// and agree on an answer.
import { useState } from 'react';
import { runMultiAIDiscussion, type DiscussionTurn } from '../../ai/multiAIDiscussion';
import { providerService } from '../../ai/providerService';
import { useProviderStore } from '../../ai/providerStore';
import { chosenParticipants, ERROR_COLOR, fieldStyle, panelStyle, ParticipantChoice, participantsOf, toggled, TurnBox } from './discussionParts';

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function DiscussionPanel({ onClose }: { onClose?: () => void }) {
  const connections = useProviderStore((s) => s.connections);
  const [topic, setTopic] = useState('');
  const [running, setRunning] = useState(false);
  const [turns, setTurns] = useState<DiscussionTurn[]>([]);
  const [consensus, setConsensus] = useState('');
  const [error, setError] = useState('');
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const participants = participantsOf(connections);

  const start = async () => {
    setError('');
    const trimmed = topic.trim();
    if (!trimmed) {
      setError('Bitte ein Thema / eine Aufgabe eingeben.');
      return;
    }
    const taking = chosenParticipants(participants, chosen);
    if (taking.length < 2) {
      setError('Mindestens 2 verbundene KIs noetig (in Einstellungen verbinden).');
      return;
    }
    setRunning(true);
    setTurns([]);
    setConsensus('');
    try {
      providerService.loadConnections(useProviderStore.getState().connections);
      const result = await runMultiAIDiscussion(trimmed, taking, (turn) => setTurns((list) => [...list, turn]));
      if (result.consensusError !== undefined) setError(result.consensusError);
      else setConsensus(result.consensus);
    } catch (err) {
      setError(message(err));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="discussion-panel" data-testid="discussion-panel" style={panelStyle}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <h3 style={{ margin: 0, fontSize: 15 }}>Multi-KI-Diskussion</h3>
        {onClose && (
          <button type="button" className="orch-btn cancel" onClick={onClose}>
            Schliessen
          </button>
        )}
      </div>
      <p style={{ margin: 0, fontSize: 12, color: 'var(--text-secondary)' }}>
        Mehrere KIs loesen die Aufgabe unabhaengig, kritisieren sich gegenseitig und bilden einen Konsens.
      </p>
      <textarea
        rows={2}
        value={topic}
        disabled={running}
        placeholder="Thema / Aufgabe / Frage fuer die Runde…"
        onChange={(e) => setTopic(e.target.value)}
        style={fieldStyle}
      />
      <div style={{ fontSize: 12 }}>
        <span style={{ marginRight: 8, color: 'var(--text-secondary)' }}>Teilnehmer:</span>
        {participants.length === 0 ? (
          <span style={{ color: 'var(--text-muted)' }}>Keine KI verbunden – in den Einstellungen verbinden.</span>
        ) : (
          <ParticipantChoice participants={participants} chosen={chosen} disabled={running} onToggle={(id) => setChosen((s) => toggled(s, id))} />
        )}
      </div>
      <div>
        <button type="button" className="orch-btn start" disabled={running} onClick={() => void start()}>
          {running ? 'Diskussion laeuft…' : 'Diskussion starten'}
        </button>
      </div>
      {error && <div style={{ color: ERROR_COLOR, fontSize: 12 }}>{error}</div>}
      {turns.map((turn, i) => (
        <TurnBox key={i} turn={turn} />
      ))}
      {consensus && (
        <div className="discussion-consensus" style={{ border: '1px solid #6a8f5f', borderRadius: 'var(--radius)', padding: '8px 10px' }}>
          <div style={{ fontSize: 11, fontWeight: 600, color: '#6a8f5f', marginBottom: 4 }}>KONSENS</div>
          <div style={{ whiteSpace: 'pre-wrap', fontSize: 12 }}>{consensus}</div>
        </div>
      )}
    </div>
  );
}
