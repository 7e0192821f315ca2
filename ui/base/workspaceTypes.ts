// The stored workspace record, held by the front end in the same JSON shape
// that list_workspaces answers and save_workspace takes.

export type WorkspaceType = 'local' | 'server' | 'hybrid';

export interface ServerConfig {
  id: string;
  name: string;
  host: string;
  user: string;
  key?: string | null;
  port?: number | null;
  api_url?: string | null;
  api_token?: string | null;
  paths: string[];
}

export type ProjectLocation = { type: 'local'; path: string } | { type: 'remote'; server_id: string; path: string };

export interface ProjectConfig {
  id: string;
  name: string;
  location: ProjectLocation;
  tech_stack?: string[] | null;
  knowledge_generated: boolean;
  last_scan?: number | null;
}

export interface KiProviderConfig {
  model: string;
  mode: string;
}

export interface KiConfig {
  primary: string;
  provider_config: Record<string, KiProviderConfig>;
}

export interface TelegramConfig {
  enabled: boolean;
  bot?: string | null;
  notifications: string[];
}

export interface WorkspaceConfig {
  name: string;
  /** "local", "server" or "hybrid"; stored as free text. */
  type: string;
  group?: string;
  local_paths: string[];
  servers: ServerConfig[];
  projects?: ProjectConfig[];
  ki: KiConfig;
  telegram: TelegramConfig;
}
