// Crash loops: long runs that kill the back end on purpose, run on their own
// (tests/crash/*.sh), not with the front end's tests.
export default {
  test: {
    include: ['tests/crash/**/*.crash.ts'],
    environment: 'node',
    testTimeout: 600_000,
  },
};
