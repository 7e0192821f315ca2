// Every call the page can make into the desktop shell, declared once: the
// back-end commands of the command table and the platform operations
// ("plugin:<plugin>|<op>"), each with its argument record and its answer.
// `invoke` and `call` are typed by this map, so a misspelt name or a wrong
// argument key fails the type check. A new command gets its entry here when
// it lands; calls.names.test.ts checks that the map and the back end's table
// hold the same names.
//
// Optional keys of the back end accept a missing key and null alike.
import type { ChatMessageData } from '../chat/types';
import type { WorkspaceConfig } from '../workspaces/types';

/** No argument keys. */
type NoArgs = Record<string, never>;
type Opt<T> = T | null;

export interface DirectoryEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
}

export interface CommandOutput {
  stdout: string;
  stderr: string;
  exit_code: number | null;
  timed_out: boolean;
}

export interface CustomToolManifest {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
  script: string;
  interpreter: string | null;
  timeout_ms: number | null;
  created_at: string | null;
  created_by: string | null;
}

export interface WindowElement {
  element_type: string;
  name: string;
  automation_id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_enabled: boolean;
  is_visible: boolean;
}

export interface ApiResponse {
  status: number;
  body: string;
  headers: Record<string, string>;
}

/** An entry of a platform folder listing. */
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** The output of a program run through the shell scope. */
export interface ChildOutput {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

interface Call<A, R> {
  args: A;
  answer: R;
}

export interface Calls {
  // ---- workspaces, chats, knowledge ----
  list_workspaces: Call<NoArgs, WorkspaceConfig[]>;
  get_workspace: Call<{ name: string }, WorkspaceConfig>;
  save_workspace: Call<{ config: WorkspaceConfig }, void>;
  delete_workspace: Call<{ name: string }, void>;
  save_chat: Call<{ workspace: string; messages: ChatMessageData[] }, void>;
  load_chat: Call<{ workspace: string }, ChatMessageData[]>;
  delete_chat: Call<{ workspace: string }, void>;
  archive_chat: Call<{ workspace: string; title: string }, string>;
  list_chats: Call<{ workspace: string }, Array<Record<string, unknown>>>;
  load_archived_chat: Call<{ workspace: string; chatId: string }, ChatMessageData[]>;
  delete_archived_chat: Call<{ workspace: string; chatId: string }, void>;
  list_knowledge: Call<{ workspaceName: string; projectId: string }, string[]>;
  read_knowledge: Call<{ workspaceName: string; projectId: string; filename: string }, string>;
  write_knowledge: Call<{ workspaceName: string; projectId: string; filename: string; content: string }, void>;
  read_all_knowledge: Call<{ workspaceName: string; projectId: string }, string>;

  // ---- the assistant command-line tool ----
  get_claude_binary_path: Call<NoArgs, string>;
  spawn_claude: Call<{ args: string[]; cwd?: Opt<string>; stdinText?: Opt<string> }, void>;
  send_to_claude: Call<{ text: string }, void>;
  kill_claude: Call<NoArgs, void>;
  run_claude_print: Call<
    { prompt: string; systemPrompt?: Opt<string>; model?: Opt<string>; cwd?: Opt<string>; allowedTools?: Opt<string> },
    string
  >;

  // ---- files and programs ----
  read_directory: Call<{ path: string }, DirectoryEntry[]>;
  read_file_content: Call<{ path: string }, string>;
  /** Answers the bytes as standard Base64. */
  read_file_binary: Call<{ path: string }, string>;
  write_file_content: Call<{ path: string; content: string }, void>;
  open_path: Call<{ path: string }, void>;
  execute_command: Call<{ command: string; cwd?: Opt<string>; timeoutMs?: Opt<number> }, CommandOutput>;
  launch_program: Call<{ command: string; cwd?: Opt<string>; title?: Opt<string>; checkPorts?: Opt<number[]> }, string>;

  // ---- custom tools ----
  get_custom_tools_dir: Call<NoArgs, string>;
  list_custom_tools: Call<NoArgs, CustomToolManifest[]>;
  create_custom_tool: Call<
    { name: string; description: string; parameters: unknown; scriptFilename: string; scriptContent: string },
    CustomToolManifest
  >;
  delete_custom_tool: Call<{ name: string }, string>;
  execute_custom_tool: Call<{ name: string; params: unknown; cwd?: Opt<string> }, CommandOutput>;

