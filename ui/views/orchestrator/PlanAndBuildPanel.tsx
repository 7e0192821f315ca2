// The plan-and-build tab: the assistants agree on a plan, then the pipeline
// builds it.
import { useState } from 'react';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import type { DiscussionTurn } from '../../ai/multiAIDiscussion';
import { providerService } from '../../ai/providerService';
import { useProviderStore } from '../../ai/providerStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { chosenParticipants, ERROR_COLOR, fieldStyle, panelStyle, ParticipantChoice, participantsOf, toggled, TurnBox } from './discussionParts';

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function PlanAndBuildPanel() {
  const connections = useProviderStore((s) => s.connections);
  const [task, setTask] = useState('');
  const [running, setRunning] = useState(false);
  const [turns, setTurns] = useState<DiscussionTurn[]>([]);
  const [error, setError] = useState('');
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const participants = participantsOf(connections);

  const start = async () => {
    setError('');
    const trimmed = task.trim();
    if (!trimmed) {
      setError('Bitte die Projekt-Aufgabe eingeben.');
      return;
    }
    const workspace = useWorkspaceStore.getState().activeWorkspace;
    if (!workspace) {
      setError('Kein aktiver Workspace.');
      return;
    }
    const taking = chosenParticipants(participants, chosen);
    if (taking.length < 2) {
      setError('Mindestens 2 verbundene KIs noetig.');
      return;
    }
    setRunning(true);
    setTurns([]);
    try {
      providerService.loadConnections(useProviderStore.getState().connections);
      await orchestratorPipeline.runWithCollaborativePlanning({
        task: trimmed,
        workspace,
        activeProject: workspace.projects?.[0] ?? null,
        participants: taking,
        onPlanTurn: (turn) => setTurns((list) => [...list, turn]),
      });
    } catch (err) {
      setError(message(err));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="plan-build-panel" data-testid="plan-build-panel" style={panelStyle}>
      <h3 style={{ margin: 0, fontSize: 15 }}>Gemeinsam planen &amp; bauen</h3>
      <p style={{ margin: 0, fontSize: 12, color: 'var(--text-secondary)' }}>
        Die KIs planen zuerst gemeinsam (Konsens). Danach startet automatisch die Pipeline: eine KI programmiert, die anderen testen und verbessern.
      </p>
      <textarea
        rows={3}
        value={task}
        disabled={running}
        placeholder="Was soll gebaut werden? (Projekt-Aufgabe)"
        onChange={(e) => setTask(e.target.value)}
        style={fieldStyle}
      />
      <div style={{ fontSize: 12 }}>
        <span style={{ marginRight: 8, color: 'var(--text-secondary)' }}>KIs:</span>
        {participants.length === 0 ? (
          <span style={{ color: 'var(--text-muted)' }}>Keine KI verbunden.</span>
        ) : (
          <ParticipantChoice participants={participants} chosen={chosen} disabled={running} onToggle={(id) => setChosen((s) => toggled(s, id))} />
        )}
      </div>
      <div>
        <button type="button" className="orch-btn start" disabled={running} onClick={() => void start()}>
          {running ? 'Planung laeuft…' : 'Gemeinsam planen & bauen'}
        </button>
      </div>
      {error && <div style={{ color: ERROR_COLOR, fontSize: 12 }}>{error}</div>}
      {turns.length > 0 && (
        <>
          <div style={{ fontSize: 12, color: 'var(--text-secondary)' }}>Gemeinsame Planung:</div>
          {turns.map((turn, i) => (
            <TurnBox key={i} turn={turn} />
          ))}
        </>
      )}
      {running && <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>… nach dem Konsens startet die Bau-Pipeline automatisch.</div>}
    </div>
  );
}
