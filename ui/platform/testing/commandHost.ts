// Front-end tests against the real back end: starts the test-only command
// host (build/tests/morvik-command-host), which serves the release command
// table and the platform operations of window "main" over standard input and
// output, with a temporary HOME and XDG_DATA_HOME. `startCommandHost` installs
// it as the bridge's transport and hands its events to the bridge; `stop`
// closes its input (the host then ends every process it started), puts the
// shell transport back and removes the temporary folders.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { deliver, setTransport, type Transport } from '../bridge';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BUILD_DIR = process.env.MORVIK_BUILD_DIR ?? join(REPO_ROOT, 'build');
export const COMMAND_HOST = join(BUILD_DIR, 'tests', 'morvik-command-host');
export const BUILD_COMMAND = 'cmake --build build --target morvik-command-host';

export interface CommandHostOptions {
  /** Further environment of the host (settings MORVIK_*, DISPLAY, PATH ...). */
  env?: Record<string, string>;
  /** Install as the bridge's transport and event source (default true). */
  install?: boolean;
  /** The host's working folder, where calls without a folder run (default the temporary HOME). */
  cwd?: string;
  /**
   * An existing folder to use as HOME (XDG_DATA_HOME below it), for a host
   * started again on what an earlier one left; `stop` leaves it in place.
   */
  home?: string;
}

export interface CommandHost {
  /** The temporary home folder (real path, no symbolic links). */
  readonly home: string;
  /** The temporary XDG_DATA_HOME. */
  readonly dataHome: string;
  /** Carries one call to the host; rejects with the back end's exact text. */
  readonly transport: Transport;
  /** Every event the host sent, in order. */
  readonly events: Array<[string, unknown]>;
  stop(): Promise<void>;
  /** Ends the host at once with SIGKILL, as a crash would; resolves once it is gone. */
  kill(): Promise<void>;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

function hostEnvironment(home: string, dataHome: string, extra: Record<string, string>): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (value !== undefined && (key === 'PATH' || key.startsWith('MORVIK_'))) env[key] = value;
  }
  return { ...env, HOME: home, XDG_DATA_HOME: dataHome, LANG: 'C.UTF-8', ...extra };
}

export async function startCommandHost(options: CommandHostOptions = {}): Promise<CommandHost> {
  if (!existsSync(COMMAND_HOST)) {
    throw new Error(`The command host is not built (${COMMAND_HOST}). Build it with: ${BUILD_COMMAND}`);
  }
  const ownHome = options.home === undefined;
  const home = realpathSync(options.home ?? mkdtempSync(join(tmpdir(), 'morvik-host-home-')));
  const dataHome = join(home, '.local', 'share');
  mkdirSync(dataHome, { recursive: true });

  const child: ChildProcessWithoutNullStreams = spawn(COMMAND_HOST, [], {
    cwd: options.cwd ?? home,
    env: hostEnvironment(home, dataHome, options.env ?? {}),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = new Map<number, Pending>();
  const events: Array<[string, unknown]> = [];
  let nextId = 1;
  let ended = false;
  let stderr = '';
  const install = options.install ?? true;

  const exited = new Promise<void>((done) => {
    child.on('exit', () => {
      ended = true;
      for (const p of pending.values()) p.reject(`command host ended${stderr ? `: ${stderr.trim()}` : ''}`);
      pending.clear();
      done();
    });
  });
  child.on('error', (err) => {
    stderr += String(err);
  });
  // A host that was killed cannot take a call's line any more; the call is
  // rejected when the host's exit is seen.
  child.stdin.on('error', () => {});
  child.stderr.on('data', (d) => {
    stderr = (stderr + String(d)).slice(-4000);
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message: { id?: number; ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown };
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === 'string') {
      events.push([message.event, message.payload]);
      if (install) deliver([[message.event, message.payload]]);
      return;
    }
    const p = typeof message.id === 'number' ? pending.get(message.id) : undefined;
    if (!p) return;
    pending.delete(message.id as number);
    if (message.ok) p.resolve(message.value ?? null);
    else p.reject(message.error ?? '');
  });

  const transport: Transport = (cmd, args) =>
    new Promise((resolvePromise, rejectPromise) => {
      if (ended) {
        rejectPromise('command host ended');
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve: resolvePromise, reject: rejectPromise });
      // Byte arrays (a large write posts them as they are) travel as Base64,
      // the form write_file reads from a script message.
      const line = JSON.stringify({ id, cmd, args: args ?? {} }, (_key, value: unknown) =>
        value instanceof Uint8Array ? Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64') : value,
      );
      child.stdin.write(`${line}\n`);
    });

  if (install) setTransport(transport);

  return {
    home,
    dataHome,
    transport,
    events,
    async stop() {
      if (install) setTransport(null);
      if (!ended) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      if (ownHome) rmSync(home, { recursive: true, force: true });
    },
    async kill() {
      if (!ended) child.kill('SIGKILL');
      await exited;
      if (install) setTransport(null);
    },
  };
}
