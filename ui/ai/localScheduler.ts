// The local scheduler of timed tasks. Not built yet: it schedules nothing.
export const localSchedulerService = {
  init(): void {},
};
