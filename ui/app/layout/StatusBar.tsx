// The status strip: the workspace, the chat's work and cost, build errors, MCP
// servers, the local model server, the self-bridge, the messenger poller, the
// hub, SSH connections, an update, the AI provider, the settings and the
// version. Most items read stores; the self-bridge, the update check and the
// messenger poller are refreshed by timers on the injectable clock.
import { useEffect, useRef, useState } from 'react';
import { AlertCircle, HardDrive, Server, Settings, Wifi, WifiOff } from 'lucide-react';
import { getClock } from '../../base/clock';
import { countOf } from '../../base/germanFormat';
import { useActivityStore } from '../../services/chat/activityStore';
import { useChatStore } from '../../services/chat/chatStore';
import { useDrawnMessages } from '../../views/chat/drawnMessages';
import { useHubStore } from '../../services/hub/hubStore';
import { UNKNOWN_VERSION, updateChecker as defaultUpdateChecker, type UpdateChecker } from '../../services/hub/updateChecker';
import { ThinkingBadge } from '../../views/orchestrator/ThinkingBadge';
import { useSshStore } from '../../services/panels/sshStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { claudeCodeService } from '../../ai/claudeCodeService';
import { mcpService as defaultMcpService, useMcpStore, type McpService } from '../../ai/mcpStore';
import { useProviderStore } from '../../ai/providerStore';
import { getProviderDisplayName } from '../../ai/providers';
import { selfBridgeService } from '../../ai/selfBridgeService';

export const BRIDGE_REFRESH_MS = 30_000;
export const UPDATE_REFRESH_MS = 6 * 60 * 60 * 1000;
export const MESSENGER_REFRESH_MS = 5_000;

interface MessengerPoller {
  isRunning(): boolean;
  stats: { received: number };
}

/** What the bar talks to besides the stores; tests hand in their own. */
export interface StatusBarServices {
  bridge: {
    checkStatus(): Promise<{ active: boolean }>;
    activate(sessionId: string): Promise<{ ok: boolean }>;
  };
  sessionId(): string | null;
  updates: Pick<UpdateChecker, 'getCurrentVersion' | 'checkForUpdate' | 'installUpdate'>;
  loadMessenger(): Promise<{ telegramPollerService: MessengerPoller }>;
  mcp: Pick<McpService, 'list'>;
}

const defaultServices: StatusBarServices = {
  bridge: selfBridgeService,
  sessionId: () => claudeCodeService.getSessionId(),
  updates: defaultUpdateChecker,
  loadMessenger: () => import('../../services/hub/telegramPoller'),
  mcp: defaultMcpService,
};

const money = (n: number) => n.toFixed(4);

