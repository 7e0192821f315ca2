import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build output is embedded into the executable and served from
// app://localhost; nothing is ever loaded from a network address.
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    // Many tests drive real programs (the command host, git, sshd, the CLI):
    // on a loaded two-core machine they need more than the default 5 s.
    testTimeout: 30_000,
    hookTimeout: 60_000,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**'],
    setupFiles: ['./app/testing/jsdomSetup.ts'],
    // expect.poll likewise waits up to 15 s (default 1 s) for its condition.
    expect: { poll: { timeout: 15_000 } },
  },
});
