// Records of the tool layer shared by the executor, its arms and the panels.

/** The answer of every back-end command that runs a process to completion. */
export interface CommandOutput {
  stdout: string;
  stderr: string;
  exit_code: number | null;
  timed_out: boolean;
}

/** One entry of a directory listing, local or remote. */
export interface DirectoryEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
}

/** A custom tool's `tool.json`. */
export interface CustomToolManifest {
  name: string;
  description: string;
  parameters: unknown;
  script: string;
  interpreter?: string | null;
  timeout_ms?: number | null;
  created_at?: string | null;
  created_by?: string | null;
}
