// Every call the page can make into the desktop shell, declared once: the
// back-end commands of the command table and the platform operations
// ("plugin:<plugin>|<op>"), each with its argument record and its answer.
// `invoke` and `call` are typed by this map, so a misspelt name or a wrong
// argument key fails the type check. A new command gets its entry here when
// it lands; commands.names.test.ts checks that the map and the back end's table
// hold the same names.
//
// Optional keys of the back end accept a missing key and null alike.
import type { ChatMessageData } from '../base/chatTypes';
import type { WorkspaceConfig } from '../base/workspaceTypes';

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

/** What stat and lstat report of one entry. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last change, milliseconds since the epoch. */
  mtime: number;
  /** The whole st_mode: file type and permission bits. */
  mode: number;
  uid: number;
  gid: number;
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

/** An entry of the map: its types only (the value carries nothing). */
const declare = <A, R>() => ({}) as Call<A, R>;

export const calls = {
  // ---- workspaces, chats, knowledge ----
  list_workspaces: declare<NoArgs, WorkspaceConfig[]>(),
  get_workspace: declare<{ name: string }, WorkspaceConfig>(),
  save_workspace: declare<{ config: WorkspaceConfig }, void>(),
  delete_workspace: declare<{ name: string }, void>(),
  /** `messages`: the list, or its JSON text. */
  save_chat: declare<{ workspace: string; messages: ChatMessageData[] | string }, void>(),
  load_chat: declare<{ workspace: string }, ChatMessageData[]>(),
  delete_chat: declare<{ workspace: string }, void>(),
  archive_chat: declare<{ workspace: string; title: string }, string>(),
  list_chats: declare<{ workspace: string }, Array<Record<string, unknown>>>(),
  load_archived_chat: declare<{ workspace: string; chatId: string }, ChatMessageData[]>(),
  delete_archived_chat: declare<{ workspace: string; chatId: string }, void>(),
  list_knowledge: declare<{ workspaceName: string; projectId: string }, string[]>(),
  read_knowledge: declare<{ workspaceName: string; projectId: string; filename: string }, string>(),
  write_knowledge: declare<{ workspaceName: string; projectId: string; filename: string; content: string }, void>(),
  read_all_knowledge: declare<{ workspaceName: string; projectId: string }, string>(),

  // ---- the assistant command-line tool ----
  get_claude_binary_path: declare<NoArgs, string>(),
  spawn_claude: declare<{ args: string[]; cwd?: Opt<string>; stdinText?: Opt<string> }, void>(),
  send_to_claude: declare<{ text: string }, void>(),
  kill_claude: declare<NoArgs, void>(),
  run_claude_print: declare<
    { prompt: string; systemPrompt?: Opt<string>; model?: Opt<string>; cwd?: Opt<string>; allowedTools?: Opt<string> },
    string
  >(),

  // ---- files and programs ----
  read_directory: declare<{ path: string }, DirectoryEntry[]>(),
  /** A short text that changes exactly when read_directory's names, kinds or sizes do. */
  read_directory_digest: declare<{ path: string }, string>(),
  /**
   * read_directory's listing as one text, cheap to carry and read: the JSON of
   * {digest: read_directory_digest's text, entries: [[name, 1 for a folder else 0, size], ...]}.
   */
  read_directory_compact: declare<{ path: string }, string>(),
  read_file_content: declare<{ path: string }, string>(),
  /** Answers the bytes as standard Base64. */
  read_file_binary: declare<{ path: string }, string>(),
  write_file_content: declare<{ path: string; content: string }, void>(),
  /** Adds the line (a line feed after it) to the end of the file, synced; for append-only records. */
  append_file_line: declare<{ path: string; line: string }, void>(),
  open_path: declare<{ path: string }, void>(),
  /** The file a write to `path` would reach: every symbolic link followed, "." and ".." resolved. */
  real_path: declare<{ path: string }, string>(),
  execute_command: declare<{ command: string; cwd?: Opt<string>; timeoutMs?: Opt<number> }, CommandOutput>(),
  launch_program: declare<{ command: string; cwd?: Opt<string>; title?: Opt<string>; checkPorts?: Opt<number[]> }, string>(),

  // ---- custom tools ----
  get_custom_tools_dir: declare<NoArgs, string>(),
  list_custom_tools: declare<NoArgs, CustomToolManifest[]>(),
  create_custom_tool: declare<
    { name: string; description: string; parameters: unknown; scriptFilename: string; scriptContent: string },
    CustomToolManifest
  >(),
  delete_custom_tool: declare<{ name: string }, string>(),
  execute_custom_tool: declare<{ name: string; params: unknown; cwd?: Opt<string> }, CommandOutput>(),

  // ---- web search ----
  web_search: declare<{ query: string; maxResults?: Opt<number> }, unknown[]>(),

  // ---- the terminal ----
  spawn_shell: declare<{ cwd?: Opt<string> }, void>(),
  write_shell_stdin: declare<{ data: string }, void>(),
  resize_shell: declare<{ cols: number; rows: number }, void>(),
  kill_shell: declare<NoArgs, void>(),
  ack_shell_output: declare<{ length?: Opt<number> }, void>(),

  // ---- remote servers ----
  ssh_connect: declare<{ serverId: string; host: string; port: number; user: string; keyPath?: Opt<string> }, void>(),
  ssh_disconnect: declare<{ serverId: string }, void>(),
  ssh_status: declare<{ serverId: string }, boolean>(),
  ssh_execute_command: declare<
    { serverId: string; command: string; cwd?: Opt<string>; timeoutMs?: Opt<number> },
    CommandOutput
  >(),
  ssh_read_file: declare<{ serverId: string; path: string }, string>(),
  ssh_write_file: declare<{ serverId: string; path: string; content: string }, void>(),
  ssh_read_directory: declare<{ serverId: string; path: string }, DirectoryEntry[]>(),
  ssh_spawn_shell: declare<{ serverId: string }, void>(),
  ssh_write_shell_stdin: declare<{ serverId: string; data: string }, void>(),
  ssh_kill_shell: declare<{ serverId: string }, void>(),

  // ---- desktop automation ----
  ui_interact_window: declare<
    { windowTitle: string; action: string; elementName: string; inputText?: Opt<string> },
    { success: boolean; action: string; element_found: boolean; message: string }
  >(),
  detect_window_elements: declare<{ windowTitle: string; elementTypeFilter?: Opt<string> }, WindowElement[]>(),
  take_desktop_screenshot: declare<
    { outputPath: string; windowTitle?: Opt<string> },
    { path: string; width: number; height: number; window_title: string | null }
  >(),
  launch_and_monitor: declare<
    { command: string; cwd?: Opt<string>; waitForWindow?: Opt<string>; waitForPort?: Opt<number>; timeoutMs?: Opt<number> },
    { pid: number | null; ready: boolean; startup_time_ms: number; window_title: string | null; port_open: boolean; message: string }
  >(),
  set_auto_login: declare<{ username: string; password: string; domain?: Opt<string> }, void>(),
  clear_auto_login: declare<NoArgs, void>(),

  // ---- outside services ----
  api_request: declare<
    { url: string; method: string; headers?: Opt<Record<string, string>>; body?: Opt<string>; timeoutMs?: Opt<number> },
    ApiResponse
  >(),

  // ---- platform operations ----
  'plugin:fs|exists': declare<{ path: string }, boolean>(),
  'plugin:fs|mkdir': declare<{ path: string; recursive?: boolean; mode?: number }, void>(),
  'plugin:fs|read_text_file': declare<{ path: string }, string>(),
  'plugin:fs|write_text_file': declare<{ path: string; contents: string; mode?: number }, void>(),
  /** `data`: the bytes as standard Base64, or the bytes themselves (they then travel as a request's body). */
  'plugin:fs|write_file': declare<{ path: string; data: string | Uint8Array; mode?: number }, void>(),
  'plugin:fs|remove': declare<{ path: string; recursive?: boolean }, void>(),
  'plugin:fs|rename': declare<{ oldPath: string; newPath: string }, void>(),
  'plugin:fs|read_dir': declare<{ path: string }, DirEntry[]>(),
  /** Follows a symbolic link. */
  'plugin:fs|stat': declare<{ path: string }, FileInfo>(),
  /** Reports a symbolic link itself. */
  'plugin:fs|lstat': declare<{ path: string }, FileInfo>(),
  'plugin:path|resolve_directory': declare<{ directory: 'home' | 'appData' }, string>(),
  'plugin:app|version': declare<NoArgs, string>(),
  'plugin:app|name': declare<NoArgs, string>(),
  'plugin:app|identifier': declare<NoArgs, string>(),
  'plugin:shell|execute': declare<{ program: string; args?: string[]; cwd?: Opt<string> }, ChildOutput>(),
  'plugin:shell|open': declare<{ path: string }, void>(),
  'plugin:protect|protect': declare<{ value: string }, string>(),
  'plugin:protect|unprotect': declare<{ value: string }, string>(),
  /** Sets the outside origins (http and https) the page may fetch without their cross-origin answer; loopback always. */
  'plugin:cors|allow_origins': declare<{ origins: string[] }, void>(),
};

export type Calls = typeof calls;

/** Every name of the map, at run time. */
export const callNames = Object.keys(calls) as CallName[];

export type CallName = keyof Calls;
export type CallArgs<N extends CallName> = Calls[N]['args'];
export type CallAnswer<N extends CallName> = Calls[N]['answer'];

/** The arguments after the name: optional when every key is optional. */
export type CallRest<N extends CallName> = NoArgs extends CallArgs<N> ? [args?: CallArgs<N>] : [args: CallArgs<N>];
