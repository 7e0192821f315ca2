// The multi-agent build pipeline. Not built yet: a run does nothing.
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';

export interface PipelineConfig {
  task: string;
  workspace: unknown;
  activeProject: unknown;
  agentProviders: Record<string, string>;
  maxRetries: number;
}

export const orchestratorPipeline = {
  async run(_config: PipelineConfig): Promise<void> {},
  abort(): void {
    useOrchestratorStore.setState({ isRunning: false, pipelinePhase: 'idle' });
  },
};
