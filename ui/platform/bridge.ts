// The one place that knows how the page talks to the desktop shell.
// Calls: window.webkit.messageHandlers.morvik.postMessage({cmd, args}) returns
// a Promise that resolves with the answer or rejects with Error(text).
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

const shellTransport: Transport = (cmd, args) => {
  const handler = window.webkit?.messageHandlers?.morvik;
  if (!handler) return Promise.reject('Keine Verbindung zum Desktop-Programm');
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return handler.postMessage({ cmd, bytes: Array.from(view) });
  }
  return handler.postMessage({ cmd, args });
};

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
