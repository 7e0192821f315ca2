// The terminal panel's state and its shell: which shell the widget is
// attached to (the one local shell of the back end or the remote shell of a
// connected server), the event listeners of that shell, starting, stopping
// and switching, and the agent's echo. The widget itself is behind
// `TerminalScreen`, so this runs without a browser.
import { getClock } from '../../base/clock';
import { invoke, listen } from '../../platform';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { currentProjectFolder } from './projectFolder';
import { sshManager } from '../../services/panels/sshManager';
import { ShellOutputFlow } from './terminalFlow';

/** What the session needs of the widget. */
export interface TerminalScreen {
  /** `written` is called once the widget has processed the text. */
  write(text: string, written?: () => void): void;
  /** Empties the scrollback and the screen, keeping the prompt line. */
  clear(): void;
  /** Back to the widget's initial state. */
  reset(): void;
}

export type ShellChoice = 'local' | (string & {});

export interface AgentOutput {
  command?: unknown;
  output?: unknown;
}

const GREY = '\x1b[90m';
const RED = '\x1b[31m';
const PLAIN = '\x1b[0m';
export const grey = (text: string) => `${GREY}${text}${PLAIN}`;
export const red = (text: string) => `${RED}${text}${PLAIN}`;

/** Pause after a kill, so the back end has cleared its state before the next spawn. */
export const KILL_PAUSE_MS = 250;
/**
 * Longest wait for the local shell's end after `kill_shell`: the back end
 * gives the shell's group 300 ms before SIGKILL and then at most 3 s to let
 * go of the output.
 */
export const LOCAL_EXIT_WAIT_MS = 4000;

// The stops of every panel still under way: a panel mounted while the last
// one is still ending its shell waits for that before it spawns.
let stopsUnderWay: Promise<unknown> = Promise.resolve();

function track(stop: Promise<void>): Promise<void> {
  stopsUnderWay = Promise.all([stopsUnderWay, stop]);
  return stop;
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => getClock().setTimeout(resolve, ms));
}

/** Resolves when `event` resolves or after `ms`, whichever is first. */
function within(event: Promise<void>, ms: number): Promise<void> {
  const clock = getClock();
  let timer: unknown;
  return Promise.race([event, new Promise<void>((resolve) => (timer = clock.setTimeout(resolve, ms)))]).finally(() =>
    clock.clearTimeout(timer),
  );
}

export class TerminalSession {
  /** What the header shows as chosen. */
  selection: ShellChoice = 'local';
  /** What the running shell is attached to. */
  mode: ShellChoice = 'local';
  /** Whether this panel believes a shell is attached. */
  running = false;
  private listeners: Array<() => void> = [];
  private workspaceName: string | null;
  private screen: TerminalScreen | null;
  // Starts and stops run one after the other, in the order asked.
  private queue: Promise<void> = Promise.resolve();
  // Keystrokes go to the shell one call at a time, in order.
  private typed: Promise<void> = Promise.resolve();
  // Set while a spawn waits for its answer: the shell's prompt can be shown
  // before that answer arrives, and keys typed then wait for it.
  private starting: Promise<void> | null = null;
  // The local shell's output reported back as written, so a flood waits for the widget.
  private readonly flow = new ShellOutputFlow((length) =>
    void invoke('ack_shell_output', length === undefined ? {} : { length }).catch(() => {}),
  );

  constructor(screen: TerminalScreen, workspaceName: string | null) {
    this.screen = screen;
    this.workspaceName = workspaceName;
  }

  /** Opening the panel: the local shell starts. Resolves when it has. */
  open(): Promise<void> {
    return this.enqueue(() => this.startLocal());
  }

  /** Closing the panel: the widget is gone from now on; the shell is stopped. */
  close(): Promise<void> {
    this.screen = null;
    return this.enqueue(() => this.stop());
  }

  /**
   * Keyboard input of the widget, sent unchanged (the shell's terminal makes
   * Enter's CR a line end and Ctrl+C an interrupt); dropped while no shell
   * runs. Each chunk waits for the answer to the one before: the back end
   * runs every call as a task of its own, so calls in flight together may
   * overtake each other. Keys typed while a start waits for its answer are
   * sent once it has come, if the shell runs then.
   */
  input(data: string): void {
    if (!this.running && !this.starting) return;
    const mode = this.mode;
    const started = this.starting;
    const send = () => (mode === 'local' ? invoke('write_shell_stdin', { data }) : sshManager.writeShellStdin(mode, data));
    const sendWhenRunning = () => (this.running && this.mode === mode ? send() : undefined);
    this.typed = this.typed
      .then(() => started)
      .then(sendWhenRunning)
      .catch(() => {});
  }

  /** Runs a start with `starting` set until it has settled whether the shell runs. */
  private async spawning(start: () => Promise<void>): Promise<void> {
    let settled!: () => void;
    const started = new Promise<void>((resolve) => (settled = resolve));
    this.starting = started;
    try {
      await start();
    } finally {
      if (this.starting === started) this.starting = null;
      settled();
    }
  }

