// The TypeScript/JavaScript language features' worker manager of the code
// editor, which ships no types of its own: the one entry the editor wraps.
declare module 'monaco-editor/languages/features/typescript/workerManager.js' {
  export class WorkerManager {
    getLanguageServiceWorker(...resources: unknown[]): Promise<unknown>;
  }
}
