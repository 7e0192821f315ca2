// The stack of toasts in the top right corner; mounted once by the layout.
import { useEffect } from 'react';
import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from 'lucide-react';
import { getClock } from '../../base/clock';
import { useNotificationStore, type AppNotification } from '../../services/notifications';

const ICONS = {
  info: Info,
  success: CircleCheck,
  warning: TriangleAlert,
  error: CircleAlert,
} as const;

function Toast({ notification }: { notification: AppNotification }) {
  const removeNotification = useNotificationStore((s) => s.removeNotification);
  const { id, duration } = notification;

  // One timer per toast, from the moment it is first shown; redraws do not restart it.
  useEffect(() => {
    const clock = getClock();
    const timer = clock.setTimeout(() => removeNotification(id), duration);
    return () => clock.clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  const Icon = ICONS[notification.type] ?? Info;
  return (
    <div className={`notification-toast ${notification.type}`} data-notification-id={id}>
      <Icon className="notification-icon" size={18} />
      <div className="notification-body">
        <div className="notification-title">{notification.title}</div>
        {notification.message ? <div className="notification-message">{notification.message}</div> : null}
      </div>
      <button type="button" className="notification-close" aria-label="Schliessen" onClick={() => removeNotification(id)}>
        <X size={14} />
      </button>
    </div>
  );
}

export function NotificationToasts() {
  const notifications = useNotificationStore((s) => s.notifications);
  if (notifications.length === 0) return null;
  return (
    <div className="notification-container">
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} />
      ))}
    </div>
  );
}
