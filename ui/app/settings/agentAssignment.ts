// What the "Agenten" tab works with: the roles it offers, the providers that
// can serve them, and the quick assignment from the fixed strength table.
import { useProviderStore } from '../../ai/providerStore';
import { getAutoAssignment, type ProviderConnection } from '../../ai/providers';
import { saveAfterChange } from './saveSettings';

/** The roles the tab lists, in display order (the pipeline's quality checker and devops are not offered). */
export const SETTINGS_AGENT_ROLES = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher'] as const;

/**
 * Providers that can serve a role: a connection with a key, or one that goes
 * through the editor bridge. Switched-off connections count; local and
 * sign-in connections without a key do not. In the store's order.
 */
export function eligibleProviderIds(connections: ProviderConnection[]): string[] {
  return connections
    .filter((c) => (typeof c.apiKey === 'string' && c.apiKey !== '') || c.authMethod === 'vscode_bridge')
    .map((c) => c.providerId);
}

/** Replaces every role default with the best eligible provider of the strength table, then saves. */
export async function autoAssignAgents(): Promise<void> {
  const store = useProviderStore.getState();
  const connections = store.connections;
  store.setAgentDefaults(getAutoAssignment(eligibleProviderIds(connections), connections));
  await saveAfterChange();
}
