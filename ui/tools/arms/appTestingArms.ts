// detect_runtimes and run_task: the app-testing module's runtime lookup and
// test runs. The module loads on the first call.
import { invoke } from '../../platform';
import { getSetting } from '../../platform/settings';
import { inputText, type ToolArm } from './armTypes';

type AppTesting = typeof import('../apptesting/appTestingService');

let loading: Promise<AppTesting> | null = null;

function appTesting(): Promise<AppTesting> {
  loading ??= import('../apptesting/appTestingService').then(
    (m) => m,
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/**
 * The runtimes found; with `force_refresh` "true" the cache is emptied first
 * (file and memory), so every runtime is searched again.
 */
export const detectRuntimes: ToolArm = async (input) => {
  const testing = await appTesting();
  if (inputText(input, 'force_refresh') === 'true') {
    try {
      await invoke('write_file_content', { path: getSetting('RUNTIME_CACHE_FILE'), content: '{}' });
    } catch {
      // the refresh searches again all the same
    }
    testing.resetRuntimeCache();
  }
  const found = await testing.detectRuntimes();
  const python = await testing.getPython();
  const node = await testing.getNode();
  const lines = ['## Erkannte Runtimes', '', `🐍 **Python:** ${python}`, `🟢 **Node.js:** ${node}`];
  for (const [name, path] of Object.entries(found)) {
    if (name !== 'python' && name !== 'node') lines.push(`  **${name}:** ${path}`);
  }
  lines.push('', '_Gecacht in ~/.morvik/runtime-cache.json_');
  return lines.join('\n');
};

/** Task "detect" answers the app type; any other task runs a test and answers its report. */
export const runTask: ToolArm = async (input) => {
  const projectPath = inputText(input, 'project_path');
  if (!projectPath) throw new Error('project_path is required');
  const task = inputText(input, 'task') || 'test';
  const testing = await appTesting();
  if (task === 'detect') return `Erkannter App-Typ: ${await testing.detectAppType(projectPath)}\nPfad: ${projectPath}`;
  const channelId = inputText(input, 'channel_id');
  const run = await testing.testingService.runTask(task, projectPath, channelId || null);
  return run.hub_report;
};

export const APP_TESTING_ARMS: Record<string, ToolArm> = {
  detect_runtimes: detectRuntimes,
  run_task: runTask,
};
