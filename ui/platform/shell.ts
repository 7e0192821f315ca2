// Programs and addresses: the shell runs only the programs its scope names
// ("claude", "claude-exe"; anything else fails with
// "program not allowed on the configured shell scope: <name>"), and opens only
// addresses its open rule admits (http, https, mailto, tel).
import { call } from './bridge';

export interface ChildOutput {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

/** Runs a program by its scope name with arguments and collects its output. */
export function execute(program: string, args: string[] = [], options: { cwd?: string } = {}): Promise<ChildOutput> {
  return call<ChildOutput>('plugin:shell|execute', { program, args, cwd: options.cwd ?? null });
}

/** Opens an address with the system's handler. */
export function open(target: string): Promise<void> {
  return call<void>('plugin:shell|open', { path: target });
}
