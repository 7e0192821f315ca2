// The dialog that creates a workspace from a short form. A name that is
// already taken is refused: saving would overwrite that workspace's file.
import { useState, type FormEvent } from 'react';
import { FolderOpen, X } from 'lucide-react';
import { invoke } from '../../platform';
import { useProviderStore } from '../../ai/providerStore';
import { ensureWorkspaceChannel } from '../../services/hub/workspaceChannel';
import { takenNameError } from '../../services/workspaces/takenName';
import { useModalDialog } from '../dialog/modalDialog';
import { buildWorkspaceRecord, EMPTY_FORM, nameError, WORKSPACE_TYPE_OPTIONS, type WorkspaceForm } from './workspaceForm';

export interface CreateWorkspaceDialogProps {
  onClose: () => void;
  onCreated: (name: string) => void;
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function CreateWorkspaceDialog({ onClose, onCreated }: CreateWorkspaceDialogProps) {
  const connections = useProviderStore((s) => s.connections);
  const [form, setForm] = useState<WorkspaceForm>(EMPTY_FORM);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const modal = useModalDialog({ onEscape: onClose, initialFocus: '#ws-name' });

  const providerIds = connections.length > 0 ? connections.map((c) => c.providerId) : ['claude'];
  const set = <K extends keyof WorkspaceForm>(key: K, value: WorkspaceForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const showsProject = form.type === 'local' || form.type === 'hybrid';
  const showsServer = form.type === 'server' || form.type === 'hybrid';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    setError(null);
    const invalid = nameError(form.name);
    if (invalid) {
      setError(invalid);
      return;
    }
    setSaving(true);
    try {
      const record = buildWorkspaceRecord(form);
      const taken = await takenNameError(record.name);
      if (taken) {
        setError(taken);
        return;
      }
      await invoke('save_workspace', { config: record });
      ensureWorkspaceChannel(record.name, record.type).catch(() => {});
      onCreated(record.name);
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div
      ref={modal}
      className="mcp-overlay"
      data-testid="create-workspace-dialog"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="mcp-panel" style={{ width: 480 }} role="dialog" aria-label="Neuer Workspace">
        <div className="mcp-header">
          <div className="mcp-header-left">
            <FolderOpen size={16} />
            <span>Neuer Workspace</span>
          </div>
          <div className="mcp-header-right">
            <button type="button" className="icon-btn" title="Schliessen" onClick={onClose}>
              <X size={16} />
            </button>
          </div>
        </div>
        <form className="mcp-content" onSubmit={submit}>
          <div className="form-group">
            <label htmlFor="ws-name">Name</label>
            <input id="ws-name" placeholder="MeinProjekt" value={form.name} onChange={(e) => set('name', e.target.value)} />
          </div>
          <div className="form-group">
            <label>Typ</label>
            <div className="mcp-type-toggle">
              {WORKSPACE_TYPE_OPTIONS.map((o) => {
                const Icon = o.icon;
                return (
                  <button
                    key={o.id}
                    type="button"
                    data-type={o.id}
                    className={form.type === o.id ? 'active' : ''}
                    onClick={() => set('type', o.id)}
                  >
                    <Icon size={16} />
                    <span>{o.label}</span>
                  </button>
                );
              })}
            </div>
          </div>
          {showsProject && (
            <div className="form-group">
              <label htmlFor="ws-path">Projekt-Pfad</label>
              <input
                id="ws-path"
                placeholder="C:/Users/.../MeinProjekt"
                value={form.projectPath}
                onChange={(e) => set('projectPath', e.target.value)}
              />
            </div>
          )}
          {showsServer && (
            <>
              <div className="form-group">
                <label htmlFor="ws-host">Server Host</label>
                <input id="ws-host" placeholder="server.example.com" value={form.serverHost} onChange={(e) => set('serverHost', e.target.value)} />
              </div>
              <div className="mcp-form-row">
                <div className="form-group">
                  <label htmlFor="ws-user">User</label>
                  <input id="ws-user" placeholder="root" value={form.serverUser} onChange={(e) => set('serverUser', e.target.value)} />
                </div>
                <div className="form-group">
                  <label htmlFor="ws-key">SSH Key (optional)</label>
                  <input id="ws-key" placeholder="~/.ssh/id_ed25519" value={form.sshKeyPath} onChange={(e) => set('sshKeyPath', e.target.value)} />
                </div>
              </div>
              <div className="form-group">
                <label htmlFor="ws-remote">Remote-Pfad</label>
                <input
                  id="ws-remote"
                  placeholder="/var/www/mein-projekt"
                  value={form.remotePath}
                  onChange={(e) => set('remotePath', e.target.value)}
                />
              </div>
            </>
          )}
          <div className="form-group">
            <label htmlFor="ws-provider">KI-Provider</label>
            <select id="ws-provider" value={form.provider} onChange={(e) => set('provider', e.target.value)}>
              {providerIds.map((id) => (
                <option key={id} value={id}>
                  {id}
                </option>
              ))}
            </select>
          </div>
          {error && (
            <div className="workspace-dialog-error" role="alert">
              {error}
            </div>
          )}
          <div className="mcp-form-actions">
            <button type="button" className="mcp-btn secondary" onClick={onClose}>
              Abbrechen
            </button>
            <button type="submit" className="mcp-btn primary" disabled={saving || form.name.trim() === ''}>
              {saving ? 'Speichern...' : 'Erstellen'}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
