// The account session's read, begun by the entry module before the rest of the
// front end is evaluated: its answers arrive while the modules load, so the
// first render usually finds the session loaded and shows the layout at once.
import { loadSession } from '../services/auth';

export const sessionAtStart: Promise<void> = loadSession();
