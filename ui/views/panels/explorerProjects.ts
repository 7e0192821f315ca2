// The projects the file explorer shows: the workspace's project list when it
// has one (even an empty one), else pseudo-projects built from its local
// paths and its servers' paths.
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';

function lastSegment(path: string, separator: RegExp): string {
  const parts = path.split(separator);
  const last = parts[parts.length - 1] ?? '';
  return last === '' ? path : last;
}

export function explorerProjects(workspace: WorkspaceConfig): ProjectConfig[] {
  if (Array.isArray(workspace.projects)) return workspace.projects;
  const out: ProjectConfig[] = [];
  for (const path of workspace.local_paths ?? []) {
    out.push({
      id: `local-${out.length}`,
      name: lastSegment(path.replace(/\\/g, '/'), /\//),
      location: { type: 'local', path },
      knowledge_generated: false,
    });
  }
  for (const server of workspace.servers ?? []) {
    for (const path of server.paths ?? []) {
      out.push({
        id: `remote-${server.id}-${out.length}`,
        name: `${lastSegment(path, /\//)} (${server.name})`,
        location: { type: 'remote', server_id: server.id, path },
        knowledge_generated: false,
      });
    }
  }
  return out;
}
