// Works out what kind of application a project folder holds, from the names
// in the folder and a few file contents. The first rule that applies decides.
import { invoke } from '../../platform';
import { inProject, readTextOrEmpty, runCommandLine } from './commandHelpers';
import { listFolderLine } from './platformCommands';

export const APP_TYPES = [
  'python_cli',
  'python_gui',
  'react_frontend',
  'node_cli',
  'web_app',
  'rest_api',
  'exe_service',
  'unknown',
] as const;

export type AppType = (typeof APP_TYPES)[number];

const LISTING_FALLBACK_TIMEOUT_MS = 5_000;

/** The folder's entry names, lower-cased; the shell's listing when the back end's fails. */
async function lowerCaseNames(projectPath: string): Promise<string[]> {
  try {
    const entries = await invoke('read_directory', { path: projectPath });
    return entries.map((e) => e.name.toLowerCase());
  } catch {
    const listed = await runCommandLine(listFolderLine(projectPath), null, LISTING_FALLBACK_TIMEOUT_MS);
    return listed.stdout
      .toLowerCase()
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '');
  }
}

const containsAny = (text: string, needles: readonly string[]): boolean => needles.some((n) => text.includes(n));
const quoted = (words: readonly string[]): string[] => words.map((w) => `"${w}"`);

/** The project's `AppType`. Never fails: what cannot be read counts as empty. */
export async function detectAppType(projectPath: string): Promise<AppType> {
  // Substring tests on all names at once: "bot.py" also finds "mybot.py".
  const names = (await lowerCaseNames(projectPath)).join('\n');
  const has = (...parts: string[]): boolean => containsAny(names, parts);
  const read = (name: string): Promise<string> => readTextOrEmpty(inProject(projectPath, name));

  if (has('telegram_bot.py', 'bot.py')) return 'python_cli';
  const mainPy = await read('main.py');
  if (containsAny(mainPy, ['telegram', 'TeleBot', 'Updater'])) return 'python_cli';
  if (has('main.py', 'app.py', 'gui.py') && containsAny(mainPy, ['customtkinter', 'tkinter', 'PyQt', 'wx.']))
    return 'python_gui';
  if (has('package.json')) {
    const pkg = await read('package.json');
    if (containsAny(pkg, quoted(['react', 'vue', 'svelte']))) return 'react_frontend';
    if (containsAny(pkg, quoted(['express', 'fastify']))) return 'node_cli';
  }
  if (has('manage.py', 'wsgi.py', 'asgi.py')) return 'web_app';
  if (has('main.py', 'app.py')) {
    const both = `${mainPy}\n${await read('app.py')}`;
    if (containsAny(both, ['FastAPI', 'flask', 'django'])) return 'rest_api';
  }
  if (has('requirements.txt')) {
    const reqs = await read('requirements.txt');
    return containsAny(reqs, ['tkinter', 'customtkinter', 'PyQt']) ? 'python_gui' : 'python_cli';
  }
  if (has('.exe', '.spec')) return 'exe_service';
  if (has('.py')) return 'python_cli';
  return 'unknown';
}
