// The approval dialog on the real back end (command host): a hand-made tool
// shows its name, description, interpreter and script; the buttons answer the
// question; a question given up after 5 minutes closes the dialog.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { CustomToolRegistry } from '../../tools/customToolRegistry';
import { TRUST_PROMPT_TIMEOUT_MS } from '../../tools/customToolTrust';
import { CustomToolTrustDialog } from './CustomToolTrustDialog';

let host: CommandHost;
let clock: ManualClock;

/** The element, once it is there. */
function shown(container: HTMLElement, css: string): Promise<Element> {
  return waitFor(
    () => {
      const e = container.querySelector(css);
      if (!e) throw new Error(`not shown: ${css}`);
      return e;
    },
    { timeout: 20000 },
  );
}

beforeAll(async () => {
  host = await startCommandHost();
  const dir = join(host.dataHome, 'morvik', 'custom-tools', 'hand');
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'tool.json'),
    JSON.stringify({ name: 'hand', description: 'von Hand gemacht', parameters: {}, script: 'go.xyz', interpreter: 'bash' }),
  );
  writeFileSync(join(dir, 'go.xyz'), 'echo von-hand\n');
});
afterAll(() => host.stop());
beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
});
afterEach(() => {
  cleanup();
  setClock(null);
});

describe('CustomToolTrustDialog', () => {
  it('Escape answers like "Abbrechen": the tool does not run', async () => {
    const { container } = render(<CustomToolTrustDialog />);
    const registry = new CustomToolRegistry();
    const refused = registry.executeTool('hand', {});
    await shown(container, '[role="dialog"]');
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await expect(refused).rejects.toBe('Ausfuehrung nicht bestaetigt: hand');
    expect(container.querySelector('[role="dialog"]')).toBeNull();
  });

  it('shows the tool and answers with its buttons', async () => {
    const { container } = render(<CustomToolTrustDialog />);
    expect(container.innerHTML).toBe('');
    const registry = new CustomToolRegistry();

    const refused = registry.executeTool('hand', {});
    const dialog = await shown(container, '[role="dialog"]');
    expect(dialog.getAttribute('aria-label')).toBe('Custom Tool "hand" ausfuehren?');
    expect(container.querySelector('.custom-tool-trust-description')!.textContent).toBe('von Hand gemacht');
    expect(container.querySelector('.custom-tool-trust-interpreter')!.textContent).toBe('bash');
    expect(container.querySelector('.custom-tool-trust-script')!.textContent).toBe('echo von-hand\n');
    fireEvent.click(container.querySelector('[data-testid="custom-tool-trust-cancel"]')!);
    await expect(refused).rejects.toBe('Ausfuehrung nicht bestaetigt: hand');
    expect(container.querySelector('[role="dialog"]')).toBeNull();

    const approved = registry.executeTool('hand', {});
    await shown(container, '[data-testid="custom-tool-trust-run"]');
    fireEvent.click(container.querySelector('[data-testid="custom-tool-trust-run"]')!);
    expect((await approved).stdout).toBe('von-hand\n');
  });

  it('closes a question given up after 5 minutes; unmounted, it declines', async () => {
    const dir = join(host.dataHome, 'morvik', 'custom-tools', 'hand');
    writeFileSync(join(dir, 'go.xyz'), 'echo geaendert\n');
    const view = render(<CustomToolTrustDialog />);
    const registry = new CustomToolRegistry();
    const late = registry.executeTool('hand', {});
    await shown(view.container, '[role="dialog"]');
    act(() => clock.advance(TRUST_PROMPT_TIMEOUT_MS));
    await expect(late).rejects.toBe('Ausfuehrung nicht bestaetigt: hand');
    expect(view.container.querySelector('[role="dialog"]')).toBeNull();

    const gone = registry.executeTool('hand', {});
    await shown(view.container, '[role="dialog"]');
    view.unmount();
    await expect(gone).rejects.toBe('Ausfuehrung nicht bestaetigt: hand');
  });
});
