// Texts of the "Loops" tab: the interval of a local task, its last run, and
// the number typed into the interval field.

/** Days from 1,440 minutes on, hours from 60 on, both rounded; else minutes. */
export function loopIntervalText(minutes: number): string {
  if (minutes >= 1440) return `${Math.round(minutes / 1440)} Tag(e)`;
  if (minutes >= 60) return `${Math.round(minutes / 60)} Stunde(n)`;
  return `${minutes} Min`;
}

/** Two-digit day, month, hour and minute in the Austrian German form; "-" when there is none. */
export function lastRunText(at: string | null | undefined): string {
  if (!at) return '-';
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? '-' : d.toLocaleString('de-AT', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

/** The interval field's value: a whole number above 0, anything else 1. */
export function intervalValue(typed: string): number {
  const n = Number(typed);
  return typed.trim() !== '' && Number.isInteger(n) && n > 0 ? n : 1;
}
