// Gives the hub store what it uses from the layers above it: the assistant,
// the direct-command router, the messenger router, the start-up service and
// the project scan; then lets it follow the workspace and the build errors.
import { useProviderStore } from '../ai/providerStore';
import { buildHubWorkspaceContext, generateKIResponse, getHeartbeatWorkspaceInfo, isUsableConnection } from '../agents/hub/hubAssistant';
import { followWorkspaceAndBuildErrors } from '../services/hub/hubFollowers';
import { setHubStoreParts, type HubStoreParts } from '../services/hub/hubStore';
import { triggerAutoKnowledge } from '../tools/autoKnowledge';

export const hubStoreParts: HubStoreParts = {
  generateKIResponse,
  buildHubWorkspaceContext,
  getHeartbeatWorkspaceInfo,
  hasUsableConnection: () => useProviderStore.getState().connections.some(isUsableConnection),
  executeIntent: (command) => import('../agents/chat/intentRouter').then((m) => m.intentRouter.execute(command)),
  triggerAutoKnowledge,
  loadStartupService: () => import('../agents/hub/startupService').then((m) => m.startupService),
  loadKiRouter: () => import('../agents/hub/kiRouter').then((m) => m.kiRouterService),
};

export function wireHubStore(parts: HubStoreParts = hubStoreParts): () => void {
  setHubStoreParts(parts);
  return followWorkspaceAndBuildErrors();
}
