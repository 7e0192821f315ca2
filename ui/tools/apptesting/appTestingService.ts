// The app-testing module, loaded on demand: what kind of app a project is,
// which runtimes the machine has, and the test runs.
export { detectAppType, type AppType } from './appDetection';
export { detectRuntimes, getNode, getPython, resetRuntimeCache } from './runtimes';
export { TestingService, testingService } from './testingService';
export type { TestRunResult, TestStep } from './testRunTypes';
