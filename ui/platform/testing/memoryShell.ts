// An in-memory stand-in for the desktop shell, for Vitest: serves the file and
// path operations and the back-end commands read_file_content /
// write_file_content, append_file_line, the workspace commands (list/get/save/delete_workspace)
// and the current-chat commands (save/load/delete/archive_chat) against a map of
// files, under ~/.morvik/workspaces as the back end keeps them. Install it
// with `setTransport(shell.transport)`.
//
// Failure injection: `fail(cmd, error, {path, times})` makes matching calls
// reject with `error`; `pause(cmd)` holds matching calls until released, so a
// test can decide the order in which overlapping calls finish.
import type { Transport } from '../bridge';

export interface MemoryShellOptions {
  home?: string;
  appData?: string;
  /** The user id that owns what the shell creates (default 1000). */
  uid?: number;
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface FailRule {
  cmd: string;
  error: string;
  path?: string | RegExp;
  times: number;
}

interface Gate {
  cmd: string;
  path?: string | RegExp;
  waiting: Array<() => void>;
  open: boolean;
}

export interface PauseHandle {
  /** Number of calls held at this moment. */
  readonly held: number;
  /** Lets the oldest held call go on (and later ones wait again). */
  releaseOne(): void;
  /** Lets every held and every later call go on. */
  releaseAll(): void;
}

const ENOENT = 'No such file or directory (os error 2)';
const EEXIST = 'File exists (os error 17)';
const ENOTDIR = 'Not a directory (os error 20)';
const EISDIR = 'Is a directory (os error 21)';

function parentOf(path: string): string {
  const i = path.lastIndexOf('/');
  if (i <= 0) return i === 0 ? '/' : '.';
  return path.slice(0, i);
}

function normalise(path: string): string {
  let p = path.replace(/\\/g, '/').replace(/\/+/g, '/');
  if (p.length > 1) p = p.replace(/\/$/, '');
  return p;
}

/** A workspace name the back end accepts as a folder name. */
function usableName(name: string): boolean {
  // eslint-disable-next-line no-control-regex
  return name !== '' && name !== '.' && name !== '..' && !/[\\/:\u0000-\u001f]/.test(name);
}

function matches(pattern: string | RegExp | undefined, path: unknown): boolean {
  if (pattern === undefined) return true;
  if (typeof path !== 'string') return false;
  const p = normalise(path);
  return typeof pattern === 'string' ? normalise(pattern) === p : pattern.test(p);
}

export class MemoryShell {
  readonly home: string;
  readonly appData: string;
  readonly uid: number;
  /** Every call, in arrival order. */
  readonly calls: RecordedCall[] = [];
  /** The origins last given to the window's cross-origin exemption, or null before the first call. */
  corsOrigins: string[] | null = null;
  /** Conversations archived so far; the next archive id. */
  private archived = 0;
  private files = new Map<string, { text: string; mode?: number; uid?: number }>();
  private dirs = new Map<string, { mode?: number; uid?: number }>();
  private rules: FailRule[] = [];
  private gates: Gate[] = [];

  constructor(options: MemoryShellOptions = {}) {
    this.home = options.home ?? '/home/tester';
    this.appData = options.appData ?? `${this.home}/.local/share/com.morvik.desktop`;
    this.uid = options.uid ?? 1000;
    this.dirs.set('/', {});
    this.mkdirs(this.home);
  }

