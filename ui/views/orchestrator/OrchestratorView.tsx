// What the chat panel opens for a build: the start dialog for a task, then
// the run's timeline; without a task the tabs of builds, discussion and
// plan-and-build.
import { useState } from 'react';
import { X } from 'lucide-react';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { AgentProviders } from '../../services/orchestrator/orchestratorStore';
import { BuildProjectList } from './BuildProjectList';
import { DiscussionPanel } from './DiscussionPanel';
import { OrchestratorConfigDialog } from './OrchestratorConfigDialog';
import { PlanAndBuildPanel } from './PlanAndBuildPanel';
import { PipelineTimeline } from './PipelineTimeline';

export type OrchestratorTab = 'build' | 'discussion' | 'planbuild';

const TABS: ReadonlyArray<[OrchestratorTab, string]> = [
  ['build', 'Build-Pipeline'],
  ['discussion', 'Multi-KI-Diskussion'],
  ['planbuild', 'Planen & Bauen'],
];

export type OrchestratorShows = 'tabs' | 'dialog' | 'timeline';

/** What the view shows, first match wins. */
export function orchestratorShows(hasTask: boolean, isRunning: boolean, phase: string, started: boolean): OrchestratorShows {
  if (!hasTask && !isRunning && (phase === 'idle' || phase === 'done' || phase === 'error')) return 'tabs';
  if (!started && !isRunning && phase === 'idle') return 'dialog';
  return 'timeline';
}

export function OrchestratorView({ task, onClose }: { task?: string | null; onClose: () => void }) {
  const [started, setStarted] = useState(false);
  const [tab, setTab] = useState<OrchestratorTab>('build');
  const isRunning = useOrchestratorStore((s) => s.isRunning);
  const phase = useOrchestratorStore((s) => s.pipelinePhase);

  const start = (agentProviders: AgentProviders, maxRetries: number) => {
    const workspace = useWorkspaceStore.getState().activeWorkspace;
    if (!workspace) return;
    setStarted(true);
    void orchestratorPipeline.run({
      task: task ?? '',
      workspace,
      activeProject: workspace.projects?.[0] ?? null,
      agentProviders,
      maxRetries,
    });
  };

  const shows = orchestratorShows(!!task, isRunning, phase, started);
  if (shows === 'dialog') return <OrchestratorConfigDialog onStart={start} onCancel={onClose} />;
  if (shows === 'timeline') return <PipelineTimeline />;
  return (
    <div className="orchestrator-view" data-testid="orchestrator-view">
      <div className="orchestrator-tabs">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" className={`orchestrator-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
        <button type="button" className="icon-btn" title="Schliessen" aria-label="Schliessen" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="orchestrator-tab-body" data-tab={tab}>
        {tab === 'build' && <BuildProjectList />}
        {tab === 'discussion' && <DiscussionPanel />}
        {tab === 'planbuild' && <PlanAndBuildPanel />}
      </div>
    </div>
  );
}
