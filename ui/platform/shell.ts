// Programs and addresses: the shell runs only the programs its scope names
// ("claude", "claude-exe"; anything else fails with
// "program not allowed on the configured shell scope: <name>"), and opens only
// addresses its open rule admits (http, https, mailto, tel).
import { call } from './bridge';
import type { ChildOutput } from './commands';

export type { ChildOutput } from './commands';

/** Runs a program by its scope name with arguments and collects its output. */
export function execute(program: string, args: string[] = [], options: { cwd?: string } = {}): Promise<ChildOutput> {
  return call('plugin:shell|execute', { program, args, cwd: options.cwd ?? null });
}

/** Opens an address with the system's handler. */
export function open(target: string): Promise<void> {
  return call('plugin:shell|open', { path: target });
}
