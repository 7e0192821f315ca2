// Front-end platform adapter: every call into the desktop shell goes through
// these functions. Commands of the back end are reached with `invoke`, back-end
// events with `listen`.
import { addListener, call, type ShellEvent } from './bridge';
import type { CallAnswer, CallName, CallRest } from './commands';

export type { ShellEvent } from './bridge';
export { setTransport } from './bridge';
export { closeRequested, onCloseRequested } from './leave';
export type { CallAnswer, CallArgs, CallName, Calls } from './commands';

/**
 * Calls a back-end command by its name in ./commands; resolves with its answer,
 * rejects with its error text.
 */
export function invoke<N extends CallName>(cmd: N, ...rest: CallRest<N>): Promise<CallAnswer<N>> {
  return call(cmd, ...rest);
}

/** Listens to a back-end event; resolves with a function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
  return addListener(event, handler as (e: ShellEvent<any>) => void);
}

export * as fs from './fs';
export * as path from './path';
export * as shell from './shell';
export * as app from './app';
export * as protection from './protect';
