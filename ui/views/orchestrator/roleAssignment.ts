// Which provider the start dialog offers for each pipeline role at first and
// after "Auto (Benchmark)".
import { PIPELINE_AGENT_ROLES } from '../../agents/orchestrator/orchestratorPipeline';
import { getAutoAssignment, type ProviderConnection } from '../../ai/providers';
import type { AgentProviders } from '../../services/orchestrator/orchestratorStore';

/** Providers that can answer: a key or the editor bridge, in connection order. */
export function availableProviders(connections: readonly ProviderConnection[]): string[] {
  const ids: string[] = [];
  for (const c of connections) {
    const usable = (typeof c.apiKey === 'string' && c.apiKey !== '') || c.authMethod === 'vscode_bridge';
    if (usable && !ids.includes(c.providerId)) ids.push(c.providerId);
  }
  return ids;
}

/** The benchmark's pick per role, else the first available provider, else "claude". */
export function autoAssignment(available: string[], connections: ProviderConnection[]): AgentProviders {
  const auto = getAutoAssignment(available, connections) as Record<string, string | undefined>;
  const fallback = available[0] ?? 'claude';
  const result: AgentProviders = {};
  for (const role of PIPELINE_AGENT_ROLES) result[role] = auto[role] ?? fallback;
  return result;
}

/** A role's default when it is available, else as `autoAssignment`. */
export function initialAssignment(
  available: string[],
  connections: ProviderConnection[],
  defaults: Readonly<Record<string, string | undefined>>,
): AgentProviders {
  const result = autoAssignment(available, connections);
  for (const role of PIPELINE_AGENT_ROLES) {
    const preset = Object.prototype.hasOwnProperty.call(defaults, role) ? defaults[role] : undefined;
    if (preset && available.includes(preset)) result[role] = preset;
  }
  return result;
}

/** Every pipeline role on one provider. */
export function assignAll(providerId: string): AgentProviders {
  const result: AgentProviders = {};
  for (const role of PIPELINE_AGENT_ROLES) result[role] = providerId;
  return result;
}
