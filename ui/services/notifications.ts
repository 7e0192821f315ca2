// Toasts: any component or service posts one with addNotification.
import { create } from 'zustand';
import { getClock } from '../base/clock';

export type NotificationType = 'info' | 'success' | 'warning' | 'error';

export interface AppNotification {
  id: string;
  type: NotificationType;
  title: string;
  message?: string;
  duration: number;
  timestamp: number;
}

export interface NotificationInput {
  type: NotificationType;
  title: string;
  message?: string;
  duration?: number | null;
  /** Replaced by the store's own values. */
  id?: string;
  timestamp?: number;
}

export const DEFAULT_NOTIFICATION_DURATION_MS = 4000;
export const MAX_NOTIFICATIONS = 5;

interface NotificationState {
  notifications: AppNotification[];
  addNotification(input: NotificationInput): void;
  removeNotification(id: string): void;
}

/** A random version-4 UUID in its 36-character form. */
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const useNotificationStore = create<NotificationState>()((set) => ({
  notifications: [],
  addNotification: (input) => {
    const record: AppNotification = {
      ...input,
      id: randomUuid(),
      timestamp: getClock().now(),
      duration: input.duration ?? DEFAULT_NOTIFICATION_DURATION_MS,
    };
    set((state) => ({ notifications: [...state.notifications, record].slice(-MAX_NOTIFICATIONS) }));
  },
  removeNotification: (id) =>
    set((state) => {
      if (!state.notifications.some((n) => n.id === id)) return state;
      return { notifications: state.notifications.filter((n) => n.id !== id) };
    }),
}));
