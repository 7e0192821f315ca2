// env_secret: per-workspace secrets in the vault folder, one JSON file per
// workspace. Values are stored only in protected form and opened only when
// used; a vault that cannot be read or parsed is never written over.
import { invoke } from '../../platform';
import { inFolder, quoteSh } from '../../platform/commandLines';
import { ownFileLine, ownFolderLine, removeEnvFileLine, removeOldFilesLine, withEnvFileLine } from '../../platform/lines/vault';
import { isProtected, openSecret, sealSecret } from '../../platform/secrets';
import { getSetting } from '../../platform/settings';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { reportSaveFailure, reportSaveSuccess } from '../../services/saveFailures';
import { refuseProgramFiles } from '../programFiles';
import { truncateToolOutput } from '../toolGuards';
import type { CommandOutput } from '../types';
import { inputText, type ToolArm } from './armTypes';
import { slashed } from './localLines';

export const INJECT_TIMEOUT_MS = 60_000;
/** Env files of inject older than this were left by a crash and are removed. */
export const STALE_INJECT_MINUTES = 2;
/** The private folder below the vault folder that holds inject's env files for a moment. */
export const INJECT_FOLDER = 'inject';

const MISSING_FILE = 'Datei existiert nicht';
const SECRET_NAME = /^[A-Z_][A-Z0-9_]*$/;

type Entries = Array<[string, string]>;

const vaultDir = (): string => slashed(getSetting('VAULT_DIR')).replace(/\/+$/, '');

function workspaceName(input: Record<string, unknown>): string {
  const given = inputText(input, 'workspace');
  const name = given !== '' ? given : useWorkspaceStore.getState().activeWorkspace?.name || 'default';
  if (name.trim() === '' || name.includes('/') || name.includes('\\') || name.includes('..')) {
    throw new Error(`Ungueltiger Workspace-Name: ${name}`);
  }
  return name;
}

/**
 * Variables that change how a command line runs rather than what it works
 * on: where programs are found, how the shell splits words and what it reads
 * first, what the dynamic loader loads.
 */
const RUN_CHANGING_NAMES = new Set([
  'PATH',
  'IFS',
  'HOME',
  'SHELL',
  'ENV',
  'BASH_ENV',
  'CDPATH',
  'PS4',
  'SHELLOPTS',
  'BASHOPTS',
  'GLOBIGNORE',
  'POSIXLY_CORRECT',
  'PWD',
  'OLDPWD',
]);
const RUN_CHANGING_PREFIXES = ['LD_', 'BASH_FUNC_'];

function changesHowCommandsRun(name: string): boolean {
  return RUN_CHANGING_NAMES.has(name) || RUN_CHANGING_PREFIXES.some((p) => name.startsWith(p));
}

/** A name as the shell and an env file can take it; refused otherwise. */
function checkName(name: string): string {
  if (!SECRET_NAME.test(name)) throw new Error(`Ungueltiger Secret-Name: ${name}`);
  return name;
}

/** A name that may be set in the environment of an injected command. */
function checkInjectable(name: string): string {
  checkName(name);
  if (changesHowCommandsRun(name)) throw new Error(`Secret-Name nicht erlaubt: ${name} (veraendert, wie der Befehl laeuft)`);
  return name;
}

function keyName(input: Record<string, unknown>): string {
  const key = inputText(input, 'key');
  if (!key) throw new Error('key erforderlich');
  return checkName(key.toUpperCase());
}

const damaged = (file: string): Error => new Error(`Vault ${file} ist beschaedigt oder nicht lesbar`);

/** The stored entries in the file's order; a missing file is an empty vault. */
async function loadVault(file: string): Promise<Entries> {
  let text: string;
  try {
    text = await invoke('read_file_content', { path: file });
  } catch (err) {
    if (String(err instanceof Error ? err.message : err).startsWith(MISSING_FILE)) return [];
    throw damaged(file);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw damaged(file);
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) throw damaged(file);
  const entries = Object.entries(parsed as Record<string, unknown>);
  if (entries.some(([, v]) => typeof v !== 'string')) throw damaged(file);
  return entries as Entries;
}

async function runChecked(command: string): Promise<CommandOutput> {
  const out = await invoke('execute_command', { command, cwd: null, timeoutMs: INJECT_TIMEOUT_MS });
  if (out.exit_code !== 0) throw new Error(out.stderr.trim() || `Befehl fehlgeschlagen: ${command}`);
  return out;
}

/** Writes a file that only the user may read: made 0600 first, then written whole. */
async function writePrivateFile(file: string, content: string): Promise<void> {
  await runChecked(ownFileLine(file));
  await invoke('write_file_content', { path: file, content });
}

/**
 * Saves the vault. Plain values are sealed, protected ones are written back
 * byte for byte (also those this run cannot open). Sealing comes first, so a
 * value that cannot be protected writes nothing.
 */
