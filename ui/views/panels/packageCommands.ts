// What the package panel runs: detecting the manager of the project folder,
// loading its packages and vulnerabilities, and the four actions. Commands run
// in the folder through `runInFolder`; reports are read from standard output
// only, whatever the exit code (npm and yarn end non-zero when they find
// something).
import { invoke } from '../../platform';
import { FOLDER_LISTING_LINE, packagePanelLines, type PanelPackageManager } from '../../platform/commandLines';
import type { CommandOutput } from '../../platform/commands';
import {
  detectManager,
  markVulnerable,
  nodePackages,
  pipPackages,
  readAudit,
  readOutdated,
  readPipList,
  readRequirements,
} from './packageReports';
import { usePackageStore, type PackageInfo } from './packageStore';
import { runInFolder } from './projectFolder';

const errorText = (e: unknown): unknown => (e instanceof Error ? e.message : e);

/** True while the folder is the one the panel shows: answers about any other are dropped. */
const isShown = (folder: string): boolean => usePackageStore.getState().projectPath === folder;

/** Counts the loads; only the latest one may fill the lists and end `loading`. */
let latestLoad = 0;

/** Lists the folder and sets the manager; no match or a failure leaves it as it was. */
export async function detectPackageManager(folder: string): Promise<void> {
  try {
    const out = await runInFolder(folder, FOLDER_LISTING_LINE);
    const manager = detectManager(out.stdout);
    if (manager && isShown(folder)) usePackageStore.getState().setPackageManager(manager);
  } catch {
    // the manager stays as it was
  }
}

async function stdoutOf(folder: string, line: string): Promise<string> {
  return (await runInFolder(folder, line)).stdout;
}

async function loadPip(folder: string, current: () => boolean): Promise<void> {
  const store = usePackageStore.getState();
  let requirements: PackageInfo[] = [];
  try {
    requirements = readRequirements(await invoke('read_file_content', { path: `${folder}/requirements.txt` }));
  } catch {
    // no requirements: every installed package is listed
  }
  const installed = readPipList(await stdoutOf(folder, packagePanelLines.installedPip()), 'version');
  const outdated = readPipList(await stdoutOf(folder, packagePanelLines.outdated('pip')), 'latest_version');
  if (!current()) return;
  store.setPackages(pipPackages(requirements, installed, outdated));
  store.setVulnerabilities([]);
}

async function loadNode(folder: string, manager: 'npm' | 'yarn' | 'pnpm', current: () => boolean): Promise<void> {
  const store = usePackageStore.getState();
  const text = await invoke('read_file_content', { path: `${folder}/package.json` });
  const pkg: unknown = JSON.parse(text);
  const fields = pkg && typeof pkg === 'object' && !Array.isArray(pkg) ? (pkg as Record<string, unknown>) : {};
  const outdated = readOutdated(manager, await stdoutOf(folder, packagePanelLines.outdated(manager)));
  const packages = nodePackages(fields, outdated);
  if (!current()) return;
  store.setPackages(packages);
  try {
    const vulnerabilities = readAudit(manager, await stdoutOf(folder, packagePanelLines.audit(manager)));
    if (!current()) return;
    store.setVulnerabilities(vulnerabilities);
    if (vulnerabilities.length > 0) store.setPackages(markVulnerable(packages, vulnerabilities));
  } catch {
    // an audit that cannot run leaves the list without marks
  }
}

/**
 * Loads the folder's packages with the manager detected for it. Only the
 * latest load of the folder the panel shows fills the lists; a folder that is
 * no longer shown loads nothing.
 */
export async function loadPackages(folder: string): Promise<void> {
  if (!isShown(folder)) return;
  const store = usePackageStore.getState();
  const manager = store.packageManager;
  const load = ++latestLoad;
  const current = () => load === latestLoad && isShown(folder);
  store.setLoading(true);
  try {
    if (manager === 'cargo') return;
    if (manager === 'pip') await loadPip(folder, current);
    else await loadNode(folder, manager ?? 'npm', current);
  } catch (e) {
    if (current()) console.error('Package load error:', errorText(e));
  } finally {
    if (load === latestLoad) usePackageStore.getState().setLoading(false);
  }
}

/**
 * Stores a new folder, detects its manager and loads; the same folder again
 * does nothing. The lists of the folder shown before are cleared at once.
 */
export async function openFolder(folder: string): Promise<void> {
  const store = usePackageStore.getState();
  if (store.projectPath === folder) return;
  store.setProjectPath(folder);
  store.setPackages([]);
  store.setVulnerabilities([]);
  store.setPackageManager(null);
  store.setLoading(true);
  await detectPackageManager(folder);
  await loadPackages(folder);
}

type Action = 'install' | 'update' | 'remove' | 'auditFix';

const FAILURE_TEXT: Record<Action, string> = {
  install: 'Install error:',
  update: 'Update error:',
  remove: 'Remove error:',
  auditFix: 'Audit fix error:',
};

const actionManager = (): PanelPackageManager => {
  const m = usePackageStore.getState().packageManager;
  return m === 'yarn' || m === 'pnpm' || m === 'pip' ? m : 'npm';
};

/** Why a finished action failed (a time-out, a non-zero exit), or null when it succeeded. */
export function actionFailure(out: CommandOutput): string | null {
  if (out.timed_out) return 'Zeitlimit ueberschritten';
  if (out.exit_code === 0) return null;
  const said = out.stderr.trim() || out.stdout.trim();
  const code = out.exit_code === null ? 'ohne Exit-Code beendet' : `Exit-Code ${out.exit_code}`;
  return said ? `${said} (${code})` : code;
}

/**
 * Runs one action in the folder and loads again; true when it succeeded. A
 * line that cannot be built (a refused name) runs nothing, and a manager that
 * ends with a non-zero exit code or runs out of time has failed: both count
 * as failure.
 */
async function runAction(folder: string, action: Action, build: (m: PanelPackageManager) => string): Promise<boolean> {
  const store = usePackageStore.getState();
  if (!isShown(folder)) {
    console.error(FAILURE_TEXT[action], `Projekt wird nicht mehr angezeigt: ${folder}`);
    return false;
  }
  store.setInstalling(true);
  try {
    const out = await runInFolder(folder, build(actionManager()));
    await loadPackages(folder);
    const failure = actionFailure(out);
    if (failure !== null) throw new Error(failure);
    return true;
  } catch (e) {
    console.error(FAILURE_TEXT[action], errorText(e));
    return false;
  } finally {
    usePackageStore.getState().setInstalling(false);
  }
}

export const packageActions = {
  install: (folder: string, name: string, dev: boolean) =>
    runAction(folder, 'install', (m) => packagePanelLines.install(m, name, dev)),
  update: (folder: string, name: string) => runAction(folder, 'update', (m) => packagePanelLines.update(m, name)),
  remove: (folder: string, name: string) => runAction(folder, 'remove', (m) => packagePanelLines.remove(m, name)),
  auditFix: (folder: string) =>
    runAction(folder, 'auditFix', () => packagePanelLines.auditFix(usePackageStore.getState().packageManager)),
};
