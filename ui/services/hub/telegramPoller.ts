// The messenger relay poller. Not built yet: it never polls.
export const telegramPollerService = {
  start(): void {},
  isRunning(): boolean {
    return false;
  },
  stats: { received: 0 },
};
