// Tells the user when user data could not be saved: once per kind of data and
// cause, as an error notification naming what was not saved and why, and once
// more when a later save of that kind succeeds. The stores keep their content
// in memory and save it again at the next change; this only words it.
import { useNotificationStore } from './notifications';

export type SaveKind =
  | 'chat'
  | 'workspace'
  | 'memory'
  | 'lessons'
  | 'settings'
  | 'providers'
  | 'knowledge'
  | 'builds'
  | 'scheduler'
  | 'vault'
  | 'audit';

const LABELS: Record<SaveKind, string> = {
  chat: 'Chat',
  workspace: 'Workspace',
  memory: 'Gedaechtnis',
  lessons: 'Lehren',
  settings: 'Einstellungen',
  providers: 'KI-Provider-Einstellungen',
  knowledge: 'Projektwissen',
  builds: 'Build-Liste',
  scheduler: 'Geplante Aufgaben',
  vault: 'Tresor',
  audit: 'Audit-Protokoll',
};

/** Long enough to read what was lost and why. */
export const SAVE_FAILURE_NOTICE_MS = 15_000;

const NO_SPACE = [28, 122];
const NO_RIGHTS = [1, 13, 30];

/** Why a save failed, in the program's words: the two common causes in German, else the system's text. */
export function saveFailureCause(err: unknown): string {
  const text = err instanceof Error ? err.message : err === undefined || err === null ? '' : String(err);
  const code = /\(os error (\d+)\)/.exec(text);
  const errno = code ? Number(code[1]) : null;
  if ((errno !== null && NO_SPACE.includes(errno)) || /\bENOSPC\b|No space left/i.test(text)) return 'Kein Speicherplatz mehr';
  if ((errno !== null && NO_RIGHTS.includes(errno)) || /\b(EACCES|EPERM|EROFS)\b|Permission denied|Read-only file system/i.test(text))
    return 'Keine Schreibrechte';
  return text.trim() === '' ? 'Unbekannter Fehler' : text;
}

/** The causes told per kind since its last successful save. */
const told = new Map<SaveKind, Set<string>>();

const KEPT_IN_MEMORY = 'Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.';

/**
 * Tells that a save of this kind failed, once per cause until a save of the
 * kind succeeds. `what` names the data more closely (a chat's workspace);
 * `meanwhile` replaces the sentence on what happens to the content.
 */
export function reportSaveFailure(kind: SaveKind, err: unknown, what?: string, meanwhile = KEPT_IN_MEMORY): void {
  const cause = saveFailureCause(err);
  const causes = told.get(kind) ?? new Set<string>();
  told.set(kind, causes);
  if (causes.has(cause)) return;
  causes.add(cause);
  useNotificationStore.getState().addNotification({
    type: 'error',
    title: `${what ?? LABELS[kind]} nicht gespeichert`,
    message: `${cause}. ${meanwhile}`,
    duration: SAVE_FAILURE_NOTICE_MS,
  });
}

/** Notes a successful save of this kind; the first after told failures is told too. */
export function reportSaveSuccess(kind: SaveKind): void {
  if (!told.get(kind)?.size) return;
  told.delete(kind);
  useNotificationStore.getState().addNotification({
    type: 'success',
    title: `${LABELS[kind]} wieder gespeichert`,
    message: 'Die Aenderungen sind jetzt gespeichert.',
  });
}

/** Forgets what was told (tests). */
export function resetSaveFailureReports(): void {
  told.clear();
}
