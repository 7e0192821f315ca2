// The app-testing service: detects a project's kind of app and runs test
// tasks on it. Not built yet: detection says "unknown" and runs fail with a
// German note.
export const APP_TESTING_MISSING = 'App-Tests sind in dieser Version noch nicht verfuegbar';

export interface AppTestRun {
  passed: boolean;
  hubReport: string;
}

export class AppTestingService {
  async detectAppType(_projectPath: string): Promise<string> {
    return 'unknown';
  }

  async runTask(_task: string, _projectPath: string, _channelId?: string, _appTypeHint?: string): Promise<AppTestRun> {
    throw new Error(APP_TESTING_MISSING);
  }
}

export const appTestingService = new AppTestingService();