  // ---- web search ----
  web_search: Call<{ query: string; maxResults?: Opt<number> }, unknown[]>;

  // ---- the terminal ----
  spawn_shell: Call<{ cwd?: Opt<string> }, void>;
  write_shell_stdin: Call<{ data: string }, void>;
  resize_shell: Call<{ cols: number; rows: number }, void>;
  kill_shell: Call<NoArgs, void>;

  // ---- remote servers ----
  ssh_connect: Call<{ serverId: string; host: string; port: number; user: string; keyPath?: Opt<string> }, void>;
  ssh_disconnect: Call<{ serverId: string }, void>;
  ssh_status: Call<{ serverId: string }, boolean>;
  ssh_execute_command: Call<
    { serverId: string; command: string; cwd?: Opt<string>; timeoutMs?: Opt<number> },
    Record<string, unknown>
  >;
  ssh_read_file: Call<{ serverId: string; path: string }, string>;
  ssh_write_file: Call<{ serverId: string; path: string; content: string }, void>;
  ssh_read_directory: Call<{ serverId: string; path: string }, unknown[]>;
  ssh_spawn_shell: Call<{ serverId: string }, void>;
  ssh_write_shell_stdin: Call<{ serverId: string; data: string }, void>;
  ssh_kill_shell: Call<{ serverId: string }, void>;

  // ---- desktop automation ----
  ui_interact_window: Call<
    { windowTitle: string; action: string; elementName: string; inputText?: Opt<string> },
    { success: boolean; action: string; element_found: boolean; message: string }
  >;
  detect_window_elements: Call<{ windowTitle: string; elementTypeFilter?: Opt<string> }, WindowElement[]>;
  take_desktop_screenshot: Call<
    { outputPath: string; windowTitle?: Opt<string> },
    { path: string; width: number; height: number; window_title: string | null }
  >;
  launch_and_monitor: Call<
    { command: string; cwd?: Opt<string>; waitForWindow?: Opt<string>; waitForPort?: Opt<number>; timeoutMs?: Opt<number> },
    { pid: number | null; ready: boolean; startup_time_ms: number; window_title: string | null; port_open: boolean; message: string }
  >;
  set_auto_login: Call<{ username: string; password: string; domain?: Opt<string> }, void>;
  clear_auto_login: Call<NoArgs, void>;

  // ---- outside services ----
  api_request: Call<
    { url: string; method: string; headers?: Opt<Record<string, string>>; body?: Opt<string>; timeoutMs?: Opt<number> },
    ApiResponse
  >;

  // ---- platform operations ----
  'plugin:fs|exists': Call<{ path: string }, boolean>;
  'plugin:fs|mkdir': Call<{ path: string; recursive?: boolean; mode?: number }, void>;
  'plugin:fs|read_text_file': Call<{ path: string }, string>;
  'plugin:fs|write_text_file': Call<{ path: string; contents: string; mode?: number }, void>;
  /** `data`: the bytes as standard Base64. */
  'plugin:fs|write_file': Call<{ path: string; data: string; mode?: number }, void>;
  'plugin:fs|remove': Call<{ path: string; recursive?: boolean }, void>;
  'plugin:fs|read_dir': Call<{ path: string }, DirEntry[]>;
  'plugin:path|resolve_directory': Call<{ directory: 'home' | 'appData' }, string>;
  'plugin:app|version': Call<NoArgs, string>;
  'plugin:app|name': Call<NoArgs, string>;
  'plugin:app|identifier': Call<NoArgs, string>;
  'plugin:shell|execute': Call<{ program: string; args?: string[]; cwd?: Opt<string> }, ChildOutput>;
  'plugin:shell|open': Call<{ path: string }, void>;
  'plugin:protect|protect': Call<{ value: string }, string>;
  'plugin:protect|unprotect': Call<{ value: string }, string>;
}

export type CallName = keyof Calls;
export type CallArgs<N extends CallName> = Calls[N]['args'];
export type CallAnswer<N extends CallName> = Calls[N]['answer'];

/** The arguments after the name: optional when every key is optional. */
export type CallRest<N extends CallName> = NoArgs extends CallArgs<N> ? [args?: CallArgs<N>] : [args: CallArgs<N>];
