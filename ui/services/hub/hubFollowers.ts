// What the hub store follows in other stores: the active workspace (the hub is
// told of each change, and the workspace gets its channel) and the build
// errors (posted into the workspace's channel, at most every 30 s).
import { getClock } from '../../base/clock';
import { redactSecrets } from '../../base/redact';
import { useActivityStore, type Diagnostic } from '../chat/activityStore';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import { hubClient, type HubChannel } from './hubClient';
import { hubStoreParts, useHubStore } from './hubStore';
import { ensureWorkspaceChannel, findWorkspaceChannel } from './workspaceChannel';

export const ERROR_POST_INTERVAL_MS = 30_000;
export const ERROR_POST_LINES = 5;

/** A channel record as the store keeps it: with the time of its last build-error post (never sent). */
type ChannelWithPost = HubChannel & { _lastErrorPost?: number };

let lastWorkspaceName: string | null = null;
let lastErrorCount = 0;
let stopFollowing: (() => void) | null = null;

/** "Build-Fehler (n):" with the first five errors and how many more there are. */
export function buildErrorText(errors: readonly Diagnostic[]): string {
  const lines = [`Build-Fehler (${errors.length}):`];
  for (const d of errors.slice(0, ERROR_POST_LINES)) lines.push(`${d.file}:${d.line ?? ''} — ${d.message}`);
  if (errors.length > ERROR_POST_LINES) lines.push(`... und ${errors.length - ERROR_POST_LINES} weitere`);
  return lines.join('\n');
}

function onWorkspaceChange(): void {
  const ws = useWorkspaceStore.getState().activeWorkspace;
  if (!ws || ws.name === lastWorkspaceName) return;
  lastWorkspaceName = ws.name;
  if (!useHubStore.getState().connected) return;
  const parts = hubStoreParts();
  const context = parts.buildHubWorkspaceContext();
  if (context) {
    void hubClient.sendWorkspaceContext(context);
    console.log('[Hub] Workspace gewechselt → Context gesendet:', ws.name);
  }
  void ensureWorkspaceChannel(ws.name, ws.type || 'local');
  void parts
    .loadStartupService()
    .then((s) => s.runWorkspaceSummary(ws.name))
    .catch(() => {});
  for (const project of ws.projects ?? []) {
    if (project.knowledge_generated) continue;
    console.log('[Hub] Auto-Knowledge fuer ungescanntes Projekt:', project.name);
    parts.triggerAutoKnowledge(ws, project);
  }
}

function onDiagnostics(): void {
  const errors = useActivityStore.getState().diagnostics.filter((d) => d.severity === 'Error');
  const n = errors.length;
  if (n === 0) {
    lastErrorCount = 0;
    return;
  }
  if (n === lastErrorCount) return;
  lastErrorCount = n;
  const ws = useWorkspaceStore.getState().activeWorkspace;
  const hub = useHubStore.getState();
  if (!hub.connected || !ws) return;
  const channel = findWorkspaceChannel(hub.channels, ws.name) as ChannelWithPost | undefined;
  if (!channel) return;
  const now = getClock().now();
  if (channel._lastErrorPost !== undefined && now - channel._lastErrorPost < ERROR_POST_INTERVAL_MS) return;
  useHubStore.setState({ channels: hub.channels.map((c) => (c === channel ? { ...c, _lastErrorPost: now } : c)) });
  // Compiler messages may quote a key.
  const text = redactSecrets(buildErrorText(errors));
  void hubClient
    .sendMessage(channel.id, text, 'text', { source_device: 'desktop', auto_reply: false, system_diagnostic: true })
    .catch(() => {});
}

/** Starts following the workspace and activity stores (once); answers the stop. */
export function followWorkspaceAndBuildErrors(): () => void {
  if (stopFollowing) return stopFollowing;
  const offWorkspace = useWorkspaceStore.subscribe(onWorkspaceChange);
  const offDiagnostics = useActivityStore.subscribe((state, before) => {
    if (state.diagnostics !== before.diagnostics) onDiagnostics();
  });
  stopFollowing = () => {
    offWorkspace();
    offDiagnostics();
    stopFollowing = null;
    lastWorkspaceName = null;
    lastErrorCount = 0;
  };
  return stopFollowing;
}
