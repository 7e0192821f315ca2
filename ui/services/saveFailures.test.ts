// A failed save of user data is told once per kind and cause, in German,
// naming what was not saved and why; the first success after it is told once.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useNotificationStore } from './notifications';
import { reportSaveFailure, reportSaveSuccess, resetSaveFailureReports, saveFailureCause } from './saveFailures';

const notes = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message]);

beforeEach(() => {
  resetSaveFailureReports();
  useNotificationStore.setState({ notifications: [] });
});
afterEach(() => resetSaveFailureReports());

describe('saveFailureCause', () => {
  it.each([
    ['No space left on device (os error 28)', 'Kein Speicherplatz mehr'],
    [new Error('No space left on device (os error 28)'), 'Kein Speicherplatz mehr'],
    ['Disk quota exceeded (os error 122)', 'Kein Speicherplatz mehr'],
    ['Permission denied (os error 13)', 'Keine Schreibrechte'],
    ['Operation not permitted (os error 1)', 'Keine Schreibrechte'],
    ['Read-only file system (os error 30)', 'Keine Schreibrechte'],
    ['Is a directory (os error 21)', 'Is a directory (os error 21)'],
    // the back end's own German wording of the same errors
    ['Kein Speicherplatz mehr (os error 28)', 'Kein Speicherplatz mehr'],
    ['Keine Schreibrechte (os error 13)', 'Keine Schreibrechte'],
    ['Systemfehler: Is a directory (os error 21)', 'Systemfehler: Is a directory (os error 21)'],
    ['Datei existiert nicht: /x', 'Datei existiert nicht: /x'],
    [undefined, 'Unbekannter Fehler'],
  ])('%s -> %s', (err, cause) => {
    expect(saveFailureCause(err)).toBe(cause);
  });
});

describe('reportSaveFailure', () => {
  it('tells each kind and cause once, and the success after it once', () => {
    reportSaveFailure('chat', 'No space left on device (os error 28)', 'Chat "Allgemein"');
    reportSaveFailure('chat', 'No space left on device (os error 28)', 'Chat "Web"');
    reportSaveFailure('memory', 'No space left on device (os error 28)');
    reportSaveFailure('chat', 'Permission denied (os error 13)');
    expect(notes()).toEqual([
      ['error', 'Chat "Allgemein" nicht gespeichert', 'Kein Speicherplatz mehr. Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.'],
      ['error', 'Gedaechtnis nicht gespeichert', 'Kein Speicherplatz mehr. Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.'],
      ['error', 'Chat nicht gespeichert', 'Keine Schreibrechte. Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.'],
    ]);
    useNotificationStore.setState({ notifications: [] });
    reportSaveSuccess('chat');
    reportSaveSuccess('chat');
    reportSaveSuccess('workspace');
    expect(notes()).toEqual([['success', 'Chat wieder gespeichert', 'Die Aenderungen sind jetzt gespeichert.']]);
    // a new failure after the recovery is told again
    reportSaveFailure('chat', 'No space left on device (os error 28)');
    expect(notes()).toHaveLength(2);
  });
});
