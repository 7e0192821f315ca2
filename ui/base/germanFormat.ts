// Dates, times and counts in German form, as the panels show them; dates and
// times in local time.

const pad = (n: number) => String(n).padStart(2, '0');

/** A date in German form, day.month.year, in local time ("1.12.2026"). */
export function germanDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()}.${d.getMonth() + 1}.${d.getFullYear()}`;
}

/** A time in German form, hours:minutes:seconds, in local time ("09:05:07"). */
export function germanTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/**
 * Date and time in German form, in local time, as the web view's locale data
 * writes them ("17.12.2026, 06:53:17").
 */
export function germanDateTime(ms: number): string {
  return new Date(ms).toLocaleString('de-DE');
}

/** A count with its noun: the singular for exactly one, else the plural ("1 Datei", "0 Dateien", "2 Dateien"). */
export function countOf(n: number, singular: string, plural: string): string {
  return `${n} ${n === 1 ? singular : plural}`;
}
