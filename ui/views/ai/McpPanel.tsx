// The MCP servers overlay: the CLI's list, read afresh each time the panel
// opens, with a remove button per row and a form to add a server.
import { useCallback, useEffect, useState } from 'react';
import { Globe, Loader2, Plus, RefreshCw, Server, Terminal, Trash2, Wifi, WifiOff, X } from 'lucide-react';
import { useNotificationStore } from '../../services/notifications';
import { useModalDialog } from '../dialog/modalDialog';
import { mcpService as defaultService, useMcpStore, type McpServerInfo, type McpService, type McpTransport } from '../../ai/mcpStore';

/** "Argumente" after trimming, split at every single blank; empty text gives none. */
export function splitMcpArgs(text: string): string[] | undefined {
  const trimmed = text.trim();
  return trimmed === '' ? undefined : trimmed.split(' ');
}

function detail(server: McpServerInfo): string {
  if (server.type === 'stdio') return server.command || 'stdio';
  return server.url || 'sse';
}

export function McpPanel({ service = defaultService }: { service?: McpService } = {}) {
  const { servers, isLoading, panelOpen } = useMcpStore();
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const [type, setType] = useState<McpTransport>('stdio');
  const [command, setCommand] = useState('');
  const [args, setArgs] = useState('');
  const [url, setUrl] = useState('');
  const close = () => useMcpStore.getState().setPanelOpen(false);
  const modal = useModalDialog({ onEscape: close });

  const reload = useCallback(async () => {
    const store = useMcpStore.getState();
    store.setLoading(true);
    const list = await service.list();
    useMcpStore.getState().setServers(list);
    useMcpStore.getState().setLoading(false);
  }, [service]);

  useEffect(() => {
    if (panelOpen) void reload();
  }, [panelOpen, reload]);

  if (!panelOpen) return null;

  const notify = useNotificationStore.getState().addNotification;

  const clearForm = () => {
    setName('');
    setType('stdio');
    setCommand('');
    setArgs('');
    setUrl('');
    setFormOpen(false);
  };

  const add = async () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    const store = useMcpStore.getState();
    store.setLoading(true);
    const ok = await service.add(trimmed, type, {
      command: type === 'stdio' ? command.trim() : undefined,
      args: type === 'stdio' ? splitMcpArgs(args) : undefined,
      url: type === 'sse' ? url.trim() : undefined,
    });
    if (ok) {
      const server: McpServerInfo = { name: trimmed, type, status: 'connected' };
      if (type === 'stdio') server.command = command.trim();
      else server.url = url.trim();
      useMcpStore.getState().addServer(server);
      notify({ type: 'success', title: 'MCP Server hinzugefuegt', message: trimmed });
      clearForm();
    } else {
      notify({ type: 'error', title: 'MCP Server Fehler', message: `Konnte "${name}" nicht hinzufuegen` });
    }
    useMcpStore.getState().setLoading(false);
  };

  const remove = async (serverName: string) => {
    useMcpStore.getState().setLoading(true);
    if (await service.remove(serverName)) {
      useMcpStore.getState().removeServer(serverName);
      notify({ type: 'info', title: 'MCP Server entfernt', message: serverName });
    } else {
      notify({ type: 'error', title: 'MCP Fehler', message: `Konnte "${serverName}" nicht entfernen` });
    }
    useMcpStore.getState().setLoading(false);
  };

  let content;
  if (isLoading && servers.length === 0) {
    content = (
      <div className="mcp-loading">
        <Loader2 size={20} className="spinning" />
        <div>Lade MCP Server...</div>
      </div>
    );
  } else if (servers.length === 0) {
    content = (
      <div className="mcp-empty">
        <Server size={24} />
        <div>Keine MCP Server konfiguriert.</div>
        <div className="mcp-hint">MCP Server erweitern Claude um zusaetzliche Tools und Datenquellen.</div>
      </div>
    );
  } else {
    content = (
      <div className="mcp-server-list">
        {servers.map((server, i) => (
          // Keyed by name; a name the CLI lists twice keeps its rows apart.
          <div key={servers.findIndex((s) => s.name === server.name) === i ? server.name : `${server.name}#${i}`} className="mcp-server-item" data-server={server.name}>
            <span className="mcp-server-icon">{server.type === 'stdio' ? <Terminal size={16} /> : <Globe size={16} />}</span>
            <div className="mcp-server-info">
              <div className="mcp-server-name">{server.name}</div>
              <div className="mcp-server-detail" title={detail(server)}>
                {detail(server)}
              </div>
            </div>
            <span className={`mcp-server-status ${server.status === 'connected' ? 'status-connected' : 'status-disconnected'}`}>
              {server.status === 'connected' ? <Wifi size={14} /> : <WifiOff size={14} />}
            </span>
            <button className="mcp-remove-btn" title="Server entfernen" onClick={() => void remove(server.name)}>
              <Trash2 size={14} />
            </button>
          </div>
        ))}
      </div>
    );
  }

  return (
    <div ref={modal} className="mcp-overlay" data-testid="mcp-overlay" onClick={close}>
      <div className="mcp-panel" role="dialog" aria-label="MCP Server" onClick={(e) => e.stopPropagation()}>
        <div className="mcp-header">
          <div className="mcp-header-left">
            <Server size={16} />
            <span>MCP Server</span>
          </div>
          <div className="mcp-header-right">
            <button className="icon-btn mcp-refresh" title="Aktualisieren" onClick={() => void reload()}>
              <RefreshCw size={14} className={isLoading ? 'spinning' : undefined} />
            </button>
            <button className="icon-btn mcp-close" title="Schliessen" onClick={close}>
              <X size={14} />
            </button>
          </div>
        </div>
        <div className="mcp-content">
          {content}
          {!formOpen ? (
            <button className="mcp-add-btn" onClick={() => setFormOpen(true)}>
              <Plus size={14} /> MCP Server hinzufuegen
            </button>
          ) : (
            <div className="mcp-add-form">
              <div className="form-group">
                <label>Name</label>
                <input className="mcp-name" value={name} placeholder="z.B. filesystem" onChange={(e) => setName(e.target.value)} />
              </div>
              <div className="form-group">
                <label>Typ</label>
                <div className="mcp-type-toggle">
                  <button className={type === 'stdio' ? 'active' : ''} data-type="stdio" onClick={() => setType('stdio')}>
                    <Terminal size={14} /> stdio
                  </button>
                  <button className={type === 'sse' ? 'active' : ''} data-type="sse" onClick={() => setType('sse')}>
                    <Globe size={14} /> SSE
                  </button>
                </div>
              </div>
              {type === 'stdio' ? (
                <>
                  <div className="form-group">
                    <label>Befehl</label>
                    <input
                      className="mcp-command"
                      value={command}
                      placeholder="z.B. npx -y @modelcontextprotocol/server-filesystem"
                      onChange={(e) => setCommand(e.target.value)}
                    />
                  </div>
                  <div className="form-group">
                    <label>Argumente</label>
                    <input
                      className="mcp-args"
                      value={args}
                      placeholder="z.B. /home/user/documents (Leerzeichen-getrennt)"
                      onChange={(e) => setArgs(e.target.value)}
                    />
                  </div>
                </>
              ) : (
                <div className="form-group">
                  <label>URL</label>
                  <input className="mcp-url" value={url} placeholder="z.B. http://localhost:3001/sse" onChange={(e) => setUrl(e.target.value)} />
                </div>
              )}
              <div className="mcp-form-actions">
                <button className="mcp-btn secondary" onClick={clearForm}>
                  Abbrechen
                </button>
                <button className="mcp-btn primary" disabled={name.trim() === '' || isLoading} onClick={() => void add()}>
                  {isLoading ? <Loader2 size={14} className="spinning" /> : <Plus size={14} />} Hinzufuegen
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
