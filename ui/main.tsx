import { lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { NotificationToasts } from './app/notifications';
import { loadSession } from './app/auth';
import { loadTheme } from './app/theme';
import { installTestHooks } from './app/testHooks';
import './app/globalStyles';
import './platform';

const StartPage = lazy(() => import('./app/StartPage').then((m) => ({ default: m.StartPage })));

installTestHooks();

createRoot(document.getElementById('root')!).render(
  <>
    <Suspense fallback={null}>
      <StartPage />
    </Suspense>
    <NotificationToasts />
  </>,
);

// Until the application root takes over the start-up sequence: the account
// session first, then the theme.
void loadSession().then(() => loadTheme());
