// system_monitor: switches the background watcher ("Desktop Monitor") and its
// alerts on and off, for a time or until the morning, or tells its state.
// The watcher lives in a higher layer; the composition root hands it in.
import { inputText, type ToolArm } from './armTypes';
import { numberInput } from './localLines';

/** What the arm needs of the watcher. */
export interface SystemMonitor {
  isEnabled(): boolean;
  setEnabled(flag: boolean): void;
  disableUntilMorning(): void;
  disableFor(minutes: number): void;
}

let monitor: SystemMonitor | null = null;

/** Hands the watcher to the arm (null: none). */
export function setSystemMonitor(m: SystemMonitor | null): void {
  monitor = m;
}

export const DEFAULT_DISABLE_MINUTES = 60;

export const systemMonitor: ToolArm = async (input) => {
  const action = inputText(input, 'action') || 'status';
  const m = monitor;
  if (!m) throw new Error('Desktop Monitor ist nicht verfuegbar');
  switch (action) {
    case 'status':
      return `Desktop Monitor: ${m.isEnabled() ? 'AKTIV' : 'DEAKTIVIERT'}\nPrueft Git-Repos, laufende Prozesse und Log-Dateien alle 5 Minuten.`;
    case 'enable':
      m.setEnabled(true);
      return 'Desktop Monitor aktiviert. Warnt wieder bei Git-Problemen, Prozess-Absturzen und Log-Fehlern.';
    case 'disable':
      m.setEnabled(false);
      return 'Desktop Monitor deaktiviert. Keine Warnungen mehr bis er wieder aktiviert wird.';
    case 'disable_until_morning':
      m.disableUntilMorning();
      return 'Desktop Monitor deaktiviert bis morgen 08:00 Uhr. Danach automatische Reaktivierung.';
    case 'disable_for': {
      const minutes = numberInput(input, 'minutes', DEFAULT_DISABLE_MINUTES);
      m.disableFor(minutes);
      return `Desktop Monitor fuer ${minutes} Minuten deaktiviert. Danach automatische Reaktivierung.`;
    }
    default:
      throw new Error(`Unbekannte system_monitor Aktion: ${action}`);
  }
};
