// Approval of custom tools before they run. A tool runs without asking only
// while its files are the ones approved: the trust file in the application
// data folder maps a tool's name to a SHA-256 digest of its tool.json and its
// script. A tool that came from elsewhere (imported, installed, edited, made by
// hand) is shown to the user first; declined or unanswered, nothing starts.
import { getClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { fs, invoke, path } from '../platform';

export const TRUST_FILE_NAME = 'custom-tools-trust.json';
/** A value of the trust file that marks a declined script (followed by its SHA-256), never a digest. */
export const DECLINED_PREFIX = 'declined:';
/** How long a question waits for its answer before it counts as declined. */
export const TRUST_PROMPT_TIMEOUT_MS = 5 * 60 * 1000;
const PRIVATE_FILE_MODE = 0o600;
const PRIVATE_DIR_MODE = 0o700;
const CATEGORY = 'custom-tools';

export const notConfirmedText = (name: string): string => `Ausfuehrung nicht bestaetigt: ${name}`;

/** What the user is shown before a tool runs. */
export interface TrustRequest {
  name: string;
  description: string;
  /** The program that runs the script, when the manifest names one. */
  interpreter: string | null;
  scriptFilename: string;
  /** The whole script (invalid UTF-8 shown as U+FFFD), or a note that it cannot be read. */
  script: string;
}

/** Answers true to run the tool; the signal aborts when the question is given up. */
export type TrustPrompt = (request: TrustRequest, signal: AbortSignal) => Promise<boolean>;

let trustPrompt: TrustPrompt | null = null;

/** Installed by the dialog of the application root (and by tests); null: every question is declined. */
export function setTrustPrompt(prompt: TrustPrompt | null): void {
  trustPrompt = prompt;
}

/** The tool-name rule of the back end: letters, digits, "-" and "_". */
const TOOL_NAME = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}_-]+$/u;

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function sha256(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes as BufferSource));
}

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/** A tool's files as they are on disk now. */
export interface ToolFiles {
  request: TrustRequest;
  /** SHA-256 over the digests of tool.json and of the script. */
  digest: string;
  /** SHA-256 of the script alone. */
  scriptDigest: string;
}

const readBytes = async (file: string): Promise<Uint8Array> => decodeBase64(await invoke('read_file_binary', { path: file }));

/** The back end's answer for a name it has no tool for. */
export const notFoundText = (name: string): string => `Tool '${name}' nicht gefunden`;

/**
 * A script name the back end would run: one file of the tool's own folder,
 * and not its manifest.
 */
export function isScriptFileName(name: string): boolean {
  if (name === '' || name === '.' || name === '..' || /[/\\\0]/.test(name)) return false;
  if (/^[A-Za-z]:/.test(name)) return false;
  return name.toLowerCase() !== 'tool.json';
}

/**
 * Reads the tool's manifest and script. Whatever cannot be read or judged
 * here is refused, with the back end's own text where it has one: a name
 * outside the rule or without tool.json, a manifest that cannot be read or
 * parsed, a script name outside the tool's folder or naming tool.json, a
 * script that cannot be read (too large, missing, no regular file).
 */
