export * from '../../services/notifications';
export { NotificationToasts } from '../../views/notifications/NotificationToasts';
