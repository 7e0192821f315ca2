// Workspaces whose workspace.json cannot be read. The listing passes over
// them (one damaged file must not hide the others); here they are found by
// their folders, kept in the store so the sidebar shows them as damaged, and
// named to the user once per run. Their files are left as they are.
import { reportDamagedFile } from '../damagedFiles';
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

/** Finds the damaged workspaces beside `listed`, puts them in the store and names each to the user once. */
export async function refreshDamagedWorkspaces(listed: readonly WorkspaceConfig[]): Promise<void> {
  const damaged = await findDamagedWorkspaces(listed);
  useWorkspaceStore.getState().setDamagedWorkspaces(damaged);
  for (const d of damaged) {
    reportDamagedFile({
      file: d.file,
      keptAt: d.file,
      meanwhile:
        d.name === GENERAL
          ? 'Morvik nutzt "Allgemein" ohne die gespeicherten Einstellungen; beim naechsten Speichern wird die Datei als workspace.json.defekt-<Zeit> daneben aufbewahrt.'
          : `Der Workspace "${d.name}" wird als beschaedigt angezeigt und kann nicht geoeffnet werden, bis die Datei repariert ist.`,
    });
  }
}
