// What the git tools share: the required path, which is the working folder of
// every git line, and running a line there.
import type { CommandOutput } from '../types';
import { inputText } from './armTypes';
import { runLine } from './localLines';

export const GIT_TIMEOUT_MS = 10_000;
export const GIT_LONG_TIMEOUT_MS = 15_000;
export const GIT_PUSH_TIMEOUT_MS = 60_000;

export function requireRepoPath(input: Record<string, unknown>): string {
  const path = inputText(input, 'path');
  if (!path) throw new Error('path is required');
  return path;
}

export function runGit(path: string, line: string, timeoutMs: number): Promise<CommandOutput> {
  return runLine(line, path, timeoutMs);
}
