// The records and limits of the self-bridge: the files the application and the
// bridge watcher exchange in the bridge folder, and how long each side waits.

/** request.json: written by the application, taken (deleted) by the watcher. */
export interface SelfBridgeRequest {
  id: string;
  prompt: string;
  /** The working folder for the answer. */
  workspacePath: string;
  /** Milliseconds since the epoch at writing. */
  timestamp: number;
  source: 'morvik-desktop';
}

/** response.json: written by the watcher, deleted by the application once read. */
export interface SelfBridgeResponse {
  id: string;
  /** The CLI's output trimmed (empty on failure). */
  content: string;
  /** Only on failure, at most 500 characters. */
  error?: string;
  timestamp: number;
  duration_ms: number;
}

/** status.json: written by the activation and by every watcher run. */
export interface SelfBridgeStatus {
  active: boolean;
  sessionId?: string;
  lastSeen?: number;
  /** The watcher's process id (only when the watcher wrote the file). */
  pid?: number;
  version: string;
}

export type SelfBridgeActivation = { ok: true } | { ok: false; error: string };

export const SELF_BRIDGE_VERSION = '1.0';
export const SELF_BRIDGE_SOURCE = 'morvik-desktop';

export const POLL_INTERVAL_MS = 500;
/** How long `sendRequest` waits for the answer. */
export const RESPONSE_TIMEOUT_MS = 180_000;
/** A status older than this reads as inactive. */
export const STATUS_STALE_MS = 120_000;
/** The watcher drops requests older than this. */
export const REQUEST_MAX_AGE_MS = 300_000;
/** The limits of the watcher's CLI call. */
export const WATCHER_CLI_TIMEOUT_MS = 120_000;
export const WATCHER_MAX_OUTPUT_BYTES = 10_485_760;
/** The longest error text a response carries. */
export const RESPONSE_ERROR_MAX_CHARS = 500;

export const REQUEST_FILE = 'request.json';
export const RESPONSE_FILE = 'response.json';
export const STATUS_FILE = 'status.json';
export const SESSION_ID_FILE = 'session_id.txt';
