import { lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import './platform';

const StartPage = lazy(() => import('./app/StartPage').then((m) => ({ default: m.StartPage })));

createRoot(document.getElementById('root')!).render(
  <Suspense fallback={null}>
    <StartPage />
  </Suspense>,
);
