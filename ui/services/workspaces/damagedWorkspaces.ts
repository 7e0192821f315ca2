// Workspaces whose workspace.json cannot be read. The listing passes over
// them (one damaged file must not hide the others); here they are found by
// their folders. A damaged file is kept beside itself as
// workspace.json.defekt-<ms> and the workspace goes on with a new record of
// its name (no projects; its chats stay), as every store goes on after a
// damaged file. One that cannot be read at all (no rights) or moved stays as
// it is: the store keeps it so the sidebar shows it as damaged.
import { keepDamagedAside, reportDamagedFile } from '../damagedFiles';
import { reportSaveFailure } from '../saveFailures';
import { fs, invoke, path } from '../../platform';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore, type DamagedWorkspace } from './workspaceStore';

/** The workspace the start-up sequence keeps in memory when its file is damaged. */
const GENERAL = 'Allgemein';

/**
 * The workspace folders beside the listed workspaces whose workspace.json is
 * there but cannot be used. Never fails: without a readable workspaces folder
 * there are none.
 */
export async function findDamagedWorkspaces(listed: readonly WorkspaceConfig[]): Promise<DamagedWorkspace[]> {
  let folder: string;
  let names: string[];
  try {
    folder = path.join(await path.homeDir(), '.morvik', 'workspaces');
    names = (await fs.readDir(folder)).filter((e) => e.isDirectory).map((e) => e.name);
  } catch {
    return [];
  }
  const known = new Set(listed.map((w) => w.name));
  const damaged: DamagedWorkspace[] = [];
  for (const name of names) {
    if (known.has(name)) continue;
    try {
      // It reads: its record names another workspace, which the listing holds.
      await invoke('get_workspace', { name });
    } catch (err) {
      const error = String(err);
      // A folder without workspace.json is no workspace.
      if (error === `Workspace '${name}' nicht gefunden`) continue;
      damaged.push({ name, file: path.join(folder, name, 'workspace.json'), error });
    }
  }
  return damaged;
}

/** A new record for a workspace whose file was damaged: its name, no projects, the usual assistant. */
export function blankWorkspace(name: string): WorkspaceConfig {
  return {
    name,
    type: 'local',
    local_paths: [],
    servers: [],
    ki: { primary: 'claude', provider_config: { claude: { model: 'claude-opus-4-6', mode: 'agent' } } },
    telegram: { enabled: false, notifications: [] },
  };
}

/** A file the system could not read (no rights, an I/O fault) is not damaged; a folder in its place is. */
function unreadable(error: string): boolean {
  const code = /\(os error (\d+)\)/.exec(error);
  return code !== null && Number(code[1]) !== 21;
}

function stillDamagedText(d: DamagedWorkspace): string {
  return d.name === GENERAL
    ? 'Morvik nutzt "Allgemein" ohne die gespeicherten Einstellungen; beim naechsten Speichern wird die Datei als workspace.json.defekt-<Zeit> daneben aufbewahrt.'
    : `Der Workspace "${d.name}" wird als beschaedigt angezeigt und kann nicht geoeffnet werden, bis die Datei repariert ist.`;
}

/**
 * Finds the damaged workspaces beside `listed`; keeps each damaged file aside
 * and writes a new record in its place (`recordFor`), else keeps the workspace
 * in the store as damaged. Each is named to the user once. Resolves the names
 * of the workspaces written anew, which the listing holds from now on.
 */
export async function refreshDamagedWorkspaces(
  listed: readonly WorkspaceConfig[],
  recordFor: (name: string) => WorkspaceConfig = blankWorkspace,
): Promise<string[]> {
  const damaged = await findDamagedWorkspaces(listed);
  const still: DamagedWorkspace[] = [];
  const renewed: string[] = [];
  for (const d of damaged) {
    const meanwhile =
      d.name === GENERAL
        ? 'Morvik legt "Allgemein" mit den Grundeinstellungen neu an; die Chats bleiben erhalten.'
        : `Der Workspace "${d.name}" wird ohne Projekte neu angelegt; seine Chats bleiben erhalten.`;
    if (!unreadable(d.error) && (await keepDamagedAside(d.file, meanwhile)) !== null) {
      try {
        await invoke('save_workspace', { config: recordFor(d.name) });
        renewed.push(d.name);
      } catch (err) {
        reportSaveFailure('workspace', err, d.name);
      }
      continue;
    }
    still.push(d);
    reportDamagedFile({ file: d.file, keptAt: d.file, meanwhile: stillDamagedText(d) });
  }
  useWorkspaceStore.getState().setDamagedWorkspaces(still);
  return renewed;
}
