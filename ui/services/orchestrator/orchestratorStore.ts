// The build orchestrator's store. So far it holds only the build projects.
import { create } from 'zustand';

export interface BuildProject {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface OrchestratorState {
  isRunning: boolean;
  pipelinePhase: string;
  buildProjects: BuildProject[];
}

export const useOrchestratorStore = create<OrchestratorState>()(() => ({
  isRunning: false,
  pipelinePhase: 'idle',
  buildProjects: [],
}));
