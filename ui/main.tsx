import { createRoot } from 'react-dom/client';
import { StartPage } from './app/StartPage';
import './platform';

createRoot(document.getElementById('root')!).render(<StartPage />);