  /** The transport function for `setTransport`. */
  readonly transport: Transport = async (cmd, rawArgs) => {
    const args = (rawArgs ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    const gate = this.gates.find((g) => g.cmd === cmd && !g.open && matches(g.path, args.path));
    if (gate) await new Promise<void>((resolve) => gate.waiting.push(resolve));
    const rule = this.rules.find((r) => r.cmd === cmd && r.times > 0 && matches(r.path, args.path));
    if (rule) {
      rule.times -= 1;
      throw rule.error;
    }
    return this.serve(cmd, args);
  };

  // ---- inspection and set-up ----

  readFile(path: string): string | undefined {
    return this.files.get(normalise(path))?.text;
  }

  writeFile(path: string, text: string): void {
    const p = normalise(path);
    this.mkdirs(parentOf(p));
    this.files.set(p, { text });
  }

  removeFile(path: string): void {
    this.files.delete(normalise(path));
  }

  hasDir(path: string): boolean {
    return this.dirs.has(normalise(path));
  }

  fileMode(path: string): number | undefined {
    return this.files.get(normalise(path))?.mode;
  }

  dirMode(path: string): number | undefined {
    return this.dirs.get(normalise(path))?.mode;
  }

  /** Paths of the files below a folder, sorted. */
  listFiles(under = '/'): string[] {
    const base = normalise(under);
    const prefix = base === '/' ? '/' : `${base}/`;
    return [...this.files.keys()].filter((p) => p.startsWith(prefix) || !p.startsWith('/')).sort();
  }

  /** Sets the permission bits and, when given, the owner of a file or folder (as stat reports them). */
  setAccess(path: string, mode: number, uid?: number): void {
    const entry = this.files.get(normalise(path)) ?? this.dirs.get(normalise(path));
    if (!entry) throw new Error(`no entry ${path}`);
    entry.mode = mode;
    if (uid !== undefined) entry.uid = uid;
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Makes the next `times` matching calls reject with `error`. */
  fail(cmd: string, error: string, options: { path?: string | RegExp; times?: number } = {}): void {
    this.rules.push({ cmd, error, path: options.path, times: options.times ?? 1 });
  }

  /** Makes every matching call reject until `clearFailures`. */
  failAlways(cmd: string, error: string, options: { path?: string | RegExp } = {}): void {
    this.rules.push({ cmd, error, path: options.path, times: Number.POSITIVE_INFINITY });
  }

  clearFailures(): void {
    this.rules = [];
  }

  /** Holds matching calls until released. */
  pause(cmd: string, options: { path?: string | RegExp } = {}): PauseHandle {
    const gate: Gate = { cmd, path: options.path, waiting: [], open: false };
    this.gates.push(gate);
    return {
      get held() {
        return gate.waiting.length;
      },
      releaseOne() {
        gate.waiting.shift()?.();
      },
      releaseAll: () => {
        gate.open = true;
        for (const w of gate.waiting.splice(0)) w();
        this.gates = this.gates.filter((g) => g !== gate);
      },
    };
  }

  /** ~/.morvik/workspaces, where the workspace commands keep their folders. */
  get workspacesDir(): string {
    return `${this.home}/.morvik/workspaces`;
  }

  /** Writes a workspace file as it stands (for records the front end did not save). */
  putWorkspace(config: { name: string }): void {
    this.writeFile(`${this.workspacesDir}/${config.name}/workspace.json`, JSON.stringify(config, null, 2));
  }

  /** The parsed workspace file of a name, or undefined. */
  workspace(name: string): unknown {
    const text = this.readFile(`${this.workspacesDir}/${name}/workspace.json`);
    return text === undefined ? undefined : JSON.parse(text);
  }

  // ---- the served operations ----

  private removeTree(path: string): void {
    const prefix = `${path}/`;
    for (const p of [...this.files.keys()]) if (p === path || p.startsWith(prefix)) this.files.delete(p);
    for (const p of [...this.dirs.keys()]) if (p === path || p.startsWith(prefix)) this.dirs.delete(p);
  }

  /** Folders in name order; a folder without a readable workspace.json is skipped. */
  private listWorkspaces(): unknown[] {
    const base = this.workspacesDir;
    if (!this.dirs.has(base)) return [];
    const prefix = `${base}/`;
    const names = [...this.dirs.keys()]
      .filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes('/'))
      .map((p) => p.slice(prefix.length))
      .sort();
    const out: unknown[] = [];
    for (const name of names) {
      const text = this.files.get(`${base}/${name}/workspace.json`)?.text;
      if (text === undefined) continue;
      try {
        out.push(JSON.parse(text));
      } catch {
        // unreadable: skipped, the file stays as it is
      }
    }
    return out;
  }

  private mkdirs(path: string, mode?: number): void {
    const p = normalise(path);
    if (this.dirs.has(p)) return;
    if (this.files.has(p)) throw EEXIST;
    const parent = parentOf(p);
    if (parent !== p) this.mkdirs(parent, mode);
    this.dirs.set(p, mode === undefined ? {} : { mode });
  }

  private serve(cmd: string, args: Record<string, unknown>): unknown {
    const path = typeof args.path === 'string' ? normalise(args.path) : '';
    switch (cmd) {
      case 'plugin:path|resolve_directory':
        if (args.directory === 'home') return this.home;
        if (args.directory === 'appData') return this.appData;
        throw `unknown directory: ${String(args.directory)}`;
      case 'plugin:fs|exists':
        return this.files.has(path) || this.dirs.has(path);
      case 'plugin:fs|mkdir': {
        const mode = typeof args.mode === 'number' ? args.mode : undefined;
        if (this.dirs.has(path)) {
          if (args.recursive) return null;
          throw EEXIST;
        }
        if (this.files.has(path)) throw EEXIST;
        if (!args.recursive && !this.dirs.has(parentOf(path))) throw ENOENT;
        this.mkdirs(path, mode);
        return null;
      }
      case 'plugin:fs|read_text_file': {
        if (this.dirs.has(path)) throw EISDIR;
        const f = this.files.get(path);
        if (!f) throw ENOENT;
        return f.text;
      }
      case 'plugin:fs|write_text_file': {
        if (!this.dirs.has(parentOf(path))) throw this.files.has(parentOf(path)) ? ENOTDIR : ENOENT;
        if (this.dirs.has(path)) throw EISDIR;
        const mode = typeof args.mode === 'number' ? args.mode : this.files.get(path)?.mode;
        this.files.set(path, { text: String(args.contents ?? ''), mode });
        return null;
      }
      case 'plugin:fs|remove': {
        if (this.files.delete(path)) return null;
        if (this.dirs.has(path)) {
          const prefix = `${path}/`;
          const inside = [...this.files.keys(), ...this.dirs.keys()].filter((p) => p.startsWith(prefix));
          if (inside.length && !args.recursive) throw 'Directory not empty (os error 39)';
          for (const p of inside) {
            this.files.delete(p);
            this.dirs.delete(p);
          }
          this.dirs.delete(path);
          return null;
        }
        throw ENOENT;
      }
      case 'plugin:fs|rename': {
        const from = normalise(String(args.oldPath ?? ''));
        const to = normalise(String(args.newPath ?? ''));
        if (!this.files.has(from) && !this.dirs.has(from)) throw ENOENT;
        if (!this.dirs.has(parentOf(to))) throw ENOENT;
        const moved = (p: string) => p === from || p.startsWith(`${from}/`);
        for (const map of [this.files, this.dirs] as Array<Map<string, unknown>>) {
          for (const [p, v] of [...map.entries()].filter(([p]) => moved(p))) {
            map.delete(p);
            map.set(to + p.slice(from.length), v);
          }
        }
        return null;
      }
      case 'plugin:fs|stat':
      case 'plugin:fs|lstat': {
        const file = this.files.get(path);
        const dir = this.dirs.get(path);
        const entry = file ?? dir;
        if (!entry) throw ENOENT;
        const type = file ? 0o100000 : 0o040000;
        const mode = entry.mode ?? (file ? 0o644 : 0o755);
        return {
          isFile: !!file,
          isDirectory: !file,
          isSymlink: false,
          size: file ? new TextEncoder().encode(file.text).length : 4096,
          mtime: 0,
          mode: type | mode,
          uid: entry.uid ?? this.uid,
          gid: entry.uid ?? this.uid,
        };
      }
      case 'plugin:fs|read_dir': {
        if (!this.dirs.has(path)) throw ENOENT;
        const prefix = path === '/' ? '/' : `${path}/`;
        const direct = (p: string) => p.startsWith(prefix) && p !== path && !p.slice(prefix.length).includes('/');
        return [
          ...[...this.dirs.keys()].filter(direct).map((p) => ({ name: p.slice(prefix.length), isDirectory: true, isFile: false, isSymlink: false })),
          ...[...this.files.keys()].filter(direct).map((p) => ({ name: p.slice(prefix.length), isDirectory: false, isFile: true, isSymlink: false })),
        ];
      }
      case 'read_file_content': {
        const raw = String(args.path ?? '');
        const f = this.files.get(path);
        if (!f) throw `Datei existiert nicht: ${raw}`;
        return f.text;
      }
      case 'real_path': {
        // No links in memory: "." and ".." resolved by the text alone.
        const out: string[] = [];
        for (const part of path.split('/')) {
          if (part === '' || part === '.') continue;
          if (part === '..') out.pop();
          else out.push(part);
        }
        return `/${out.join('/')}`;
      }
      case 'write_file_content': {
        if (this.dirs.has(path)) throw EISDIR;
        this.mkdirs(parentOf(path));
        this.files.set(path, { text: String(args.content ?? ''), mode: this.files.get(path)?.mode });
        return null;
      }
      case 'append_file_line': {
        if (this.dirs.has(path)) throw `Keine regulaere Datei: ${String(args.path ?? '')}`;
        this.mkdirs(parentOf(path));
        const old = this.files.get(path);
        const line = String(args.line ?? '');
        this.files.set(path, { text: `${old?.text ?? ''}${line}${line.endsWith('\n') ? '' : '\n'}`, mode: old?.mode });
        return null;
      }
      case 'list_workspaces':
        return this.listWorkspaces();
      case 'get_workspace': {
        const name = String(args.name ?? '');
        const text = usableName(name) ? this.files.get(`${this.workspacesDir}/${name}/workspace.json`)?.text : undefined;
        if (text === undefined) throw `Workspace '${name}' nicht gefunden`;
        return JSON.parse(text);
      }
      case 'save_workspace': {
        const config = args.config as { name?: unknown } | undefined;
        if (!config || typeof config !== 'object') throw 'command save_workspace missing required key config';
        const name = String(config.name ?? '');
        if (!usableName(name)) throw `Ungueltiger Workspace-Name: ${name}`;
        this.mkdirs(`${this.workspacesDir}/${name}/knowledge`);
        this.files.set(`${this.workspacesDir}/${name}/workspace.json`, { text: JSON.stringify(config, null, 2) });
        return null;
      }
      case 'delete_workspace': {
        const name = String(args.name ?? '');
        if (!usableName(name)) throw `Ungueltiger Workspace-Name: ${name}`;
        this.removeTree(`${this.workspacesDir}/${name}`);
        return null;
      }
      case 'save_chat': {
        const name = String(args.workspace ?? '');
        if (!usableName(name)) throw `Ungueltiger Workspace-Name: ${name}`;
        const messages = typeof args.messages === 'string' ? JSON.parse(args.messages) : (args.messages ?? []);
        this.writeFile(`${this.workspacesDir}/${name}/chats/current.json`, JSON.stringify(messages, null, 2));
        return null;
      }
      case 'load_chat': {
        const name = String(args.workspace ?? '');
        const text = usableName(name) ? this.files.get(`${this.workspacesDir}/${name}/chats/current.json`)?.text : undefined;
        return text === undefined ? [] : JSON.parse(text);
      }
      case 'archive_chat': {
        // The conversation moves to the archive under the next id; no entry record is kept.
        const name = String(args.workspace ?? '');
        const chats = `${this.workspacesDir}/${name}/chats`;
        const text = usableName(name) ? this.files.get(`${chats}/current.json`)?.text : undefined;
        if (text === undefined) throw 'Kein aktiver Chat zum Archivieren';
        const id = String(++this.archived);
        this.writeFile(`${chats}/archive/${id}.json`, text);
        this.files.delete(`${chats}/current.json`);
        return id;
      }
      case 'delete_chat': {
        const name = String(args.workspace ?? '');
        if (usableName(name)) this.files.delete(`${this.workspacesDir}/${name}/chats/current.json`);
        return null;
      }
      case 'plugin:cors|allow_origins':
        this.corsOrigins = [...((args.origins as string[] | undefined) ?? [])];
        return null;
      default:
        throw `Command ${cmd} not allowed by ACL`;
    }
  }
}
