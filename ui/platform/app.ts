// The application's identity as the desktop shell reports it.
import { call } from './bridge';

export function getVersion(): Promise<string> {
  return call('plugin:app|version');
}

export function getName(): Promise<string> {
  return call('plugin:app|name');
}

export function getIdentifier(): Promise<string> {
  return call('plugin:app|identifier');
}
