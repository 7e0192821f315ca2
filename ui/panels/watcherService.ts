// The background watcher (git state, ports, log files). Not built yet: it
// checks nothing.
export const watcherService = {
  start(): void {},
};
