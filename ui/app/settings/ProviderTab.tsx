// The "KI-Provider" tab: the connected providers ("list"), the choice of a
// new one ("add-select") and the connection form ("configure").
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { ProviderConnectionForm } from '../../views/ai/ProviderConnectionForm';
import { PROVIDERS, type ProviderConnection, type ProviderDefinition } from '../../ai/providers';

export type ProviderView = 'list' | 'add-select' | 'configure';

export const EMPTY_PROVIDERS_TEXT = 'Keine KI-Provider konfiguriert. Fuege einen hinzu um loszulegen.';

/** The label of a connection's sign-in method in the list. */
export function authMethodLabel(method: string): string {
  switch (method) {
    case 'vscode_bridge':
      return 'VS Code Bridge';
    case 'api_key':
      return 'API Key';
    case 'local':
      return 'Lokal';
    default:
      return 'OAuth';
  }
}

export interface ProviderTabProps {
  view: ProviderView;
  configuring: ProviderDefinition | null;
  editing: ProviderConnection | null;
  connections: ProviderConnection[];
  onAddClick: () => void;
  onBackToList: () => void;
  onChooseProvider: (provider: ProviderDefinition) => void;
  onEdit: (provider: ProviderDefinition, connection: ProviderConnection) => void;
  onToggle: (connection: ProviderConnection) => void;
  onRemove: (providerId: string) => void;
  onFormSave: (connection: ProviderConnection) => void;
  onFormCancel: () => void;
}

export function ProviderTab(props: ProviderTabProps) {
  const { view, configuring, editing, connections } = props;
  const connected = (id: string) => connections.some((c) => c.providerId === id);

  if (view === 'configure' && configuring) {
    return (
      <ProviderConnectionForm
        key={configuring.id}
        provider={configuring}
        existingConnection={editing ?? undefined}
        onSave={props.onFormSave}
        onCancel={props.onFormCancel}
      />
    );
  }

  if (view === 'add-select') {
    return (
      <div>
        <div className="settings-provider-grid">
          {PROVIDERS.map((p) => {
            const added = connected(p.id);
            return (
              <button
                key={p.id}
                type="button"
                className={`settings-provider-option${added ? ' already-added' : ''}`}
                data-provider={p.id}
                disabled={added}
                onClick={() => props.onChooseProvider(p)}
              >
                <span style={{ fontSize: 18 }}>{p.icon}</span>
                <span style={{ fontWeight: 500 }}>{p.name}</span>
                {added && <span style={{ fontSize: 10, opacity: 0.6 }}>Bereits verbunden</span>}
              </button>
            );
          })}
        </div>
        <div className="wizard-footer" style={{ marginTop: 12 }}>
          <button type="button" className="wizard-btn secondary" onClick={props.onBackToList}>
            Zurueck
          </button>
        </div>
      </div>
    );
  }

  const rows = connections.flatMap((conn) => {
    const provider = PROVIDERS.find((p) => p.id === conn.providerId);
    return provider ? [{ conn, provider }] : [];
  });
  const canAdd = PROVIDERS.some((p) => !connected(p.id));

  return (
    <div>
      {connections.length === 0 ? (
        <div className="settings-empty">{EMPTY_PROVIDERS_TEXT}</div>
      ) : (
        <div className="settings-provider-list">
          {rows.map(({ conn, provider }) => {
            const enabled = conn.isEnabled !== false;
            const model = provider.models.find((m) => m.id === conn.selectedModel);
            return (
              <div
                key={conn.providerId}
                className={`settings-provider-item${enabled ? '' : ' disabled'}`}
                data-provider={conn.providerId}
              >
                <span className="settings-provider-icon">{provider.icon}</span>
                <div className="settings-provider-info">
                  <div className="settings-provider-name">{provider.name}</div>
                  <div className="settings-provider-meta">
                    {`${model ? model.name : conn.selectedModel} · ${authMethodLabel(conn.authMethod)}`}
                  </div>
                </div>
                <div className="settings-provider-actions">
                  <button
                    type="button"
                    className={`toggle-switch${enabled ? ' active' : ''}`}
                    title={enabled ? 'Deaktivieren' : 'Aktivieren'}
                    onClick={() => props.onToggle(conn)}
                  />
                  <button
                    type="button"
                    className="settings-btn-small"
                    title="Bearbeiten"
                    onClick={() => props.onEdit(provider, conn)}
                  >
                    <Pencil size={12} />
                  </button>
                  <button
                    type="button"
                    className="settings-btn-small danger"
                    title="Entfernen"
                    onClick={() => props.onRemove(conn.providerId)}
                  >
                    <Trash2 size={12} />
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {canAdd && (
        <button type="button" className="settings-add-btn" onClick={props.onAddClick}>
          <Plus size={14} /> Provider hinzufuegen
        </button>
      )}
    </div>
  );
}
