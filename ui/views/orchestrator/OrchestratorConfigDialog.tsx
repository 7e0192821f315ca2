// The start dialog of a build: a provider for each agent role and the retry
// limit of the error loop.
import { useState } from 'react';
import { Play, X } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { PIPELINE_AGENT_ROLES } from '../../agents/orchestrator/orchestratorPipeline';
import { AGENT_ROLES } from '../../agents/agentRoles';
import { useProviderStore } from '../../ai/providerStore';
import { getEffectiveScore, getProviderDisplayName, PROVIDERS } from '../../ai/providers';
import type { AgentProviders } from '../../services/orchestrator/orchestratorStore';
import { useModalDialog } from '../dialog/modalDialog';
import { assignAll, autoAssignment, availableProviders, initialAssignment } from './roleAssignment';

export const RETRY_CHOICES = [1, 2, 3, 5, 8, 10] as const;
const INITIAL_RETRIES = 5;

function catalogueName(providerId: string): string {
  return PROVIDERS.find((p) => p.id === providerId)?.name ?? getProviderDisplayName(providerId);
}

export function OrchestratorConfigDialog({
  onStart,
  onCancel,
}: {
  onStart: (agentProviders: AgentProviders, maxRetries: number) => void;
  onCancel: () => void;
}) {
  const { connections, agentDefaults } = useProviderStore(useShallow((s) => ({ connections: s.connections, agentDefaults: s.agentDefaults })));
  const available = availableProviders(connections);
  const [assignment, setAssignment] = useState<AgentProviders>(() => initialAssignment(available, connections, agentDefaults));
  const [maxRetries, setMaxRetries] = useState(INITIAL_RETRIES);
  const modal = useModalDialog({ onEscape: onCancel });

  return (
    <div ref={modal} className="orch-selector-overlay" onClick={onCancel} data-testid="orch-config-dialog">
      <div className="orch-selector-panel" role="dialog" aria-label="Multi-Agent Konfiguration" onClick={(e) => e.stopPropagation()}>
        <div className="orch-selector-header">
          <h3>Multi-Agent Konfiguration</h3>
          <button type="button" className="icon-btn" aria-label="Schliessen" onClick={onCancel}>
            <X size={16} />
          </button>
        </div>
        <div className="orch-selector-content">
          <div className="orch-selector-quick">
            <button
              type="button"
              className="orch-quick-btn auto"
              title="Benchmark-basierte Auto-Zuordnung"
              onClick={() => setAssignment(autoAssignment(available, connections))}
            >
              Auto (Benchmark)
            </button>
            <span className="orch-selector-divider">|</span>
            <span>Alle:</span>
            {available.map((id) => (
              <button key={id} type="button" className="orch-quick-btn" onClick={() => setAssignment(assignAll(id))}>
                {getProviderDisplayName(id)}
              </button>
            ))}
          </div>
          <div className="orch-selector-agents">
            {PIPELINE_AGENT_ROLES.map((role) => {
              const def = AGENT_ROLES[role];
              const chosen = assignment[role];
              const score = getEffectiveScore(chosen, role, connections);
              return (
                <div key={role} className="orch-agent-row" data-role={role}>
                  <span className="orch-agent-icon">{def.icon}</span>
                  <div className="orch-agent-info">
                    <div className="orch-agent-name">{def.name}</div>
                    <div className="orch-agent-desc" title={def.description}>
                      {def.description}
                    </div>
                  </div>
                  <div className="orch-agent-right">
                    <select
                      className="orch-agent-select"
                      aria-label={def.name}
                      value={chosen}
                      onChange={(e) => setAssignment((a) => ({ ...a, [role]: e.target.value }))}
                    >
                      {available.map((id) => (
                        <option key={id} value={id}>
                          {catalogueName(id)} ({getEffectiveScore(id, role, connections)})
                        </option>
                      ))}
                    </select>
                    <div className="orch-agent-score">
                      <div className="orch-agent-score-bar" style={{ width: `${score}%` }} />
                      <span className="orch-agent-score-label">{score}/100</span>
                    </div>
                  </div>
                </div>
              );
            })}
          </div>
          <div className="orch-selector-retries">
            <label>
              Max Error-Loop Retries:{' '}
              <select className="orch-retry-select" value={maxRetries} onChange={(e) => setMaxRetries(Number(e.target.value))}>
                {RETRY_CHOICES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
          </div>
        </div>
        <div className="orch-selector-footer">
          <button type="button" className="orch-btn cancel" onClick={onCancel}>
            Abbrechen
          </button>
          <button
            type="button"
            className="orch-btn start"
            disabled={available.length === 0}
            onClick={() => onStart({ ...assignment }, maxRetries)}
          >
            <Play size={12} /> Pipeline starten
          </button>
        </div>
      </div>
    </div>
  );
}
