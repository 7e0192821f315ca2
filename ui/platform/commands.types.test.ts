// The map of calls types `invoke` and `call`: a misspelt name, a wrong or
// missing argument key and a wrong value type fail the type check
// (`npm run typecheck`), and the answer has the declared type. Each
// `@ts-expect-error` fails the type check when its line stops being an error.
import { afterEach, describe, expect, expectTypeOf, it } from 'vitest';
import { invoke, setTransport } from './index';
import { call } from './bridge';
import type { WorkspaceConfig } from '../base/workspaceTypes';

afterEach(() => setTransport(null));

describe('the typed calls', () => {
  it('refuse what the map does not declare, and pass what it does', async () => {
    const seen: Array<[string, unknown]> = [];
    setTransport(async (cmd, args) => {
      seen.push([cmd, args]);
      return [];
    });

    // @ts-expect-error misspelt command name
    await invoke('list_workspace');
    // @ts-expect-error misspelt platform operation
    await call('plugin:fs|read_textfile', { path: '/x' });
    // @ts-expect-error wrong argument key (the back end reads `workspace`)
    await invoke('load_chat', { workspaceName: 'Allgemein' });
    // @ts-expect-error required argument key missing
    await invoke('load_chat', {});
    // @ts-expect-error arguments missing altogether
    await invoke('load_chat');
    // @ts-expect-error wrong value type
    await invoke('load_chat', { workspace: 5 });
    // @ts-expect-error a command without keys takes none
    await invoke('list_workspaces', { name: 'x' });
    // @ts-expect-error wrong key of a platform operation (the shell reads `contents`)
    await call('plugin:fs|write_text_file', { path: '/x', content: 'a' });

    const list = await invoke('list_workspaces');
    expectTypeOf(list).toEqualTypeOf<WorkspaceConfig[]>();
    expectTypeOf(await invoke('spawn_shell')).toEqualTypeOf<void>();
    expectTypeOf(await call('plugin:fs|exists', { path: '/x' })).toEqualTypeOf<boolean>();

    expect(seen.map(([cmd]) => cmd)).toEqual([
      'list_workspace',
      'plugin:fs|read_textfile',
      'load_chat',
      'load_chat',
      'load_chat',
      'load_chat',
      'list_workspaces',
      'plugin:fs|write_text_file',
      'list_workspaces',
      'spawn_shell',
      'plugin:fs|exists',
    ]);
    expect(seen[4][1]).toEqual({});
  });
});
