// The "Agenten" tab of the settings panel: which provider serves which agent
// role. The quick assignment takes the fixed strength table; the live
// benchmark asks every eligible provider and sets the best one per role.
//
// Status, running flag and progress live only while the tab is shown. A live
// benchmark that is still running when the tab goes away finishes anyway and
// applies its assignments; the tab's timers end with the tab.
import { useEffect, useRef, useState } from 'react';
import { Zap } from 'lucide-react';
import { AGENT_ROLES, type AgentRole } from '../../agents/agentRoles';
import { recommendAssignments, runBenchmark, type BenchmarkProgress } from '../../ai/benchmark';
import { getEffectiveScore, getProviderDefinition, type ProviderConnection } from '../../ai/providers';
import { getClock, type TimerId } from '../../base/clock';
import { eligibleProviderIds, SETTINGS_AGENT_ROLES } from './agentAssignment';

export interface AgentAssignmentTabProps {
  connections: ProviderConnection[];
  agentDefaults: Record<string, string>;
  /** Sets the store's default for the role, then saves (awaited). */
  onSetDefault: (role: string, providerId: string) => Promise<void>;
  /** Replaces every default with the quick assignment, then saves (awaited). */
  onAutoAssign: () => Promise<void>;
}

const QUICK_STATUS_MS = 3000;
const BENCHMARK_STATUS_MS = 5000;

const HINT = 'Konfiguriere zuerst KI-Provider im "KI-Provider" Tab, um Agenten zuzuordnen.';
const HEADER =
  'Weise jedem Agenten einen KI-Provider zu. Die Auto-Zuordnung waehlt basierend auf Benchmarks den besten Provider pro Rolle.';

function providerName(id: string): string {
  return getProviderDefinition(id)?.name ?? id;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function AgentAssignmentTab({ connections, agentDefaults, onSetDefault, onAutoAssign }: AgentAssignmentTabProps) {
  const [status, setStatus] = useState('');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BenchmarkProgress | null>(null);

  const mounted = useRef(true);
  const runningNow = useRef(false);
  const timers = useRef(new Set<TimerId>());

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      const clock = getClock();
      for (const id of pending) clock.clearTimeout(id);
      pending.clear();
    };
  }, []);

  // Clears whatever status is shown when the time is up.
  const clearStatusAfter = (ms: number) => {
    if (!mounted.current) return;
    const clock = getClock();
    const id = clock.setTimeout(() => {
      timers.current.delete(id);
      setStatus('');
    }, ms);
    timers.current.add(id);
  };

  const eligible = eligibleProviderIds(connections);

  if (eligible.length === 0) {
    return (
      <div className="agent-assignment" data-testid="agent-assignment">
        <div className="settings-empty">{HINT}</div>
      </div>
    );
  }

  const quickAssign = async () => {
    await onAutoAssign();
    setStatus('Zuordnung aktualisiert! (statische Benchmarks)');
    clearStatusAfter(QUICK_STATUS_MS);
  };

  const liveBenchmark = async () => {
    if (runningNow.current) return;
    runningNow.current = true;
    const before = { ...agentDefaults };
    const allConnections = connections;
    const providers = eligible;
    setRunning(true);
    setStatus('');
    setProgress({ current: 0, total: 1, currentProvider: '', currentRole: '' });
    try {
      const { providerService } = await import('../../ai/providerService');
      providerService.loadConnections(allConnections);
      const results = await runBenchmark(providers, (p) => setProgress(p), { service: providerService });
      const recommended = recommendAssignments(results);
      for (const [role, providerId] of Object.entries(recommended)) await onSetDefault(role, providerId);
      const changed = Object.entries(recommended).filter(([role, id]) => before[role] !== id).length;
      setStatus(
        changed > 0
          ? `Live-Benchmark fertig! ${changed} Zuordnung(en) geaendert.`
          : 'Live-Benchmark fertig! Alle Zuordnungen optimal.',
      );
    } catch (err) {
      setStatus(`Benchmark Fehler: ${messageOf(err)}`);
    } finally {
      runningNow.current = false;
      setRunning(false);
      setProgress(null);
      clearStatusAfter(BENCHMARK_STATUS_MS);
    }
  };

  return (
    <div className="agent-assignment" data-testid="agent-assignment">
      <div className="agent-assignment-header">
        <div className="agent-assignment-desc">{HEADER}</div>
        <button type="button" className="orch-btn start" disabled={running} onClick={() => void quickAssign()}>
          <Zap size={12} /> Schnell-Zuordnung
        </button>
        <button
          type="button"
          className="orch-btn start"
          data-testid="live-benchmark"
          disabled={running}
          style={running ? { background: '#555' } : undefined}
          onClick={() => void liveBenchmark()}
        >
          {running ? (
            'Benchmark laeuft...'
          ) : (
            <>
              <Zap size={12} /> Live-Benchmark
            </>
          )}
        </button>
      </div>
      {running && progress && (
        <div data-testid="benchmark-progress" style={{ fontSize: '0.8rem', color: '#aaa' }}>
          {`${progress.current}/${progress.total} — ${progress.currentProvider} / ${progress.currentRole}`}
        </div>
      )}
      {status !== '' && (
        <div data-testid="agent-status" style={{ display: 'block', color: '#4ade80', fontSize: '0.85rem' }}>
          {status}
        </div>
      )}
      <div className="agent-assignment-list">
        {SETTINGS_AGENT_ROLES.map((role) => {
          const def = AGENT_ROLES[role as AgentRole];
          const chosen = agentDefaults[role] ?? eligible[0];
          const shown = eligible.includes(chosen) ? chosen : eligible[0];
          return (
            <div key={role} className="agent-assignment-row" data-role={role}>
              <span className="agent-assignment-icon">{def.icon}</span>
              <div className="agent-assignment-info">
                <div className="agent-assignment-name">{def.name}</div>
                <div className="agent-assignment-desc-small">{def.description}</div>
              </div>
              <div className="agent-assignment-right">
                <select
                  className="orch-agent-select"
                  value={shown}
                  onChange={(e) => void onSetDefault(role, e.target.value)}
                >
                  {eligible.map((id) => (
                    <option key={id} value={id}>
                      {`${providerName(id)} (${getEffectiveScore(id, role, connections)}/100)`}
                    </option>
                  ))}
                </select>
                <div className="agent-benchmark-bar">
                  {eligible.map((id) => {
                    const score = getEffectiveScore(id, role, connections);
                    return (
                      <div
                        key={id}
                        className={`benchmark-segment${id === chosen ? ' selected' : ''}`}
                        data-provider={id}
                        style={{ width: `${Math.min(score, 100)}%` }}
                        title={`${providerName(id)}: ${score}/100`}
                      >
                        <span className="benchmark-label">{getProviderDefinition(id)?.icon ?? ''}</span>
                      </div>
                    );
                  })}
                </div>
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