export async function readToolFiles(toolsDir: string, name: string): Promise<ToolFiles> {
  if (!TOOL_NAME.test(name)) throw notFoundText(name);
  const folder = `${toolsDir}/${name}`;
  const manifestFile = `${folder}/tool.json`;
  let manifestBytes: Uint8Array;
  try {
    manifestBytes = await readBytes(manifestFile);
  } catch (err) {
    if (await fs.exists(manifestFile).catch(() => true)) {
      throw `${notConfirmedText(name)} (tool.json nicht lesbar: ${errorText(err)})`;
    }
    throw notFoundText(name);
  }
  let manifest: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(manifestBytes));
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('kein Objekt');
    manifest = parsed as Record<string, unknown>;
  } catch (err) {
    throw `${notConfirmedText(name)} (tool.json ungueltig: ${errorText(err)})`;
  }
  if (typeof manifest.script !== 'string' || !isScriptFileName(manifest.script)) {
    throw `${notConfirmedText(name)} (Script-Dateiname nicht erlaubt: ${String(manifest.script)})`;
  }
  const scriptFilename = manifest.script;
  let scriptBytes: Uint8Array;
  try {
    scriptBytes = await readBytes(`${folder}/${scriptFilename}`);
  } catch (err) {
    throw `${notConfirmedText(name)} (Script nicht lesbar: ${errorText(err)})`;
  }
  const scriptDigest = await sha256(scriptBytes);
  const both = new Uint8Array(64);
  both.set(await sha256(manifestBytes), 0);
  both.set(scriptDigest, 32);
  return {
    request: {
      name,
      description: typeof manifest.description === 'string' ? manifest.description : '',
      interpreter: typeof manifest.interpreter === 'string' ? manifest.interpreter : null,
      scriptFilename,
      script: new TextDecoder().decode(scriptBytes),
    },
    digest: hex(await sha256(both)),
    scriptDigest: hex(scriptDigest),
  };
}

/**
 * The approvals: the trust file, plus the approvals of this run when the file
 * cannot be parsed (it is then never overwritten).
 */
export class TrustStore {
  private session = new Map<string, string>();
  private queue: Promise<unknown> = Promise.resolve();
  private reportedBroken = false;

  private async file(): Promise<{ dir: string; file: string }> {
    const dir = await path.appDataDir();
    return { dir, file: path.join(dir, TRUST_FILE_NAME) };
  }

  /** The stored approvals; null when the file exists but is not a map of digests. */
  private async read(): Promise<Record<string, string> | null> {
    const { file } = await this.file();
    if (!(await fs.exists(file))) return {};
    try {
      const data: unknown = JSON.parse(await fs.readTextFile(file));
      if (typeof data !== 'object' || data === null || Array.isArray(data)) throw new Error('kein Objekt');
      if (Object.values(data).some((v) => typeof v !== 'string')) throw new Error('unerwarteter Eintrag');
      return data as Record<string, string>;
    } catch (err) {
      if (!this.reportedBroken) {
        this.reportedBroken = true;
        debugLog.warn(CATEGORY, `${TRUST_FILE_NAME} nicht lesbar, Freigaben gelten nur bis zum Programmende: ${errorText(err)}`);
      }
      return null;
    }
  }

  private async write(data: Record<string, string>): Promise<void> {
    const { dir, file } = await this.file();
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true, mode: PRIVATE_DIR_MODE });
    await fs.writeTextFile(file, `${JSON.stringify(data, null, 2)}\n`, { mode: PRIVATE_FILE_MODE });
  }

  /** Changes run one after the other, so none is lost. */
  private serial<T>(work: () => Promise<T>): Promise<T> {
    const next = this.queue.then(work, work);
    this.queue = next.catch(() => undefined);
    return next;
  }

  /**
   * Remembers that the user did not approve a tool's script. The mark stays
   * when the tool is deleted and gives way only to an approval.
   */
  decline(name: string, scriptDigest: string): Promise<void> {
    const mark = `${DECLINED_PREFIX}${scriptDigest}`;
    this.session.set(name, mark);
    return this.serial(async () => {
      const data = await this.read();
      if (data === null) return;
      await this.write({ ...data, [name]: mark });
    });
  }

  /** True when the name, or this very script under any name, was declined. */
  async isDeclined(name: string, scriptDigest: string): Promise<boolean> {
    const mark = `${DECLINED_PREFIX}${scriptDigest}`;
    const data = { ...((await this.read().catch(() => null)) ?? {}), ...Object.fromEntries(this.session) };
    if (Object.prototype.hasOwnProperty.call(data, name) && data[name].startsWith(DECLINED_PREFIX)) return true;
    return Object.values(data).includes(mark);
  }

  async isTrusted(name: string, digest: string): Promise<boolean> {
    if (this.session.get(name) === digest) return true;
    const data = await this.read().catch(() => null);
    return data !== null && Object.prototype.hasOwnProperty.call(data, name) && data[name] === digest;
  }

  record(name: string, digest: string): Promise<void> {
    this.session.set(name, digest);
    return this.serial(async () => {
      const data = await this.read();
      if (data === null) return;
      await this.write({ ...data, [name]: digest });
    });
  }

  /** Forgets an approval; a decline stays. */
  forget(name: string): Promise<void> {
    if (!this.session.get(name)?.startsWith(DECLINED_PREFIX)) this.session.delete(name);
    return this.serial(async () => {
      const data = await this.read();
      if (data === null || !Object.prototype.hasOwnProperty.call(data, name)) return;
      if (data[name].startsWith(DECLINED_PREFIX)) return;
      const rest = { ...data };
      delete rest[name];
      await this.write(rest);
    });
  }
}

