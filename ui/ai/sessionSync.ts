// Session sync: summaries and feedback files for the Claude Code tool's
// memory folder. Not built yet: it subscribes to nothing.
export const sessionSyncService = {
  start(): void {},
};
