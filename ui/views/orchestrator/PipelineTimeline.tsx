// The running pipeline's timeline. Not built yet: shows the phase only.
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';

export function PipelineTimeline() {
  const phase = useOrchestratorStore((s) => s.pipelinePhase);
  return <div className="pipeline-timeline">{phase}</div>;
}
