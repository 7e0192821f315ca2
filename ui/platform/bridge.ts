// The one place that knows how the page talks to the desktop shell.
// Calls: window.webkit.messageHandlers.morvik.postMessage({cmd, args}) returns
// a Promise that resolves with the answer or rejects with Error(text). A call
// with a large text or byte array is posted to app://localhost/call instead
// (answer: 200 with the JSON, or the failure text); both are decided alike.
// Events: the shell calls window.__morvikDeliver([[name, payload], ...]).
import type { CallAnswer, CallName, CallRest } from './commands';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

type Handler = (event: ShellEvent<any>) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { morvik?: MessageHandler } };
    __morvikDeliver?: (batch: Array<[string, unknown]>) => void;
    __morvikPending?: Array<[string, unknown]>;
  }
}

/** Replaced in tests: the function that carries one call to the shell. */
export type Transport = (cmd: string, args: unknown) => Promise<unknown>;

/**
 * Calls whose longest text (in UTF-16 units) or byte array (in bytes) is at
 * least this long travel as a request to the app's own scheme, with that value
 * as the raw body; the rest travel as script messages.
 */
const LARGE_BODY = 128 * 1024;
let largeBody = LARGE_BODY;

export function largeBodyThreshold(): number {
  return largeBody;
}

/** For tests: 0 sends every call as a request; null restores the default. */
export function setLargeBodyThreshold(bytes: number | null): void {
  largeBody = bytes ?? LARGE_BODY;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function wellFormed(text: string): boolean {
  const own = (text as unknown as { isWellFormed?: () => boolean }).isWellFormed;
  return own ? own.call(text) : !LONE_SURROGATE.test(text);
}

/** Standard Base64 of bytes. */
export function base64(bytes: Uint8Array): string {
  // One character per byte, built a block at a time (a character at a time
  // costs seconds on large files).
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += BASE64_BLOCK)
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_BLOCK) as unknown as number[]));
  return btoa(parts.join(''));
}

const BASE64_BLOCK = 0x8000;

function asBytes(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  return value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

interface Body {
  /** The argument it fills; none when the bytes are the whole payload. */
  key?: string;
  kind: 'text' | 'bytes';
  value: string | Uint8Array;
}

/**
 * The value that would travel as the raw body, and its length: the whole
 * payload when it is bytes, else the longest text (one a script message can
 * carry, so a text with a lone surrogate stays in the JSON and is refused as
 * it is on the other path) or byte array among the arguments.
 */
function pickBody(args: unknown): { body?: Body; size: number } {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    const bytes = asBytes(args);
    return { body: { kind: 'bytes', value: bytes }, size: bytes.byteLength };
  }
  let best: { body?: Body; size: number } = { size: -1 };
  if (args && typeof args === 'object' && !Array.isArray(args)) {
    for (const [key, value] of Object.entries(args)) {
      if (typeof value === 'string' && value.length > best.size && wellFormed(value))
        best = { body: { key, kind: 'text', value }, size: value.length };
      else if (value instanceof Uint8Array && value.byteLength > best.size)
        best = { body: { key, kind: 'bytes', value }, size: value.byteLength };
    }
  }
  return { body: best.body, size: Math.max(best.size, 0) };
}

/** Longest envelope (URI-encoded) a request carries in its header. */
const MAX_ENVELOPE = 64 * 1024;

interface CallRequest {
  envelope: string;
  body?: string | Uint8Array<ArrayBuffer>;
}

/**
 * The request for a call (see the shell's call_body): the envelope for the
 * header, the large value as the raw body. Undefined when the call has to
 * travel as a script message: its arguments have no JSON form, or the
 * envelope would be too long for a header.
 */
function callRequest(cmd: string, args: unknown, body: Body | undefined): CallRequest | undefined {
  const envelope: Record<string, unknown> = { cmd };
  if (!body || body.key !== undefined) {
    let rest = args;
    if (body?.key !== undefined) {
      const copy = { ...(args as Record<string, unknown>) };
      delete copy[body.key];
      rest = copy;
    }
    try {
      envelope.args = JSON.stringify(rest);
    } catch {
      return undefined;
    }
  }
  if (body) {
    envelope.kind = body.kind;
    if (body.key !== undefined) envelope.key = body.key;
    envelope.size = typeof body.value === 'string' ? body.value.length : body.value.byteLength;
  }
  const encoded = encodeURIComponent(JSON.stringify(envelope));
  if (encoded.length > MAX_ENVELOPE) return undefined;
  // A byte array is sent as it is, a text as a string body, which the web
  // view sends as its UTF-8 bytes (the text is well-formed, so they are
  // exact); the web view encodes it faster than the page's TextEncoder. Never
  // a Blob body: reading one crashes the shell.
  return { envelope: encoded, body: body?.value as string | Uint8Array<ArrayBuffer> | undefined };
}

async function requestCall(request: CallRequest): Promise<unknown> {
  const res = await fetch('/call', {
    method: 'POST',
    body: request.body,
    headers: { 'Content-Type': 'application/octet-stream', 'X-Morvik-Call': request.envelope },
  });
  const text = await res.text();
  if (!res.ok) throw new Error(text);
  try {
    return JSON.parse(text);
  } catch {
    throw new Error('answer is not valid JSON');
  }
}

const shellTransport: Transport = (cmd, args) => {
  const handler = window.webkit?.messageHandlers?.morvik;
  if (!handler) return Promise.reject('Keine Verbindung zum Desktop-Programm');
  const { body, size } = pickBody(args);
  const request = size >= largeBody && location.protocol === 'app:' ? callRequest(cmd, args, body) : undefined;
  if (request) return requestCall(request);
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return handler.postMessage({ cmd, bytes: Array.from(asBytes(args)) });
  return handler.postMessage({ cmd, args: withBase64(args) });
};

/**
 * A script message cannot carry a byte array among the arguments (the page's
 * dev server, or an envelope too long for a header): each travels as Base64,
 * the form write_file reads.
 */
function withBase64(args: unknown): unknown {
  if (!args || typeof args !== 'object' || Array.isArray(args)) return args;
  const entries = Object.entries(args);
  if (!entries.some(([, value]) => value instanceof Uint8Array)) return args;
  return Object.fromEntries(entries.map(([key, value]) => [key, value instanceof Uint8Array ? base64(value) : value]));
}


let transport: Transport = shellTransport;

export function setTransport(t: Transport | null): void {
  transport = t ?? shellTransport;
}

/**
 * Calls a back-end command or platform operation declared in ./commands;
 * rejects with the failure text.
 */
export async function call<N extends CallName>(cmd: N, ...rest: CallRest<N>): Promise<CallAnswer<N>> {
  const args: unknown = rest[0] ?? {};
  try {
    return (await transport(cmd, args)) as CallAnswer<N>;
  } catch (err) {
    if (err instanceof Error) throw err.message;
    throw err;
  }
}

const listeners = new Map<string, Set<Handler>>();

export function deliver(batch: Array<[string, unknown]>): void {
  for (const [event, payload] of batch) {
    const set = listeners.get(event);
    if (!set) continue;
    for (const h of [...set]) {
      try {
        h({ event, payload });
      } catch (err) {
        console.error('[events] listener failed', event, err);
      }
    }
  }
}

export function addListener(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
}

if (typeof window !== 'undefined') {
  const pending = window.__morvikPending ?? [];
  window.__morvikPending = [];
  window.__morvikDeliver = deliver;
  if (pending.length) deliver(pending);
}
