// Evaluated first: the session is read while the other modules load.
import { sessionAtStart } from './app/sessionAtStart';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { ErrorBoundary } from './app/ErrorBoundary';
import { installTestHooks } from './app/testHooks';
import { wireHubStore } from './app/hubWiring';
import { installEditorBridges } from './ai/editorBridgeAccess';
import { ensureEmbedding, pickEmbedModel } from './ai/memoryEmbeddings';
import { setMemoryEmbedder } from './ai/memoryStore';
import { applyInstalledFontStacks } from './app/fontStacks';
import './app/globalStyles';
import './platform';
import { setSystemMonitor } from './tools/arms/systemMonitor';
import { watcherService } from './views/panels/watcherService';

applyInstalledFontStacks();
installEditorBridges();
setMemoryEmbedder({ pickEmbedModel, ensureEmbedding });
setSystemMonitor(watcherService);
wireHubStore();
installTestHooks();

createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <App sessionLoad={sessionAtStart} />
  </ErrorBoundary>,
);