export function StatusBar({ services = defaultServices }: { services?: StatusBarServices } = {}) {
  const workspace = useWorkspaceStore((s) => s.activeWorkspace);
  const isStreaming = useChatStore((s) => s.isStreaming);
  const messages = useDrawnMessages(workspace?.name);
  const errors = useActivityStore((s) => s.diagnostics.filter((d) => d.severity === 'Error').length);
  const mcpCount = useMcpStore((s) => s.servers.length);
  const ollamaDetected = useProviderStore((s) => s.ollamaDetected);
  const connections = useProviderStore((s) => s.connections);
  const hubConnected = useHubStore((s) => s.connected);
  const channels = useHubStore((s) => s.channels);
  const sshConnections = useSshStore((s) => s.connections);

  const [bridgeActive, setBridgeActive] = useState(false);
  const [activating, setActivating] = useState(false);
  const [update, setUpdate] = useState<{ available: boolean; version?: string }>({ available: false });
  const [installing, setInstalling] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [messenger, setMessenger] = useState({ running: false, received: 0 });
  const busy = useRef({ activating: false, installing: false });

  const telegramEnabled = !!workspace?.telegram?.enabled;

  useEffect(() => {
    let alive = true;
    const clock = getClock();
    const readBridge = () =>
      services.bridge.checkStatus().then(
        (status) => alive && setBridgeActive(!!status.active),
        () => undefined,
      );
    const readUpdate = () =>
      services.updates.checkForUpdate().then(
        (info) => alive && setUpdate({ available: !!info.available, version: info.version }),
        () => undefined,
      );
    void readBridge();
    void readUpdate();
    services.updates.getCurrentVersion().then(
      (v) => alive && v !== UNKNOWN_VERSION && setVersion(v),
      () => undefined,
    );
    // The MCP item shows only when the store holds servers; one reading when the bar appears.
    services.mcp.list().then(
      (list) => alive && list.length > 0 && useMcpStore.getState().servers.length === 0 && useMcpStore.getState().setServers(list),
      () => undefined,
    );
    const bridgeTimer = clock.setInterval(() => void readBridge(), BRIDGE_REFRESH_MS);
    const updateTimer = clock.setInterval(() => void readUpdate(), UPDATE_REFRESH_MS);
    return () => {
      alive = false;
      clock.clearInterval(bridgeTimer);
      clock.clearInterval(updateTimer);
    };
  }, [services]);

  useEffect(() => {
    if (!telegramEnabled) return;
    let alive = true;
    const clock = getClock();
    const read = () =>
      services.loadMessenger().then(
        ({ telegramPollerService: poller }) => {
          if (alive) setMessenger({ running: poller.isRunning(), received: poller.stats.received });
        },
        () => undefined,
      );
    void read();
    const timer = clock.setInterval(() => void read(), MESSENGER_REFRESH_MS);
    return () => {
      alive = false;
      clock.clearInterval(timer);
    };
  }, [services, telegramEnabled]);

  const costs = (messages ?? []).filter((m) => typeof m.cost === 'number' && m.cost > 0);
  const total = costs.reduce((sum, m) => sum + (m.cost ?? 0), 0);
  const lastAssistant = [...(messages ?? [])].reverse().find((m) => m.role === 'assistant' && typeof m.cost === 'number');
  const sshList = Object.values(sshConnections);
  const sshConnected = sshList.filter((c) => c.status === 'connected').length;
  const unread = channels.reduce((sum, c) => sum + (c.unread_count ?? 0), 0);
  const primary = workspace?.ki?.primary;
  const aiConnected = !!primary && connections.some((c) => c.providerId === primary);
  const openSettings = () => useProviderStore.getState().setSettingsPanelOpen(true);

  const activate = async () => {
    if (busy.current.activating) return;
    busy.current.activating = true;
    setActivating(true);
    try {
      const result = await services.bridge.activate(services.sessionId() ?? '');
      if (result.ok) setBridgeActive(true);
    } catch {
      // The item stays as it was.
    } finally {
      busy.current.activating = false;
      setActivating(false);
    }
  };

  const install = async () => {
    if (busy.current.installing) return;
    busy.current.installing = true;
    setInstalling(true);
    try {
      await services.updates.installUpdate();
    } catch {
      // The item returns to its label.
    } finally {
      busy.current.installing = false;
      setInstalling(false);
    }
  };

  return (
    <div className="status-bar" data-testid="status-bar">
      <div className="status-left">
        <span className="status-item status-workspace">
          <HardDrive size={12} /> {workspace ? workspace.name : 'Kein Workspace'}
        </span>
        {isStreaming && <ThinkingBadge />}
      </div>
      <div className="status-right">
        {total > 0 && (
          <span className="status-item cost" title={`Letzte: $${lastAssistant ? money(lastAssistant.cost ?? 0) : '0'}`}>
            ${money(total)}
          </span>
        )}
        {errors > 0 && (
          <span className="status-item errors">
            <AlertCircle size={12} /> {errors}
          </span>
        )}
        {mcpCount > 0 && (
          <span className="status-item mcp clickable" title="MCP Server verwalten" onClick={() => useMcpStore.getState().setPanelOpen(true)}>
            <Server size={12} /> {mcpCount} MCP
          </span>
        )}
        {ollamaDetected && <span className="status-item ollama">Ollama</span>}
        <span
          className={`status-item bridge clickable ${bridgeActive ? 'bridge-active' : 'bridge-inactive'}`}
          title={
            bridgeActive
              ? 'Bridge aktiv — Claude Code Session verbunden. Klick: neu aktivieren'
              : 'Bridge inaktiv — Klick zum Aktivieren (schreibt Stop-Hook in ~/.claude/settings.json)'
          }
          onClick={() => void activate()}
        >
          {activating ? 'Bridge...' : bridgeActive ? 'Bridge' : 'Bridge off'}
        </span>
        {telegramEnabled && (
          <span
            className={`status-item messenger ${messenger.running ? 'hub-connected' : 'hub-disconnected'}`}
            title={messenger.running ? `Telegram aktiv — ${messenger.received} Nachrichten empfangen` : 'Telegram-Poller gestoppt'}
          >
            {messenger.running ? `TG${messenger.received > 0 ? ` (${messenger.received})` : ''}` : 'TG off'}
          </span>
        )}
        <span
          className={`status-item hub ${hubConnected ? 'hub-connected' : 'hub-disconnected'}`}
          title={hubConnected ? `Hub: ${countOf(channels.length, 'Channel', 'Channels')}` : 'Hub nicht verbunden'}
        >
          {hubConnected ? 'Hub' : 'Hub offline'}
          {unread > 0 && <span className="hub-unread">{unread}</span>}
        </span>
        <span className="status-separator" />
        {sshList.length > 0 && (
          <span className={`status-item ssh-status${sshConnected > 0 ? ' ssh' : ''}`}>
            {sshConnected}/{sshList.length} SSH
          </span>
        )}
        {update.available && (
          <span
            className="status-item update-available clickable"
            title={`Update auf v${update.version} verfuegbar. Klicken zum Installieren.`}
            onClick={() => void install()}
          >
            {installing ? 'Installiere...' : `v${update.version}`}
          </span>
        )}
        <span
          className={`status-item ai clickable ${aiConnected ? 'connected' : 'disconnected'}`}
          title="KI-Einstellungen"
          onClick={openSettings}
        >
          {aiConnected ? (
            <>
              <Wifi size={12} /> {getProviderDisplayName(primary!)}
            </>
          ) : (
            <>
              <WifiOff size={12} /> Keine KI
            </>
          )}
        </span>
        <span className="status-item settings clickable" title="Einstellungen" onClick={openSettings}>
          <Settings size={12} /> Einstellungen
        </span>
        {version && (
          <span className="status-item version" title="Morvik Desktop Version">
            v{version}
          </span>
        )}
      </div>
    </div>
  );
}
