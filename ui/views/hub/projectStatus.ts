// The git state of a channel's project: branch, changed files and the last
// commits, read through the project folder's command runner.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getClock } from '../../base/clock';
import { gitLines } from '../../platform/lines/git';
import { RECENT_COMMITS_LINE } from '../../platform/lines/hubViews';
import { runInFolder } from '../../services/panels/projectFolder';

export const STATUS_REFRESH_MS = 60_000;
export const GIT_TIMEOUT_MS = 5_000;

export interface RecentCommit {
  hash: string;
  message: string;
  age: string;
}

export interface ProjectStatus {
  branch: string | null;
  uncommittedCount: number;
  lastCommits: RecentCommit[];
}

export const EMPTY_STATUS: ProjectStatus = { branch: null, uncommittedCount: 0, lastCommits: [] };

function nonEmptyLines(text: string): string[] {
  return text.split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l.trim() !== '');
}

/** Branch and number of changed files from `git status --porcelain=v1 -b`. */
export function parseStatus(output: string): { branch: string; uncommittedCount: number } {
  const lines = nonEmptyLines(output);
  const first = lines[0] ?? '';
  const branch = first.startsWith('## ') ? first.slice(3).split('...')[0] : 'unknown';
  return { branch, uncommittedCount: Math.max(lines.length - 1, 0) };
}

/** The commits of RECENT_COMMITS_LINE's output; quotes around a line are dropped. */
export function parseCommits(output: string): RecentCommit[] {
  return nonEmptyLines(output).map((line) => {
    const bare = line.replace(/^"/, '').replace(/"$/, '');
    const [hash = '', ...rest] = bare.split('|');
    // A subject may hold "|" itself: the age is the last part, the subject all between.
    const age = rest.length >= 2 ? (rest.pop() as string) : '';
    return { hash, message: rest.join('|'), age };
  });
}

async function readStatus(folder: string): Promise<ProjectStatus> {
  const [status, log] = await Promise.all([
    runInFolder(folder, gitLines.status(), { timeoutMs: GIT_TIMEOUT_MS }).catch(() => null),
    runInFolder(folder, RECENT_COMMITS_LINE, { timeoutMs: GIT_TIMEOUT_MS }).catch(() => null),
  ]);
  const next: ProjectStatus = { ...EMPTY_STATUS, lastCommits: [] };
  if (status && status.exit_code === 0) Object.assign(next, parseStatus(status.stdout));
  if (log && log.exit_code === 0) next.lastCommits = parseCommits(log.stdout);
  return next;
}

/** Reads the folder's git state now, on every folder change and every minute until unmounted. */
export function useProjectStatus(folder: string | null): {
  status: ProjectStatus | null;
  loading: boolean;
  refresh: () => Promise<void>;
} {
  const [status, setStatus] = useState<ProjectStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    if (!folder) return;
    setLoading(true);
    const next = await readStatus(folder);
    if (!mounted.current) return;
    setStatus(next);
    setLoading(false);
  }, [folder]);

  useEffect(() => {
    mounted.current = true;
    if (!folder) return undefined;
    void refresh();
    const clock = getClock();
    const timer = clock.setInterval(() => void refresh(), STATUS_REFRESH_MS);
    return () => {
      mounted.current = false;
      clock.clearInterval(timer);
    };
  }, [folder, refresh]);

  return { status, loading, refresh };
}
