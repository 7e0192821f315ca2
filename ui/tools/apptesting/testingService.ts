// Test runs of a local project: the app type from the hint or the folder,
// the checks of that type, the verdict (60 % of the steps), the result kept in
// the project's capability record, a reusable test tool, and a Markdown
// report for the assistant.
import { getClock } from '../../base/clock';
import { detectAppType } from './appDetection';
import { runAppTypeSteps, type RunContext } from './appTypeSteps';
import { capabilitiesStore } from './capabilitiesStore';
import { createProjectTestTool } from './projectTestTool';
import { buildHubReport, passedCount, runPassed, stepSummary } from './testReport';
import type { TestRunResult } from './testRunTypes';

export class TestingService {
  /**
   * Tests the project at `projectPath` ("/" separators). `task` only appears
   * in the report; the channel id has no effect; `appTypeHint`, when given,
   * is the app type. A failing check is a failed step; only a failure of the
   * capability registry rejects.
   */
  async runTask(task: string, projectPath: string, _channelId?: string | null, appTypeHint?: string | null): Promise<TestRunResult> {
    const clock = getClock();
    const started = clock.now();
    const record = (await capabilitiesStore.load(projectPath)) ?? capabilitiesStore.createDefault(projectPath);
    const appType = appTypeHint ? appTypeHint : await detectAppType(projectPath);
    record.app_type = appType;
    record.project_path = projectPath;

    const ctx: RunContext = { projectPath, record, steps: [], screenshots: [] };
    await runAppTypeSteps(appType, ctx);
    const { steps } = ctx;
    const success = runPassed(steps);
    const screenshots = [...ctx.screenshots];
    for (const step of steps) if (step.screenshot) screenshots.push(step.screenshot);

    await capabilitiesStore.update(projectPath, record);
    await capabilitiesStore.recordTestResult(projectPath, success, stepSummary(steps), screenshots[0] ?? null);
    const capabilities = (await capabilitiesStore.load(projectPath)) ?? record;

    const tool = passedCount(steps) > 0 && appType !== 'unknown' ? await createProjectTestTool(projectPath, appType, steps) : null;
    const duration = clock.now() - started;
    return {
      success,
      app_type: appType,
      screenshots,
      capabilities,
      steps,
      hub_report: buildHubReport(task, appType, steps, screenshots, duration, tool),
      duration_ms: duration,
    };
  }
}

export const testingService = new TestingService();
