// The audit tab's texts and colours.
import { countOf } from '../../base/germanFormat';
import type { AuditVerifyResult } from '../../services/audit';

export const AUDIT_RED = '#e06c56';
export const AUDIT_YELLOW = '#d1a640';
export const AUDIT_GREEN = '#6a8f5f';

export const AUDIT_EMPTY_TEXT =
  'Noch keine protokollierten Aktionen. Jede KI-Tool-Ausfuehrung wird hier lueckenlos und manipulationssicher (Hash-Kette) aufgezeichnet.';

/** The status line of a chain check. */
export function auditStatusText(result: AuditVerifyResult): string {
  if (result.ok) return `✓ Kette intakt (${countOf(result.total, 'Eintrag', 'Eintraege')}, unveraendert)`;
  if (result.error !== undefined) return `⚠ Audit-Datei nicht lesbar: ${result.error}`;
  return `⚠ Manipulation erkannt bei Eintrag #${result.brokenAt ?? 0} von ${result.total}`;
}

export function auditStatusColor(text: string): string {
  return text.startsWith('⚠') ? AUDIT_RED : AUDIT_GREEN;
}

// The records hold "green", "yellow" and "red"; the German names are coloured too.
export function levelColor(level: string): string {
  if (level === 'ROT' || level === 'red') return AUDIT_RED;
  if (level === 'GELB' || level === 'yellow') return AUDIT_YELLOW;
  return AUDIT_GREEN;
}

export function statusColor(status: string): string {
  if (status === 'ok') return AUDIT_GREEN;
  if (status === 'blocked') return AUDIT_YELLOW;
  return AUDIT_RED;
}

/** The time of day of an ISO time (its characters 12 to 19). */
export function timeOfDay(ts: string): string {
  return String(ts ?? '').slice(11, 19);
}
