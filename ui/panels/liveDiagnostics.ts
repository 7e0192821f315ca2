// Syntax checks of single files after the assistant writes them. Not built
// yet: no file counts as checkable, so the tool executor adds no check note.
import type { Diagnostic } from '../chat/activityStore';

export class LiveDiagnostics {
  /** Whether `checkFile` can check a file of this kind. */
  isCheckable(_path: string): boolean {
    return false;
  }

  /** The problems found in one file (paths below `projectRoot`). */
  async checkFile(_path: string, _projectRoot: string): Promise<Diagnostic[]> {
    return [];
  }
}

export const liveDiagnostics = new LiveDiagnostics();
