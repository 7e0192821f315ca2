// Finds the Python and Node.js programs the app tests run, and remembers
// them in the runtime cache (RUNTIME_CACHE_FILE), so that a later lookup
// costs one version call instead of probing every candidate again.
import { getClock, isoUtc } from '../../base/clock';
import { invoke } from '../../platform';
import { getSetting } from '../../platform/settings';
import { runCommandLine } from './commandHelpers';
import { pathSearchLine, pythonProbeLine, runtimeCandidates, runtimeCommandNames, versionLine } from './platformCommands';

/** One verified program path per runtime name, and `detected_at`, the time of the last save. */
export type RuntimeCache = Record<string, string>;

const CACHED_PROBE_TIMEOUT_MS = 3_000;
const CANDIDATE_PROBE_TIMEOUT_MS = 5_000;
const PATH_SEARCH_TIMEOUT_MS = 3_000;

/** Placeholders and bundled interpreters that are never taken as the runtime. */
const REFUSED_CANDIDATE_PARTS = ['WindowsApps', 'Anaconda'];

let held: RuntimeCache | null = null;

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Forgets the cache held in memory (the next lookup reads the file again). */
export function resetRuntimeCache(): void {
  held = null;
}

/**
 * The cache: the one held in memory, else the file's. A missing or broken
 * file gives an empty cache that is not held, so the next lookup reads the
 * file again.
 */
export async function loadRuntimeCache(): Promise<RuntimeCache> {
  if (held) return held;
  try {
    const parsed: unknown = JSON.parse(await invoke('read_file_content', { path: getSetting('RUNTIME_CACHE_FILE') }));
    if (isPlainObject(parsed)) {
      held = parsed as RuntimeCache;
      return held;
    }
  } catch {
    // missing or not JSON
  }
  return {};
}

/** Holds the cache, stamps it and writes it; a failed write is ignored. */
export async function saveRuntimeCache(cache: RuntimeCache): Promise<void> {
  held = cache;
  cache.detected_at = isoUtc(getClock().now());
  try {
    await invoke('write_file_content', { path: getSetting('RUNTIME_CACHE_FILE'), content: JSON.stringify(cache, null, 2) });
  } catch {
    // the cache only saves time; the next run probes again
  }
}

/** Runs one candidate; it is taken when it runs cleanly and prints something. */
async function probe(name: string, raw: string, versionOption: string): Promise<string | null> {
  const candidate = raw.replace(/\r/g, '').trim();
  if (candidate === '' || REFUSED_CANDIDATE_PARTS.some((part) => candidate.includes(part))) return null;
  const line = name === 'python' ? pythonProbeLine(candidate) : versionLine(candidate, versionOption);
  const result = await runCommandLine(line, null, CANDIDATE_PROBE_TIMEOUT_MS);
  return result.ok && result.stdout.trim() !== '' ? candidate : null;
}

/**
 * The path of a working program for the runtime `name`: the cached one while
 * it still answers, else the first candidate, else the first program of its
 * command names on the PATH that passes the probe. Null when none does.
 */
export async function findRuntime(name: string, candidates: readonly string[], versionOption = '--version'): Promise<string | null> {
  const cache = await loadRuntimeCache();
  const cached = cache[name];
  if (typeof cached === 'string') {
    // Only standard output counts as an answer: the shell reports a program
    // that is gone on standard error.
    const check = await runCommandLine(versionLine(cached, versionOption), null, CACHED_PROBE_TIMEOUT_MS);
    if (check.ok || check.stdout !== '') return cached;
  }
  if (Object.prototype.hasOwnProperty.call(cache, name)) delete cache[name];

  const accept = async (found: string): Promise<string> => {
    cache[name] = found;
    await saveRuntimeCache(cache);
    return found;
  };
  for (const candidate of candidates) {
    const found = await probe(name, candidate, versionOption);
    if (found !== null) return accept(found);
  }
  for (const command of runtimeCommandNames(name)) {
    const search = await runCommandLine(pathSearchLine(command), null, PATH_SEARCH_TIMEOUT_MS);
    if (!search.ok || search.stdout.trim() === '') continue;
    for (const line of search.stdout.split('\n')) {
      const found = await probe(name, line, versionOption);
      if (found !== null) return accept(found);
    }
  }
  return null;
}

/** The path of a working Python program, or the bare name "python". */
export async function getPython(): Promise<string> {
  return (await findRuntime('python', runtimeCandidates.python)) ?? 'python';
}

/** The path of a working Node.js program, or the bare name "node". */
export async function getNode(): Promise<string> {
  return (await findRuntime('node', runtimeCandidates.node)) ?? 'node';
}

/** The runtimes found with a path; one that is only the bare name is left out. */
export async function detectRuntimes(): Promise<Record<string, string>> {
  const python = await getPython();
  const node = await getNode();
  const found: Record<string, string> = {};
  if (python !== 'python') found.python = python;
  if (node !== 'node') found.node = node;
  return found;
}
