// Protection of secrets for the current user (stand-in for the per-user data
// protection of other systems). A protected value is an opaque text that only
// this user on this machine can turn back into the plain value.
import { call } from './bridge';

export function protect(value: string): Promise<string> {
  return call('plugin:protect|protect', { value });
}

export function unprotect(value: string): Promise<string> {
  return call('plugin:protect|unprotect', { value });
}
