// The account session at the maker's services, read from ~/.morvik/auth.json.
import { create } from 'zustand';
import { fs, path } from '../platform';
import { ensureMorvikDir, morvikDir, writePrivateTextFile } from './morvikDir';
import { keepDamagedAside } from './damagedFiles';

export interface CapabilitySet {
  canSelfModify: boolean;
  canInstallPlugins: boolean;
  canCreateAgents: boolean;
  canAccessSystem: boolean;
  canEvolve: boolean;
}

export const OWNER_CAPABILITIES: Readonly<CapabilitySet> = Object.freeze({
  canSelfModify: true,
  canInstallPlugins: true,
  canCreateAgents: true,
  canAccessSystem: true,
  canEvolve: true,
});

export const USER_CAPABILITIES: Readonly<CapabilitySet> = Object.freeze({
  canSelfModify: false,
  canInstallPlugins: true,
  canCreateAgents: true,
  canAccessSystem: true,
  canEvolve: false,
});

export interface JwtPair {
  access: string;
  refresh: string;
}

export interface AuthState {
  isLoading: boolean;
  userRole: string;
  capabilities: CapabilitySet;
  jwt: JwtPair | null;
  user: Record<string, unknown> | null;
  agentToken: string | null;
}

export const useAuthStore = create<AuthState>()(() => ({
  isLoading: true,
  userRole: 'user',
  capabilities: { ...USER_CAPABILITIES },
  jwt: null,
  user: null,
  agentToken: null,
}));

type Stored = Record<string, unknown>;

async function authFile(): Promise<string> {
  return path.join(await morvikDir(), 'auth.json');
}

function nonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v !== '';
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/** True when the stored object counts as a session: a non-empty access token or agent token. */
function holdsSession(o: Stored): boolean {
  return (isObject(o.jwt) && nonEmptyText(o.jwt.access)) || nonEmptyText(o.agentToken);
}

const SESSION_ANEW = 'Morvik arbeitet ohne Sitzung (Rolle "user", ohne Agent-Token); die naechste Anmeldung wird in einer neuen auth.json gespeichert.';

/** What auth.json holds: its object (null when there is none), or that it is damaged. */
type StoredRead = { damaged: false; stored: Stored | null } | { damaged: true };

/** Reads auth.json; a file that is there but cannot be read or is no JSON object is damaged. Never fails. */
async function readStoredFile(file: string): Promise<StoredRead> {
  let text: string;
  try {
    if (!(await fs.exists(file))) return { damaged: false, stored: null };
    text = await fs.readTextFile(file);
  } catch {
    return { damaged: true };
  }
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? { damaged: false, stored: parsed } : { damaged: true };
  } catch {
    return { damaged: true };
  }
}

/**
 * The stored object when the file holds a session, else null. A damaged file
 * is kept aside as auth.json.defekt-<ms> (the user is told) and the session
 * starts without it.
 */
async function readStoredSession(file: string): Promise<Stored | null> {
  const read = await readStoredFile(file);
  if (read.damaged) {
    await keepDamagedAside(file, SESSION_ANEW);
    return null;
  }
  return read.stored !== null && holdsSession(read.stored) ? read.stored : null;
}

/** Loads the session once at start; never fails. */
export async function loadSession(): Promise<void> {
  useAuthStore.setState({ isLoading: true });
  let stored: Stored | null = null;
  try {
    const file = await authFile();
    stored = await readStoredSession(file);
  } catch {
    stored = null;
  }
  if (!stored) {
    useAuthStore.setState({ isLoading: false });
    return;
  }
  const role = nonEmptyText(stored.role) ? stored.role : 'user';
  const jwt = isObject(stored.jwt) ? (stored.jwt as unknown as JwtPair) : null;
  const user = isObject(stored.user) ? stored.user : null;
  useAuthStore.setState({
    userRole: role,
    capabilities: { ...(role === 'owner' ? OWNER_CAPABILITIES : USER_CAPABILITIES) },
    jwt,
    user,
    agentToken: nonEmptyText(stored.agentToken) ? stored.agentToken : null,
    isLoading: false,
  });
}

/** The agent token of the loaded session, or null. */
export function getAgentToken(): string | null {
  return useAuthStore.getState().agentToken;
}

/** The header value for calls to the maker's services: "Agent <token>", or "" without a token. */
export function agentAuthorization(): string {
  const token = getAgentToken();
  return token ? `Agent ${token}` : '';
}

export interface SessionUpdate {
  role?: string;
  jwt?: JwtPair;
  user?: Record<string, unknown>;
  agentToken?: string;
}

let saveQueue: Promise<void> = Promise.resolve();

/**
 * Stores a session in auth.json: lays the given members over the stored ones
 * (members not given keep their values, unknown members stay). The file holds
 * tokens, so it is written for the user alone. Never fails towards its caller.
 */
export function saveSession(update: SessionUpdate): Promise<void> {
  const run = saveQueue.then(async () => {
    try {
      const dir = await ensureMorvikDir();
      const file = path.join(dir, 'auth.json');
      // A damaged file is kept aside first; while it cannot be, nothing is written over it.
      const read = await readStoredFile(file);
      if (read.damaged && (await keepDamagedAside(file, SESSION_ANEW)) === null)
        throw new Error(`${file} ist beschaedigt und wird nicht ueberschrieben`);
      const stored = (!read.damaged && read.stored) || {};
      const next: Stored = { ...stored };
      for (const [key, value] of Object.entries(update)) if (value !== undefined) next[key] = value;
      await writePrivateTextFile(file, JSON.stringify(next, null, 2));
    } catch (err) {
      console.error('Auth konnte nicht gespeichert werden:', err instanceof Error ? err.message : String(err));
    }
  });
  saveQueue = run;
  return run;
}
