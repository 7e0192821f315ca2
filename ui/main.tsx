import { createRoot } from 'react-dom/client';
import { StartPage } from './app/StartPage';
import { NotificationToasts } from './app/notifications';
import { loadSession } from './app/auth';
import { loadTheme } from './app/theme';
import { installTestHooks } from './app/testHooks';
import './app/globalStyles';
import './platform';

installTestHooks();

createRoot(document.getElementById('root')!).render(
  <>
    <StartPage />
    <NotificationToasts />
  </>,
);

// Until the application root takes over the start-up sequence: the account
// session first, then the theme.
void loadSession().then(() => loadTheme());