  /** Choosing in the header. */
  choose(choice: ShellChoice): Promise<void> {
    this.selection = choice;
    this.screen?.clear();
    return this.enqueue(() => (choice === 'local' ? this.startLocal() : this.startRemote(choice)));
  }

  /** The active workspace may have changed: a new local shell in its folder. Remote shells stay. */
  workspaceChanged(name: string | null): Promise<void> {
    if (name === this.workspaceName || !this.screen || this.mode !== 'local') return this.queue;
    this.workspaceName = name;
    this.screen.reset();
    return this.enqueue(() => this.startLocal());
  }

  /** A command an assistant ran, with its output; never sent to the shell. */
  agentOutput(detail: AgentOutput | null | undefined): void {
    if (!this.screen) return;
    const command = String(detail?.command ?? '');
    const output = String(detail?.output ?? '');
    this.screen.write(`\r\n${grey(`[Agent] $ ${command}`)}\r\n`);
    this.screen.write(`${output.replace(/\n/g, '\r\n')}\r\n`);
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(step, step);
    return this.queue;
  }

  private write(text: string): void {
    if (text) this.screen?.write(text);
  }

  /** Output of the local shell: reported to the back end once the widget has written it. */
  private writeOutput(text: string): void {
    if (!text || !this.screen) return;
    const length = text.length;
    this.screen.write(text, () => this.flow.written(length));
  }

  private async startLocal(): Promise<void> {
    await this.stop();
    this.mode = 'local';
    // The shell starts in this workspace's folder: it is the one seen last,
    // also after a change made while a remote shell was attached.
    this.workspaceName = useWorkspaceStore.getState().activeWorkspace?.name ?? null;
    await stopsUnderWay;
    // A start failure or a very quick end may be heard before the spawn's answer.
    let ended = false;
    this.listeners.push(
      await listen<string>('shell:stdout', (e) => this.writeOutput(e.payload)),
      await listen<string>('shell:stderr', (e) => this.writeOutput(e.payload)),
      await listen<number | null>('shell:exit', (e) => {
        if (e.payload !== null && e.payload !== 0) this.write(`\r\n${grey(`[Shell beendet mit Code ${e.payload}]`)}\r\n`);
        ended = true;
        this.running = false;
      }),
      await listen<string>('shell:error', (e) => {
        this.write(`${red(`Shell-Fehler: ${e.payload}`)}\r\n`);
        ended = true;
        this.running = false;
      }),
    );
    await this.spawning(async () => {
      try {
        await invoke('spawn_shell', { cwd: currentProjectFolder() });
        this.running = !ended;
      } catch (err) {
        const text = errorText(err);
        if (text.includes('laeuft bereits')) {
          // The back end's shell is there already and is used; what it sent
          // before this panel was there is not waited for.
          this.running = true;
          this.flow.attached();
        } else {
          this.write(`${red(`Shell-Fehler: ${text}`)}\r\n`);
        }
      }
    });
  }

  private async startRemote(serverId: string): Promise<void> {
    await this.stop();
    this.mode = serverId;
    await stopsUnderWay;
    type Chunk = { server_id?: unknown; data?: unknown };
    type End = { server_id?: unknown; code?: unknown };
    const mine = (p: { server_id?: unknown } | null | undefined) => p?.server_id === serverId;
    let ended = false;
    this.listeners.push(
      await listen<Chunk>('ssh_shell:stdout', (e) => mine(e.payload) && this.write(String(e.payload.data ?? ''))),
      await listen<Chunk>('ssh_shell:stderr', (e) => mine(e.payload) && this.write(String(e.payload.data ?? ''))),
      await listen<End>('ssh_shell:exit', (e) => {
        if (!mine(e.payload)) return;
        const code = e.payload.code ?? 'unbekannt';
        this.write(`\r\n${grey(`[SSH Shell beendet (Code: ${code})]`)}\r\n`);
        ended = true;
        this.running = false;
      }),
    );
    await this.spawning(async () => {
      try {
        await sshManager.spawnShell(serverId);
        this.running = !ended;
        this.screen?.clear();
      } catch (err) {
        this.write(`${red(`SSH Shell-Fehler: ${errorText(err)}`)}\r\n`);
      }
    });
  }

  private stop(): Promise<void> {
    return track(this.stopShell());
  }

  private async stopShell(): Promise<void> {
    for (const off of this.listeners.splice(0)) off();
    if (!this.running) return;
    if (this.mode === 'local') {
      // bash ignores SIGTERM, so the back end needs a moment; a new shell
      // spawned before its end would find "Shell laeuft bereits" and attach
      // to the dying one.
      let exited!: () => void;
      const exit = new Promise<void>((resolve) => (exited = resolve));
      const off = await listen('shell:exit', () => exited());
      try {
        await invoke('kill_shell');
        await within(exit, LOCAL_EXIT_WAIT_MS);
      } catch {
        // no shell there any more
      } finally {
        off();
      }
    } else {
      await sshManager.killShell(this.mode).catch(() => {});
    }
    this.running = false;
    await pause(KILL_PAUSE_MS);
  }
}
