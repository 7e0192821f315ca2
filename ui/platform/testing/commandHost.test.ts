// The command host itself: events reach the bridge's listeners, rejections
// keep the back end's exact text. Everything else about it is covered by the
// tool tests that run on it.
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from '..';
import { startCommandHost, type CommandHost } from './commandHost';

let host: CommandHost | null = null;

afterEach(async () => {
  await host?.stop();
  host = null;
});

describe('command host', () => {
  it('hands a back-end event to a listener', async () => {
    host = await startCommandHost();
    const seen: string[] = [];
    const stop = await listen<string>('shell:stdout', (e) => seen.push(e.payload));
    await invoke('spawn_shell', { cwd: host.home });
    await invoke('write_shell_stdin', { data: 'echo host-event-$((40+2))\n' });
    await expect.poll(() => seen.join(''), { timeout: 10000 }).toContain('host-event-42');
    stop();
  });

  it('rejects with the exact text of the back end', async () => {
    host = await startCommandHost();
    const missing = `${host.home}/nicht/da.txt`;
    await expect(invoke('read_file_content', { path: missing })).rejects.toBe(`Datei existiert nicht: ${missing}`);
    await expect(invoke('no_such_command' as never, {} as never)).rejects.toBe('Command no_such_command not found');
  });
});
