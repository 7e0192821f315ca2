// package_manage: runs the project's package manager (npm, pip, cargo or
// composer, detected from the project's files when "auto").
import { invoke } from '../../platform';
import { packageLine, type PackageManager } from '../../platform/commandLines';
import { truncateToolOutput } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { exitText, runLine, slashed } from './localLines';

export const PACKAGE_TIMEOUT_MS = 120_000;
const MANAGERS: readonly string[] = ['npm', 'pip', 'cargo', 'composer'];

/** The manager by the files of the root; a folder that cannot be listed counts as empty. */
export async function detectManager(root: string): Promise<PackageManager> {
  let names: Set<string>;
  try {
    names = new Set((await invoke('read_directory', { path: root })).map((e) => e.name));
  } catch {
    names = new Set();
  }
  if (names.has('Cargo.toml')) return 'cargo';
  if (names.has('composer.json')) return 'composer';
  if (names.has('requirements.txt') || names.has('setup.py') || names.has('pyproject.toml')) return 'pip';
  return 'npm';
}

export const packageManage: ToolArm = async (input) => {
  const root = slashed(inputText(input, 'path'));
  const action = inputText(input, 'action');
  if (!root || !action) throw new Error('path and action are required');
  const packages = inputText(input, 'packages').split(/\s+/).filter(Boolean);
  const wanted = inputText(input, 'manager') || 'auto';
  let manager: PackageManager;
  if (wanted === 'auto') manager = await detectManager(root);
  else if (MANAGERS.includes(wanted)) manager = wanted as PackageManager;
  else throw new Error(`Unbekannter Paketmanager: ${wanted}`);

  const command = packageLine(manager, action, packages, inputText(input, 'dev') === 'true');
  const out = await runLine(command, root, PACKAGE_TIMEOUT_MS);
  const text = (out.stderr ? `${out.stdout}\n[stderr] ${out.stderr}` : out.stdout).trim();
  return `[${manager}] ${command}\n\n${truncateToolOutput(text)}\n[exit: ${exitText(out)}]`;
};
