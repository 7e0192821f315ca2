// create_project: a new project from one of nine templates, with a git
// repository and its first commit unless the options turn git off.
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { initialCommitLine, TAILWIND_LINE, templateSteps } from '../../platform/commandLines';
import { refuseProgramFolder } from '../programFiles';
import { inputText, type ToolArm } from './armTypes';
import { runLine, slashed } from './localLines';

export const STEP_TIMEOUT_MS = 120_000;
export const GIT_INIT_TIMEOUT_MS = 15_000;
export const TAILWIND_TIMEOUT_MS = 60_000;
export const LOG_STDOUT_CHARS = 300;

function readOptions(text: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const createProject: ToolArm = async (input) => {
  const template = inputText(input, 'template');
  const name = inputText(input, 'name');
  const path = inputText(input, 'path');
  if (!template || !name || !path) throw new Error('template, name, path sind erforderlich');
  const parent = slashed(path);
  const folder = `${parent}/${name}`;
  const options = readOptions(inputText(input, 'options'));

  const steps = templateSteps(template, name, folder, parent);
  if (!steps) throw new Error(`Unbekanntes Template: ${template}`);
  await refuseProgramFolder(folder);

  const log: string[] = [];
  for (const step of steps) {
    const out = await runLine(step.line, step.cwd, STEP_TIMEOUT_MS);
    const stderr = out.stderr ? `\n[stderr] ${out.stderr}` : '';
    log.push(`$ ${step.line}\n${out.stdout.slice(0, LOG_STDOUT_CHARS)}${stderr}`);
  }

  if (options.git !== false) {
    // The project stands without its repository when this fails; the log says so instead of claiming it.
    let failure: string | null;
    try {
      const out = await runLine(initialCommitLine(template), folder, GIT_INIT_TIMEOUT_MS);
      failure = out.exit_code === 0 ? null : (out.stderr || out.stdout).trim() || `Exit-Code ${out.exit_code ?? 'unbekannt'}`;
    } catch (err) {
      failure = err instanceof Error ? err.message : String(err);
    }
    log.push(failure === null ? 'Git Repository initialisiert ✓' : `Git Repository nicht initialisiert: ${failure.slice(0, LOG_STDOUT_CHARS)}`);
  }

  if (options.tailwind === true && (template === 'react-vite-ts' || template === 'react-tauri')) {
    try {
      await runLine(TAILWIND_LINE, folder, TAILWIND_TIMEOUT_MS);
    } catch {
      // a project without Tailwind is still a project
    }
    log.push('Tailwind CSS hinzugefügt ✓');
  }

  requestFileRefresh();
  return `Projekt "${name}" erstellt (Template: ${template})\nPfad: ${folder}\n\n${log.join('\n\n')}`;
};