/** Asks before a tool runs whose files are not the approved ones; one question per tool at a time. */
export class TrustGate {
  private open = new Map<string, Promise<boolean | null>>();

  constructor(readonly store: TrustStore = new TrustStore()) {}

  /** Resolves when the tool may run; rejects with the refusal text otherwise. */
  async check(toolsDir: string, name: string): Promise<void> {
    const files = await readToolFiles(toolsDir, name);
    if (await this.store.isTrusted(name, files.digest)) return;
    const answer = await this.ask(files.request);
    if (answer !== true) {
      // Declined or left unanswered by the user: a later create under this name or with this script is not approved.
      if (answer === false) {
        await this.store.decline(name, files.scriptDigest).catch((err) => {
          debugLog.warn(CATEGORY, `Ablehnung nicht gespeichert: ${errorText(err)}`, { name });
        });
      }
      throw notConfirmedText(name);
    }
    await this.store.record(name, files.digest).catch((err) => {
      debugLog.warn(CATEGORY, `Freigabe nicht gespeichert: ${errorText(err)}`, { name });
    });
  }

  /** True when a tool of that name is on disk and its files are not the approved ones (or cannot be judged). */
  async unapprovedOnDisk(toolsDir: string, name: string): Promise<boolean> {
    try {
      const files = await readToolFiles(toolsDir, name);
      return !(await this.store.isTrusted(name, files.digest));
    } catch (err) {
      return err !== notFoundText(name);
    }
  }

  /**
   * Records the tool's current files as approved (a tool this program made
   * itself), unless its name or its script was declined by the user.
   */
  async approve(toolsDir: string, name: string): Promise<boolean> {
    const files = await readToolFiles(toolsDir, name).catch(() => null);
    if (files === null || (await this.store.isDeclined(name, files.scriptDigest))) return false;
    await this.store.record(name, files.digest);
    return true;
  }

  /** The user's answer; null when no dialog is installed to ask. */
  private ask(request: TrustRequest): Promise<boolean | null> {
    const pending = this.open.get(request.name);
    if (pending) return pending;
    const answer = this.question(request).finally(() => this.open.delete(request.name));
    this.open.set(request.name, answer);
    return answer;
  }

  private question(request: TrustRequest): Promise<boolean | null> {
    const prompt = trustPrompt;
    if (!prompt) return Promise.resolve(null);
    const clock = getClock();
    const controller = new AbortController();
    return new Promise<boolean>((resolve) => {
      const timer = clock.setTimeout(() => {
        controller.abort();
        resolve(false);
      }, TRUST_PROMPT_TIMEOUT_MS);
      const settle = (approved: boolean) => {
        clock.clearTimeout(timer);
        resolve(approved && !controller.signal.aborted);
      };
      prompt(request, controller.signal).then(
        (approved) => settle(approved === true),
        () => settle(false),
      );
    });
  }
}
