// The start-up check (health checks, briefing, start-up message) and the
// summary of a workspace the user switches to. Not built yet: both do nothing.
export const startupService = {
  async runStartupCheck(): Promise<void> {},
  async runWorkspaceSummary(_name: string): Promise<void> {},
};
