// The "Agenten" tab of the settings panel: which provider serves which agent
// role. Still empty; the panel already hands it what it works with.
import type { ProviderConnection } from '../../ai/providers';

export interface AgentAssignmentTabProps {
  connections: ProviderConnection[];
  agentDefaults: Record<string, string>;
  /** Sets the store's default for the role, then saves (awaited). */
  onSetDefault: (role: string, providerId: string) => Promise<void>;
}

export function AgentAssignmentTab(_props: AgentAssignmentTabProps) {
  return <div className="agent-assignment" data-testid="agent-assignment" />;
}
