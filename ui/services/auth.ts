// The account session at the maker's services, read from ~/.morvik/auth.json.
import { create } from 'zustand';
import { fs, path } from '../platform';
import { ensureMorvikDir, morvikDir, writePrivateTextFile } from './morvikDir';
import { reportDamagedFile } from './damagedFiles';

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

/**
 * The stored object when the file holds a session, else null. Never fails;
 * `onDamaged` hears of a file that is there but cannot be read or is no JSON
 * object.
 */
async function readStoredSession(file: string, onDamaged?: (why: string) => void): Promise<Stored | null> {
  let text: string;
  try {
    if (!(await fs.exists(file))) return null;
    text = await fs.readTextFile(file);
  } catch (err) {
    onDamaged?.(err instanceof Error ? err.message : String(err));
    return null;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    onDamaged?.('kein gueltiges JSON');
    return null;
  }
  if (!isObject(parsed)) {
    onDamaged?.('kein JSON-Objekt');
    return null;
  }
  return holdsSession(parsed) ? parsed : null;
}

/** Loads the session once at start; never fails. */
export async function loadSession(): Promise<void> {
  useAuthStore.setState({ isLoading: true });
  let stored: Stored | null = null;
  try {
    const file = await authFile();
    stored = await readStoredSession(file, () =>
      reportDamagedFile({
        file,
        keptAt: file,
        meanwhile: 'Morvik arbeitet ohne Sitzung (Rolle "user", ohne Agent-Token), bis die Datei repariert ist.',
      }),
    );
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
      const stored = (await readStoredSession(file)) ?? {};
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
