// Whether a workspace name is free. The name is a workspace's identity: saving
// under a taken name would overwrite that workspace's file, with its folders,
// servers and projects.
import { invoke } from '../../platform';
import { useWorkspaceStore } from './workspaceStore';

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function existsText(name: string): string {
  return `Ein Workspace mit dem Namen "${name}" existiert bereits`;
}

/**
 * Null when no stored workspace holds the name; else the text to show. A
 * folder of that name whose file cannot be read counts as taken, and so does
 * a name the back end refuses to look up.
 */
export async function takenNameError(name: string): Promise<string | null> {
  if (useWorkspaceStore.getState().workspaces.some((w) => w.name === name)) return existsText(name);
  try {
    await invoke('get_workspace', { name });
    return existsText(name);
  } catch (err) {
    const text = errorText(err);
    if (text === `Workspace '${name}' nicht gefunden`) return null;
    return `${existsText(name)}: ${text}`;
  }
}
