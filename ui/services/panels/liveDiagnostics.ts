// Syntax checks of single files right after an assistant wrote them, and the
// type check of whole TypeScript projects, as `Diagnostic` records. Which
// files can be checked is known at once; the checkers themselves (./liveChecks)
// are loaded the first time a check runs. No check ever throws.
import { debugLog } from '../logger';
import type { Diagnostic } from '../chat/activityStore';
import type { LiveChecks } from './liveChecks';

export type FileKind = 'typescript' | 'javascript' | 'python' | 'json';

const KINDS: ReadonlyArray<[FileKind, readonly string[]]> = [
  ['typescript', ['ts', 'tsx', 'mts', 'cts']],
  ['javascript', ['js', 'jsx', 'mjs', 'cjs']],
  ['python', ['py']],
  ['json', ['json']],
];

/** The kind of a file by the end of its path (any case), or null. */
export function fileKind(path: string): FileKind | null {
  const lower = path.toLowerCase();
  for (const [kind, extensions] of KINDS) {
    if (extensions.some((ext) => lower.endsWith(`.${ext}`))) return kind;
  }
  return null;
}

const CATEGORY = 'live-diagnostics';

export class LiveDiagnostics {
  private checks: Promise<LiveChecks> | null = null;

  private load(): Promise<LiveChecks> {
    if (!this.checks) {
      this.checks = import('./liveChecks').then((m) => new m.LiveChecks());
      this.checks.catch(() => {
        this.checks = null;
      });
    }
    return this.checks;
  }

  /** Whether `checkFile` can check a file of this kind. */
  isCheckable(path: string): boolean {
    return fileKind(path) !== null;
  }

  /** The problems found in one file; the checkers run in `projectRoot`. */
  async checkFile(path: string, projectRoot: string): Promise<Diagnostic[]> {
    try {
      const kind = fileKind(path);
      if (kind === null) return [];
      const checks = await this.load();
      switch (kind) {
        case 'python':
          return await checks.checkPython(path, projectRoot);
        case 'typescript':
          return await checks.checkEslint(path, projectRoot, false);
        case 'javascript':
          return await checks.checkEslint(path, projectRoot, true);
        case 'json':
          return await checks.checkJson(path);
      }
    } catch (err) {
      debugLog.warn(CATEGORY, `checkFile Fehler: ${err instanceof Error ? err.message : String(err)}`);
      return [];
    }
  }

  /** The TypeScript compiler's messages for the whole project; none without tsconfig.json. */
  checkProject(projectFolder: string): Promise<Diagnostic[]> {
    return this.quietly((c) => c.checkProject(projectFolder));
  }

  checkJson(path: string): Promise<Diagnostic[]> {
    return this.quietly((c) => c.checkJson(path));
  }

  checkPython(path: string, folder?: string | null): Promise<Diagnostic[]> {
    return this.quietly((c) => c.checkPython(path, folder));
  }

  /** ESLint of the project; with `nodeFallback`, node's check when ESLint gives no report. */
  checkEslint(path: string, folder?: string | null, nodeFallback = false): Promise<Diagnostic[]> {
    return this.quietly((c) => c.checkEslint(path, folder, nodeFallback));
  }

  checkNode(path: string, folder?: string | null): Promise<Diagnostic[]> {
    return this.quietly((c) => c.checkNode(path, folder));
  }

  /** One check; any failure gives no findings. */
  private async quietly(check: (c: LiveChecks) => Promise<Diagnostic[]>): Promise<Diagnostic[]> {
    try {
      return await check(await this.load());
    } catch {
      return [];
    }
  }
}

export const liveDiagnostics = new LiveDiagnostics();
