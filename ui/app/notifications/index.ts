export * from './store';
export { NotificationToasts } from './NotificationToasts';
