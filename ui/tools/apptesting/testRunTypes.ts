// What a test run answers: its steps in order and the run as a whole.
import type { ProjectCapabilities } from './capabilitiesStore';

/** One check of a test run. */
export interface TestStep {
  name: string;
  success: boolean;
  /** What the check saw, or its error. */
  output: string;
  /** A screenshot the step took. */
  screenshot?: string;
  /** 0 for steps that only report. */
  duration_ms: number;
}

/** The answer of a test run. */
export interface TestRunResult {
  /** At least 60 % of the steps passed (a run without steps passes). */
  success: boolean;
  app_type: string;
  /** The run's screenshots first, then every step's, in step order. */
  screenshots: string[];
  /** The project's record as stored after the run. */
  capabilities: ProjectCapabilities;
  steps: TestStep[];
  hub_report: string;
  duration_ms: number;
}
