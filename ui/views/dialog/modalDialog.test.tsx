// Modal dialogs in the page: focus, Tab, the inert page behind, Escape and the
// focus given back, with two dialogs over a page with its own window-wide key.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { chatMayTakeKey } from '../chat/windowKeys';
import { modalIsOpen, useModalDialog, type ModalOptions } from './modalDialog';

function Dialog({ name, options, children }: { name: string; options: ModalOptions; children?: ReactNode }) {
  const ref = useModalDialog(options);
  return (
    <div ref={ref} className="overlay" data-testid={name}>
      <div role="dialog" aria-label={name}>
        {children ?? (
          <>
            <input data-testid={`${name}-first`} />
            <button type="button" data-testid={`${name}-last`}>
              OK
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function Page({ onEscape, inner }: { onEscape: () => void; inner?: () => void }) {
  const [open, setOpen] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <>
      <main>
        <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
          Oeffnen
        </button>
        <textarea data-testid="chat" />
      </main>
      {open && (
        <Dialog
          name="one"
          options={{
            onEscape: () => {
              onEscape();
              setOpen(false);
            },
          }}
        >
          <input
            data-testid="one-first"
            onKeyDown={(e) => {
              if (e.key === 'Escape' && inner) {
                e.preventDefault();
                inner();
              }
            }}
          />
          <button type="button" data-testid="one-second" onClick={() => setSecond(true)}>
            Weiter
          </button>
          <button type="button" data-testid="one-last" disabled={false}>
            OK
          </button>
        </Dialog>
      )}
      {second && <Dialog name="two" options={{ onEscape: () => setSecond(false), initialFocus: '[data-testid="two-last"]' }} />}
    </>
  );
}

const byId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const active = () => (document.activeElement as HTMLElement | null)?.dataset.testid;
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });
const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });

async function openFirst(props: Parameters<typeof Page>[0]) {
  render(<Page {...props} />);
  byId('opener').focus();
  fireEvent.click(byId('opener'));
  await vi.waitFor(() => expect(active()).toBe('one-first'));
}

afterEach(() => cleanup());

describe('a modal dialog', () => {
  it('takes the focus, keeps Tab inside both ways and makes the page behind inert', async () => {
    await openFirst({ onEscape: () => {} });
    expect(modalIsOpen()).toBe(true);
    expect(byId('chat').closest('[inert]')).not.toBeNull();
    expect(byId('one').closest('[inert]')).toBeNull();
    // the web view moves the focus inside; the trap wraps it round at both ends
    act(() => byId('one-last').focus());
    tab();
    expect(active()).toBe('one-first');
    tab(true);
    expect(active()).toBe('one-last');
  });

  it('closes on Escape, gives the focus back and frees the page', async () => {
    const onEscape = vi.fn();
    await openFirst({ onEscape });
    escape();
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(byId('one')).toBeNull();
    expect(modalIsOpen()).toBe(false);
    expect(document.querySelector('[inert]')).toBeNull();
    await vi.waitFor(() => expect(active()).toBe('opener'));
  });

  it('leaves Escape to a field that took it, and stays open', async () => {
    const onEscape = vi.fn();
    const inner = vi.fn();
    await openFirst({ onEscape, inner });
    escape();
    expect(inner).toHaveBeenCalledTimes(1);
    expect(onEscape).not.toHaveBeenCalled();
    expect(byId('one')).not.toBeNull();
  });

  it('with a second dialog on top: Escape closes only the top one, then the first has the focus again', async () => {
    const onEscape = vi.fn();
    await openFirst({ onEscape });
    byId('one-second').focus();
    fireEvent.click(byId('one-second'));
    await vi.waitFor(() => expect(active()).toBe('two-last'));
    expect(byId('one').closest('[inert]')).not.toBeNull();
    escape();
    expect(byId('two')).toBeNull();
    expect(onEscape).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(active()).toBe('one-second'));
    expect(byId('one').closest('[inert]')).toBeNull();
    expect(byId('chat').closest('[inert]')).not.toBeNull();
  });

  it('the window-wide keys of the page behind stay with the dialog', async () => {
    const seen: boolean[] = [];
    const listen = (e: KeyboardEvent) => seen.push(chatMayTakeKey(e));
    window.addEventListener('keydown', listen);
    try {
      render(<Page onEscape={() => {}} />);
      fireEvent.keyDown(byId('opener'), { key: 'n', ctrlKey: true, shiftKey: true });
      fireEvent.click(byId('opener'));
      await vi.waitFor(() => expect(active()).toBe('one-first'));
      act(() => byId('one-second').focus());
      fireEvent.keyDown(byId('one-second'), { key: 'n', ctrlKey: true, shiftKey: true });
      fireEvent.keyDown(byId('one-second'), { key: 'Escape' });
    } finally {
      window.removeEventListener('keydown', listen);
    }
    expect(seen).toEqual([true, false, false]);
  });
});
