// system_monitor through executeTool on the command host, with the real
// watcher and a manual clock for its re-enabling.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { watcherService } from '../views/panels/watcherService';
import { setSystemMonitor } from './arms/systemMonitor';
import { runTool } from './testing/toolHost';

const MINUTE = 60_000;
const STATUS = (state: string) => `Desktop Monitor: ${state}\nPrueft Git-Repos, laufende Prozesse und Log-Dateien alle 5 Minuten.`;

let host: CommandHost;
let clock: ManualClock;

beforeAll(async () => {
  host = await startCommandHost();
  setSystemMonitor(watcherService);
}, 60000);
afterAll(async () => {
  setSystemMonitor(null);
  await host?.stop();
});
beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  watcherService.setEnabled(true);
});
afterEach(() => {
  watcherService.setEnabled(true);
  setClock(null);
});

describe('system_monitor', () => {
  it.each([
    ['no action', {}, STATUS('AKTIV'), true],
    ['status', { action: 'status' }, STATUS('AKTIV'), true],
    ['enable', { action: 'enable' }, 'Desktop Monitor aktiviert. Warnt wieder bei Git-Problemen, Prozess-Absturzen und Log-Fehlern.', true],
    ['disable', { action: 'disable' }, 'Desktop Monitor deaktiviert. Keine Warnungen mehr bis er wieder aktiviert wird.', false],
    [
      'disable_until_morning',
      { action: 'disable_until_morning' },
      'Desktop Monitor deaktiviert bis morgen 08:00 Uhr. Danach automatische Reaktivierung.',
      false,
    ],
    ['disable_for', { action: 'disable_for', minutes: 15 }, 'Desktop Monitor fuer 15 Minuten deaktiviert. Danach automatische Reaktivierung.', false],
    ['disable_for without minutes', { action: 'disable_for' }, 'Desktop Monitor fuer 60 Minuten deaktiviert. Danach automatische Reaktivierung.', false],
  ])('%s', async (_, input: Record<string, unknown>, output, enabled) => {
    if (input.action === 'enable') watcherService.setEnabled(false);
    expect(await runTool('system_monitor', input)).toMatchObject({ output, isError: false });
    expect(watcherService.isEnabled()).toBe(enabled);
  });

  it('the status tells a switched-off monitor', async () => {
    watcherService.setEnabled(false);
    expect((await runTool('system_monitor', { action: 'status' })).output).toBe(STATUS('DEAKTIVIERT'));
  });

  it.each([
    [{ action: 'disable_for' }, 60],
    [{ action: 'disable_for', minutes: '5' }, 5],
  ])('%j switches the monitor on again after %i minutes', async (input, minutes) => {
    await runTool('system_monitor', input);
    clock.advance(minutes * MINUTE - 1);
    expect(watcherService.isEnabled()).toBe(false);
    clock.advance(1);
    expect(watcherService.isEnabled()).toBe(true);
  });

  it('disable_until_morning switches it on again by the next morning', async () => {
    await runTool('system_monitor', { action: 'disable_until_morning' });
    clock.advance(MINUTE);
    expect(watcherService.isEnabled()).toBe(false);
    clock.advance(24 * 60 * MINUTE);
    expect(watcherService.isEnabled()).toBe(true);
  });

  it('an unknown action fails with its text and changes nothing', async () => {
    expect(await runTool('system_monitor', { action: 'reboot' })).toMatchObject({
      output: 'Fehler: Unbekannte system_monitor Aktion: reboot',
      isError: true,
    });
    expect(watcherService.isEnabled()).toBe(true);
  });
});
