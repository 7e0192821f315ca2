// The pure parts of the workspace creation dialog and the sidebar: type
// options, name rule, default models, the record built from the form, and
// the grouping of the list.
import { FolderOpen, GitFork, Server, type LucideIcon } from 'lucide-react';
import type { ProjectConfig, ServerConfig, WorkspaceConfig, WorkspaceType } from '../../base/workspaceTypes';

export const WORKSPACE_TYPE_OPTIONS: ReadonlyArray<{ id: WorkspaceType; label: string; icon: LucideIcon }> = [
  { id: 'local', label: 'Lokal', icon: FolderOpen },
  { id: 'server', label: 'Server', icon: Server },
  { id: 'hybrid', label: 'Hybrid', icon: GitFork },
];

export const WORKSPACE_NAME_PATTERN = /^[A-Za-z0-9_-]+$/;

const DEFAULT_MODELS: Record<string, string> = {
  claude: 'claude-sonnet-4-6',
  openai: 'gpt-4o',
  gemini: 'gemini-2.5-flash',
  deepseek: 'deepseek-chat',
  mistral: 'mistral-large-latest',
  grok: 'grok-2',
  ollama: 'llama3.3',
};

export function defaultModelFor(providerId: string): string {
  return Object.hasOwn(DEFAULT_MODELS, providerId) ? DEFAULT_MODELS[providerId] : 'default';
}

export interface WorkspaceForm {
  name: string;
  type: WorkspaceType;
  projectPath: string;
  serverHost: string;
  serverUser: string;
  sshKeyPath: string;
  remotePath: string;
  provider: string;
}

export const EMPTY_FORM: WorkspaceForm = {
  name: '',
  type: 'local',
  projectPath: '',
  serverHost: '',
  serverUser: '',
  sshKeyPath: '',
  remotePath: '',
  provider: 'claude',
};

/** The error text for a name, or null when the name is usable. */
export function nameError(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Name ist erforderlich';
  if (!WORKSPACE_NAME_PATTERN.test(trimmed)) return 'Name darf nur Buchstaben, Zahlen, - und _ enthalten';
  return null;
}

/** The last "/"-separated segment, or `whole` when that segment is empty. */
function lastSegment(path: string, whole: string = path): string {
  const segment = path.split('/').pop() ?? '';
  return segment === '' ? whole : segment;
}

/** The record the dialog saves; `now` gives the current time for each id. */
export function buildWorkspaceRecord(form: WorkspaceForm, now: () => number = Date.now): WorkspaceConfig {
  const name = form.name.trim();
  const projectPath = form.projectPath.trim();
  const host = form.serverHost.trim();
  const remotePath = form.remotePath.trim();
  const stamp = () => now().toString(36);

  const servers: ServerConfig[] = [];
  if ((form.type === 'server' || form.type === 'hybrid') && host !== '') {
    const key = form.sshKeyPath.trim();
    const server: ServerConfig = {
      id: `srv-${stamp()}`,
      name: host,
      host,
      user: form.serverUser.trim() || 'root',
      port: 22,
      paths: remotePath ? [remotePath] : [],
    };
    if (key) server.key = key;
    servers.push(server);
  }

  const projects: ProjectConfig[] = [];
  const localUsed = (form.type === 'local' || form.type === 'hybrid') && projectPath !== '';
  if (localUsed) {
    projects.push({
      id: `proj-${stamp()}-0`,
      name: lastSegment(projectPath.replace(/\\/g, '/'), projectPath),
      location: { type: 'local', path: projectPath },
      knowledge_generated: false,
    });
  }
  if (servers.length > 0 && remotePath !== '') {
    projects.push({
      id: `proj-${stamp()}-1`,
      name: `${lastSegment(remotePath)} (${host})`,
      location: { type: 'remote', server_id: servers[0].id, path: remotePath },
      knowledge_generated: false,
    });
  }

  const record: WorkspaceConfig = {
    name,
    type: form.type,
    local_paths: localUsed ? [projectPath] : [],
    servers,
    ki: { primary: form.provider, provider_config: { [form.provider]: { model: defaultModelFor(form.provider), mode: 'api' } } },
    telegram: { enabled: false, notifications: [] },
  };
  if (projects.length > 0) record.projects = projects;
  return record;
}

export interface WorkspaceGroup {
  name: string;
  workspaces: WorkspaceConfig[];
}

/** Groups in the order their names are first met, and the ungrouped workspaces. */
export function groupWorkspaces(list: readonly WorkspaceConfig[]): { groups: WorkspaceGroup[]; ungrouped: WorkspaceConfig[] } {
  const groups: WorkspaceGroup[] = [];
  const ungrouped: WorkspaceConfig[] = [];
  for (const w of list) {
    if (w.group) {
      let g = groups.find((x) => x.name === w.group);
      if (!g) groups.push((g = { name: w.group, workspaces: [] }));
      g.workspaces.push(w);
    } else {
      ungrouped.push(w);
    }
  }
  return { groups, ungrouped };
}

/** The distinct group names in first-met order. */
export function groupNames(list: readonly WorkspaceConfig[]): string[] {
  return groupWorkspaces(list).groups.map((g) => g.name);
}
