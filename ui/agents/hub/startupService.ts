// The start-up check (health checks, briefing, start-up message). Not built
// yet: the check does nothing.
export const startupService = {
  async runStartupCheck(): Promise<void> {},
};
