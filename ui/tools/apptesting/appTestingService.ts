// The app-testing module, loaded on demand: what kind of app a project is,
// which runtimes the machine has, and the test runs (not built yet: a run is
// refused with a German note).
import type { AppType } from './appDetection';
import type { ProjectCapabilities } from './capabilitiesStore';

export { detectAppType, type AppType } from './appDetection';
export { detectRuntimes, getNode, getPython } from './runtimes';

export const APP_TESTING_MISSING = 'App-Tests sind in dieser Version noch nicht verfuegbar';

/** One check of a test run. */
export interface TestStep {
  name: string;
  success: boolean;
  output: string;
  screenshot?: string;
  duration_ms: number;
}

/** The answer of a test run. */
export interface TestRunResult {
  success: boolean;
  app_type: AppType | string;
  screenshots: string[];
  capabilities: ProjectCapabilities;
  steps: TestStep[];
  hub_report: string;
  duration_ms: number;
}

export class TestingService {
  async runTask(_task: string, _projectPath: string, _channelId?: string, _appTypeHint?: string): Promise<TestRunResult> {
    throw new Error(APP_TESTING_MISSING);
  }
}

export const testingService = new TestingService();