async function saveVault(dir: string, file: string, entries: Entries): Promise<void> {
  const stored: Record<string, string> = {};
  for (const [name, value] of entries) stored[name] = isProtected(value) ? value : await sealSecret(value);
  try {
    await runChecked(ownFolderLine(dir));
    await writePrivateFile(file, JSON.stringify(stored, null, 2));
  } catch (err) {
    reportSaveFailure('vault', err, `Tresor ${file}`, 'Die vorige Datei bleibt unveraendert; das Secret ist nicht gespeichert.');
    throw err;
  }
  reportSaveSuccess('vault');
}

async function openValue(name: string, stored: string): Promise<string> {
  const opened = await openSecret(stored);
  if (opened.plain === undefined) throw new Error(`Secret "${name}" kann nicht geoeffnet werden: ${opened.error ?? ''}`);
  return opened.plain;
}

async function openAll(entries: Entries): Promise<Entries> {
  const out: Entries = [];
  for (const [name, stored] of entries) out.push([name, await openValue(name, stored)]);
  return out;
}

const uniqueName = (): string => `${Date.now()}-${Math.random().toString(36).slice(2, 12)}.env`;

async function inject(dir: string, entries: Entries, command: string, path: string): Promise<string> {
  for (const [name] of entries) checkInjectable(name);
  const run = path ? inFolder(path, command) : command;
  if (entries.length === 0) return injectReport(await invoke('execute_command', { command: run, cwd: null, timeoutMs: INJECT_TIMEOUT_MS }));
  const values = await openAll(entries);
  const folder = `${dir}/${INJECT_FOLDER}`;
  await runChecked(`${ownFolderLine(folder)} && ${removeOldFilesLine(folder, STALE_INJECT_MINUTES)}`);
  const file = `${folder}/${uniqueName()}`;
  try {
    await writePrivateFile(file, values.map(([n, v]) => `${n}=${quoteSh(v)}\n`).join(''));
    return injectReport(await invoke('execute_command', { command: withEnvFileLine(file, run), cwd: null, timeoutMs: INJECT_TIMEOUT_MS }));
  } finally {
    // The line removes the file before the command starts; this catches a
    // run that never got that far.
    await invoke('execute_command', { command: removeEnvFileLine(file), cwd: null, timeoutMs: INJECT_TIMEOUT_MS }).catch(() => undefined);
  }
}

function injectReport(out: CommandOutput): string {
  const text = (out.stderr ? `${out.stdout}\n[stderr] ${out.stderr}` : out.stdout).trim();
  const code = out.exit_code === null || out.exit_code === undefined ? 'null' : String(out.exit_code);
  return truncateToolOutput(`${text}\n[exit: ${code}]`);
}

export const envSecret: ToolArm = async (input) => {
  const action = inputText(input, 'action');
  const actions = ['set', 'get', 'list', 'delete', 'inject', 'export_env'];
  if (!actions.includes(action)) throw new Error(`Unbekannte env_secret Aktion: ${action}`);
  if (action === 'set' && (!inputText(input, 'key') || !inputText(input, 'value'))) throw new Error('key und value erforderlich');
  if (action === 'inject' && !inputText(input, 'command')) throw new Error('command erforderlich');
  const key = action === 'set' || action === 'get' || action === 'delete' ? keyName(input) : '';
  const workspace = workspaceName(input);
  const dir = vaultDir();
  const file = `${dir}/${workspace}.json`;
  const entries = await loadVault(file);

  switch (action) {
    case 'set': {
      const next = entries.filter(([n]) => n !== key);
      const at = entries.findIndex(([n]) => n === key);
      checkInjectable(key);
      const entry: [string, string] = [key, await sealSecret(inputText(input, 'value'))];
      if (at >= 0) next.splice(at, 0, entry);
      else next.push(entry);
      await saveVault(dir, file, next);
      return `Secret "${key}" gespeichert (Workspace: ${workspace})`;
    }
    case 'get': {
      const stored = entries.find(([n]) => n === key)?.[1] ?? '';
      const value = stored === '' ? '' : await openValue(key, stored);
      if (value === '') throw new Error(`Secret "${key}" nicht gefunden`);
      return `${key}=${value}`;
    }
    case 'list':
      if (entries.length === 0) return `Keine Secrets für Workspace "${workspace}"`;
      return [`Secrets (${workspace}):`, ...entries.map(([n]) => `  ${n} = ***`)].join('\n');
    case 'delete':
      await saveVault(dir, file, entries.filter(([n]) => n !== key));
      return `Secret "${key}" gelöscht`;
    case 'inject':
      return inject(dir, entries, inputText(input, 'command'), slashed(inputText(input, 'path')));
    default: {
      const path = slashed(inputText(input, 'path')).replace(/\/+$/, '');
      const target = path ? `${path}/.env` : `${dir}/${workspace}.env`;
      await refuseProgramFiles([target]);
      const values = await openAll(entries);
      if (!path) await runChecked(ownFolderLine(dir));
      await writePrivateFile(target, values.map(([n, v]) => `${n}=${v}`).join('\n'));
      return `Secrets als .env exportiert: ${target}\n${values.length} Einträge`;
    }
  }
};
