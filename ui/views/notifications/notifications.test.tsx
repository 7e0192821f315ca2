import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { useNotificationStore, type NotificationInput } from '../../services/notifications';
import { NotificationToasts } from './NotificationToasts';

let clock: ManualClock;

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  useNotificationStore.setState({ notifications: [] });
});

afterEach(() => {
  cleanup();
  setClock(null);
});

const post = (input: NotificationInput) => act(() => useNotificationStore.getState().addNotification(input));
const titles = (container: HTMLElement) =>
  [...container.querySelectorAll('.notification-title')].map((e) => e.textContent);
const advance = (ms: number) => act(() => clock.advance(ms));

describe('useNotificationStore', () => {
  it('keeps the last five of six posts, oldest first', () => {
    for (let i = 1; i <= 6; i++) post({ type: 'info', title: `T${i}` });
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(['T2', 'T3', 'T4', 'T5', 'T6']);
  });

  it.each([
    ['no duration', {}, 4000],
    ['null duration', { duration: null }, 4000],
    ['duration 0', { duration: 0 }, 0],
    ['duration 1500', { duration: 1500 }, 1500],
  ])('%s gives %#', (_name, extra, expected) => {
    post({ type: 'success', title: 'x', ...extra });
    expect(useNotificationStore.getState().notifications[0].duration).toBe(expected);
  });

  it("replaces a poster's id and timestamp with its own", () => {
    clock.set('2026-12-01T12:00:00.000Z');
    post({ type: 'error', title: 'x', id: 'mine', timestamp: 1 });
    const [n] = useNotificationStore.getState().notifications;
    expect(n.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(n.timestamp).toBe(Date.parse('2026-12-01T12:00:00.000Z'));
  });

  it('ignores an unknown id on removal', () => {
    post({ type: 'info', title: 'x' });
    const before = useNotificationStore.getState().notifications;
    useNotificationStore.getState().removeNotification('nope');
    expect(useNotificationStore.getState().notifications).toBe(before);
  });
});

describe('NotificationToasts', () => {
  it('draws no container for an empty list', () => {
    const { container } = render(<NotificationToasts />);
    expect(container.innerHTML).toBe('');
  });

  it('draws icon, title, message and close button with the type as class', () => {
    const { container } = render(<NotificationToasts />);
    post({ type: 'warning', title: 'Claude CLI nicht verfuegbar', message: 'Wechsle automatisch zur Anthropic Direct API.' });
    post({ type: 'success', title: 'Nur Titel', message: '' });
    const toasts = container.querySelectorAll('.notification-container > .notification-toast');
    expect(toasts).toHaveLength(2);
    expect(toasts[0].className).toBe('notification-toast warning');
    expect(toasts[0].querySelector('svg.notification-icon')?.getAttribute('width')).toBe('18');
    expect(toasts[0].querySelector('.notification-message')?.textContent).toBe('Wechsle automatisch zur Anthropic Direct API.');
    expect(toasts[0].querySelector('.notification-close svg')?.getAttribute('width')).toBe('14');
    expect(toasts[1].querySelector('.notification-message')).toBeNull();
  });

  it('closes a toast after 4000 ms, and one with duration 0 at the next tick', () => {
    const { container } = render(<NotificationToasts />);
    post({ type: 'info', title: 'A' });
    post({ type: 'info', title: 'Z', duration: 0 });
    advance(0);
    expect(titles(container)).toEqual(['A']);
    advance(3999);
    expect(titles(container)).toEqual(['A']);
    advance(1);
    expect(container.innerHTML).toBe('');
  });

  it('times each toast from its own first showing', () => {
    const { container } = render(<NotificationToasts />);
    post({ type: 'info', title: 'first' });
    advance(3000);
    post({ type: 'info', title: 'second' });
    advance(1000);
    expect(titles(container)).toEqual(['second']);
    advance(2999);
    expect(titles(container)).toEqual(['second']);
    advance(1);
    expect(titles(container)).toEqual([]);
  });

  it('drops the oldest at once when a sixth arrives, and cancels its timer', () => {
    const { container } = render(<NotificationToasts />);
    for (let i = 1; i <= 6; i++) post({ type: 'info', title: `T${i}` });
    expect(titles(container)).toEqual(['T2', 'T3', 'T4', 'T5', 'T6']);
    expect(clock.pending).toBe(5);
  });

  it('closing the middle one by hand leaves the others timing on', () => {
    const { container } = render(<NotificationToasts />);
    post({ type: 'info', title: 'A' });
    advance(1000);
    post({ type: 'error', title: 'B' });
    post({ type: 'success', title: 'C' });
    const close = container.querySelectorAll('.notification-close')[1];
    act(() => fireEvent.click(close));
    expect(titles(container)).toEqual(['A', 'C']);
    // a click on the toast body does nothing
    act(() => fireEvent.click(container.querySelector('.notification-title')!));
    expect(titles(container)).toEqual(['A', 'C']);
    advance(3000);
    expect(titles(container)).toEqual(['C']);
    advance(1000);
    expect(titles(container)).toEqual([]);
  });
});
