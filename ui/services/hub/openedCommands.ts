// The ids of the hub commands this desktop has opened, kept in
// ~/.morvik/hub-opened-commands.json beside the time each was opened, so that a
// command the hub delivers again after a crash or a restart is not run a
// second time. An id is written before its command runs.
//
// An envelope passes while its time lies at most five minutes behind or ahead
// of this desktop's clock; an id is kept until no envelope opened with it could
// pass again (ten minutes after its opening), then the file drops it at the
// next write; the program run itself remembers every id. A file that cannot be
// read counts as empty.
import { getClock } from '../../base/clock';
import { fs, path } from '../../platform';
import { ensureMorvikDir, morvikDir, PRIVATE_FILE_MODE } from '../morvikDir';
import { DEFAULT_MAX_AGE_MS } from './crypto';

export const OPENED_COMMANDS_FILE = 'hub-opened-commands.json';
/** How long an opened id is kept: the age window behind and ahead of the opening. */
export const OPENED_KEEP_MS = 2 * DEFAULT_MAX_AGE_MS;

/** Where opened ids are kept between program runs. */
export interface OpenedCommandStore {
  /** The ids opened within the keeping time, with the time each was opened (ms). */
  load(): Promise<Record<string, number>>;
  save(opened: Record<string, number>): Promise<void>;
}

/** The file in ~/.morvik. */
export const fileOpenedStore: OpenedCommandStore = {
  async load() {
    const file = path.join(await morvikDir(), OPENED_COMMANDS_FILE);
    if (!(await fs.exists(file))) return {};
    const data: unknown = JSON.parse(await fs.readTextFile(file));
    const out: Record<string, number> = {};
    if (typeof data === 'object' && data !== null && !Array.isArray(data))
      for (const [id, at] of Object.entries(data)) if (typeof at === 'number' && Number.isFinite(at)) out[id] = at;
    return out;
  },
  async save(opened) {
    const file = path.join(await ensureMorvikDir(), OPENED_COMMANDS_FILE);
    await fs.writeTextFile(file, JSON.stringify(opened), { mode: PRIVATE_FILE_MODE });
  },
};

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The opened ids of this program run and of the runs before it. */
export class OpenedCommands {
  private opened = new Map<string, number>();
  private loaded: Promise<void> | null = null;
  /** Writes run one after the other, each with the state of its time. */
  private writing: Promise<void> = Promise.resolve();

  constructor(private readonly store: OpenedCommandStore = fileOpenedStore) {}

  private load(): Promise<void> {
    this.loaded ??= this.store.load().then(
      (kept) => {
        const now = getClock().now();
        for (const [id, at] of Object.entries(kept)) if (now - at <= OPENED_KEEP_MS && !this.opened.has(id)) this.opened.set(id, at);
      },
      (err) => console.warn('[Hub] Geoeffnete Commands nicht lesbar, Liste beginnt leer:', errorText(err)),
    );
    return this.loaded;
  }

  /**
   * Claims an id for running: false when it was opened before (in this run or
   * within the keeping time before it). A true answer comes once the id is on
   * disk, or in memory when the write failed.
   */
  async claim(id: string): Promise<boolean> {
    await this.load();
    if (this.opened.has(id)) return false;
    const now = getClock().now();
    this.opened.set(id, now);
    // This run remembers every id; the file only those still within the keeping time.
    const snapshot = Object.fromEntries([...this.opened].filter(([, at]) => now - at <= OPENED_KEEP_MS));
    const write = this.writing.then(() => this.store.save(snapshot));
    this.writing = write.catch(() => undefined);
    try {
      await write;
    } catch (err) {
      console.warn('[Hub] Geoeffnete Commands nicht gespeichert (ein Neustart koennte den Command wiederholen):', errorText(err));
    }
    return true;
  }
}
