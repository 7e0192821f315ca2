// The desktop automation tools: screenshots, the elements of a window, input
// into them, and the automatic logon. Each makes one command call on this
// machine, whatever the active project, and turns its answer into text.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import type { WindowElement } from '../../platform/commands';
import { getSetting, loadSettings } from '../../platform/settings';
import { refuseProgramFiles } from '../programFiles';
import { inputText, type ToolArm } from './armTypes';

/** The default file of a screenshot: `screenshot_{ms}.png` in TEST_SCREENSHOTS_DIR. */
export async function defaultScreenshotFile(ms: number): Promise<string> {
  await loadSettings();
  return `${getSetting('TEST_SCREENSHOTS_DIR')}/screenshot_${ms}.png`;
}

export const desktopScreenshot: ToolArm = async (input) => {
  const title = inputText(input, 'window_title');
  const file = inputText(input, 'output_path') || (await defaultScreenshotFile(getClock().now()));
  await refuseProgramFiles([file]);
  const shot = await invoke('take_desktop_screenshot', { outputPath: file, windowTitle: title || null });
  return `Screenshot gespeichert: ${shot.path}\n\nFuer Vision-Analyse: Lese die Datei mit read_file("${shot.path}") - ich sehe Bilder!`;
};

/** One element: type, name, state, then its bounds as "x,y widthxheight". */
export function elementLine(e: WindowElement): string {
  return `[${e.element_type}] "${e.name}" ${e.is_enabled ? '(aktiv)' : '(inaktiv)'} @ ${e.x},${e.y} ${e.width}x${e.height}`;
}

export const uiDetectElements: ToolArm = async (input) => {
  const title = inputText(input, 'window_title');
  if (!title) throw new Error('window_title is required');
  const type = inputText(input, 'element_type');
  const elements = await invoke('detect_window_elements', { windowTitle: title, elementTypeFilter: type || null });
  if (elements.length === 0) return `Keine UI-Elemente in Fenster "${title}" gefunden. Fenster offen?`;
  return [`${elements.length} UI-Elemente in "${title}":`, ...elements.map(elementLine)].join('\n');
};

export const uiInteract: ToolArm = async (input) => {
  const title = inputText(input, 'window_title');
  if (!title) throw new Error('window_title is required');
  const name = inputText(input, 'element_name');
  const text = inputText(input, 'input_text');
  const result = await invoke('ui_interact_window', {
    windowTitle: title,
    action: inputText(input, 'action') || 'click',
    // The command requires an element; without one its refusal is the answer.
    elementName: (name || null) as string,
    inputText: text || null,
  });
  return result.success ? `OK: ${result.message}` : `Fehlgeschlagen: ${result.message}`;
};

export const setAutoLogin: ToolArm = async (input) => {
  const username = inputText(input, 'username');
  const password = inputText(input, 'password');
  if (!username || !password) throw new Error('username und password sind erforderlich');
  const domain = inputText(input, 'domain');
  await invoke('set_auto_login', { username, password, domain: domain || null });
  return (
    `✅ Auto-Login gesetzt für "${username}". Nach dem Neustart automatisch eingeloggt.\n` +
    '⚠️ Passwort ist in Registry gespeichert — clear_auto_login nach dem Login aufrufen!'
  );
};

export const clearAutoLogin: ToolArm = async () => {
  await invoke('clear_auto_login');
  return '✅ Auto-Login deaktiviert. Passwort aus Registry entfernt.';
};

export const DESKTOP_AUTOMATION_ARMS: Record<string, ToolArm> = {
  desktop_screenshot: desktopScreenshot,
  ui_detect_elements: uiDetectElements,
  ui_interact: uiInteract,
  set_auto_login: setAutoLogin,
  clear_auto_login: clearAutoLogin,
};
