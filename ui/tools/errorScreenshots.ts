// Screenshots of every monitor when a tool fails, best effort: saved in the
// folder TOOL_ERRORS_DIR and named in a note appended to the failure text.
import { debugLog } from '../services/logger';
import { getClock, isoUtc } from '../base/clock';
import { invoke } from '../platform';
import { errorScreenshotLine } from '../platform/lines/errorScreenshots';
import { getSetting, loadSettings } from '../platform/settings';
import type { CommandOutput } from './types';

export const SCREENSHOT_TIMEOUT_MS = 8000;

/** UTC time as 2026-03-10T14-05-09. */
export function screenshotStamp(ms: number): string {
  return isoUtc(ms).replace(/[:.]/g, '-').slice(0, 19);
}

/** The folder of the error screenshots (setting TOOL_ERRORS_DIR), with "/" separators. */
export async function toolErrorsDir(): Promise<string> {
  await loadSettings();
  return getSetting('TOOL_ERRORS_DIR');
}

/** The note for the saved paths: empty for none. */
export function screenshotNote(paths: string[]): string {
  if (paths.length === 0) return '';
  const n = paths.length;
  return `\n\nScreenshots (${n} Monitor${n > 1 ? 'e' : ''}):\n${paths.map((p) => `  ${p}`).join('\n')}`;
}

/** Takes the screenshots and answers the note; never fails (an empty note instead). */
export async function takeErrorScreenshots(toolName: string): Promise<string> {
  try {
    const folder = await toolErrorsDir();
    if (folder.startsWith('~')) return ''; // the home folder is unknown
    const out = await invoke('execute_command', {
      command: errorScreenshotLine(folder, screenshotStamp(getClock().now())),
      cwd: null,
      timeoutMs: SCREENSHOT_TIMEOUT_MS,
    });
    const printed = (out.stdout ?? '').trim();
    if (out.exit_code !== 0 || !printed) return '';
    const paths = printed
      .split(',')
      .map((p) => p.trim())
      .filter((p) => p !== '');
    if (paths.length === 0) return '';
    debugLog.info('tool-error', `Screenshot bei Fehler (${toolName}): ${paths.length} Monitor(e) aufgenommen`);
    return screenshotNote(paths);
  } catch {
    return '';
  }
}
