// The build list's meta line: start date, duration, file count and status.
import type { BuildProject } from '../../base/orchestratorTypes';
import { countOf } from '../../base/germanFormat';

export const STATUS_LABELS: Readonly<Record<BuildProject['status'], string>> = {
  running: 'Laeuft',
  success: 'Erfolgreich',
  error: 'Fehlgeschlagen',
  aborted: 'Abgebrochen',
};

const pad = (n: number) => String(n).padStart(2, '0');

/** "05.03.2026, 14:07", in local time. */
export function buildDate(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** "42s" under a minute, "3m 5s" under an hour, else "2h 5m". */
export function buildDuration(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

/** "{date} · {duration} · {n} Dateien · {label}"; a running build's duration runs to `now`. */
export function buildMeta(build: BuildProject, now: number): string {
  const end = build.completedAt ?? now;
  return [buildDate(build.startedAt), buildDuration(end - build.startedAt), countOf(build.createdFiles?.length ?? 0, 'Datei', 'Dateien'), STATUS_LABELS[build.status] ?? build.status].join(' · ');
}

/** The part of a path after the last "/". */
export function fileName(file: string): string {
  return file.slice(file.lastIndexOf('/') + 1);
}
