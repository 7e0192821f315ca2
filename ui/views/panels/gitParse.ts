// Reading git's text output for the git panel, and the panel's time texts.
// Pure functions: no calls, no store.
import { germanDate, germanTime } from '../../base/germanFormat';
import type { GitBranch, GitCommit, GitFileChange, GitFileStatus } from './gitStore';

export interface StashEntry {
  index: number;
  message: string;
}

const ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };
const utf8 = new TextEncoder();

/**
 * Undoes git's C-style quoting of a path ("a b.txt" in double quotes, octal
 * escapes for the bytes of non-ASCII characters). A path without the
 * surrounding quotes comes back unchanged.
 */
export function unquoteGitPath(text: string): string {
  if (text.length < 2 || !text.startsWith('"') || !text.endsWith('"')) return text;
  const bytes: number[] = [];
  const body = text.slice(1, -1);
  for (let i = 0; i < body.length; ) {
    if (body[i] !== '\\') {
      const ch = String.fromCodePoint(body.codePointAt(i)!);
      bytes.push(...utf8.encode(ch));
      i += ch.length;
      continue;
    }
    const next = body[i + 1] ?? '';
    const octal = /^[0-7]{3}/.exec(body.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8) & 0xff);
      i += 4;
    } else {
      bytes.push(ESCAPES[next] ?? next.charCodeAt(0));
      i += 2;
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/** The end of a quoted token starting at `start` (index after its closing quote), or -1. */
function quotedEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') return i + 1;
  }
  return -1;
}

/** The two sides of "old -> new", each possibly quoted; null when the text is not such a pair. */
function splitRename(text: string): [string, string] | null {
  const arrow = ' -> ';
  let at: number;
  if (text.startsWith('"')) {
    const end = quotedEnd(text, 0);
    if (end < 0 || text.slice(end, end + arrow.length) !== arrow) return null;
    at = end;
  } else {
    at = text.indexOf(arrow);
    if (at < 0) return null;
  }
  return [unquoteGitPath(text.slice(0, at)), unquoteGitPath(text.slice(at + arrow.length))];
}

const STATUS_BY_CODE: Record<string, GitFileStatus> = {
  M: 'modified',
  A: 'added',
  D: 'deleted',
  R: 'renamed',
  '??': 'untracked',
  UU: 'conflicted',
};

/**
 * The changes of `git status --porcelain=v1`, in git's order. The first
 * column's blank is part of the code, so the output is split into lines
 * without trimming it first. A rename or copy carries its new path as `path`.
 */
export function parseStatus(output: string): GitFileChange[] {
  const files: GitFileChange[] = [];
  for (const raw of output.split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (!line.trim()) continue;
    const code = line.slice(0, 2).trim();
    const staged = line[0] !== ' ' && line[0] !== '?';
    const status = STATUS_BY_CODE[code] ?? 'modified';
    const rest = line.slice(3);
    const pair = /[RC]/.test(line.slice(0, 2)) ? splitRename(rest) : null;
    if (pair) {
      files.push({ path: pair[1], status, staged, oldPath: pair[0] });
    } else {
      const path = rest.startsWith('"') ? unquoteGitPath(rest) : rest.trim();
      files.push({ path, status, staged });
    }
  }
  return files;
}

/** Lines of `git branch -a --format=%(refname:short)|%(HEAD)`. */
export function parseBranches(output: string): GitBranch[] {
  const branches: GitBranch[] = [];
  for (const line of output.split('\n')) {
    if (!line.trim()) continue;
    const bar = line.lastIndexOf('|');
    const name = (bar < 0 ? line : line.slice(0, bar)).trim();
    const mark = bar < 0 ? '' : line.slice(bar + 1).trim();
    branches.push({ name, isCurrent: mark === '*', isRemote: name.includes('origin/') || name.includes('remotes/') });
  }
  return branches;
}

/**
 * Lines of `git log --format=%H|%h|%s|%an|%ci`. A "|" in the subject stays
 * in the message: the hashes are read from the left, author and date from
 * the right.
 */
export function parseLog(output: string): GitCommit[] {
  const commits: GitCommit[] = [];
  for (const line of output.split('\n')) {
    if (!line.trim()) continue;
    const parts = line.split('|');
    if (parts.length < 5) {
      const [hash = '', shortHash = '', message = '', author = '', date = ''] = parts;
      commits.push({ hash, shortHash, message, author, date });
      continue;
    }
    commits.push({
      hash: parts[0],
      shortHash: parts[1],
      message: parts.slice(2, -2).join('|'),
      author: parts[parts.length - 2],
      date: parts[parts.length - 1],
    });
  }
  return commits;
}

/** Lines of `git stash list` that read "stash@{N}:" and a text; others are dropped. */
export function parseStashes(output: string): StashEntry[] {
  const entries: StashEntry[] = [];
  for (const line of output.split('\n')) {
    const m = /^stash@\{(\d+)\}:\s+(.+)$/.exec(line.replace(/\r$/, ''));
    if (m) entries.push({ index: Number(m[1]), message: m[2] });
  }
  return entries;
}

/** Milliseconds of git's committer date ("2026-12-01 10:00:00 +0100"), or NaN. */
export function parseGitDate(date: string): number {
  const m = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}) ([+-]\d{2})(\d{2})$/.exec(date.trim());
  if (m) return Date.parse(`${m[1]}T${m[2]}${m[3]}:${m[4]}`);
  return Date.parse(date);
}

/** The log's date text: "gerade eben", "vor 5h", "vor 3d" or the German date; an unreadable date unchanged. */
export function relativeDate(date: string, now: number): string {
  const at = parseGitDate(date);
  if (Number.isNaN(at)) return date;
  const hours = Math.floor((now - at) / 3_600_000);
  if (hours < 1) return 'gerade eben';
  if (hours < 24) return `vor ${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `vor ${days}d`;
  return germanDate(at);
}

/** The message of a stash made by the panel. */
export function stashMessage(now: number): string {
  return `Morvik Stash ${germanTime(now)}`;
}
