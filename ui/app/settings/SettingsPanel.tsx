// The settings dialog: AI providers, agent roles, appearance, keys of outside
// services and the account. It owns no stored data: every change goes to the
// store that owns it and is saved at once; there is no apply or cancel.
//
// The main layout renders it always; it draws nothing while the provider
// store's settingsPanelOpen is false, and its state (tab, provider view,
// version) outlives the hiding.
import { useEffect, useState, type MouseEvent } from 'react';
import { Bot, Key, Layers, Palette, Settings, Shield, X, type LucideIcon } from 'lucide-react';
import { useProviderStore } from '../../ai/providerStore';
import type { ProviderConnection, ProviderDefinition } from '../../ai/providers';
import { updateChecker } from '../../services/hub/updateChecker';
import { AccountTab } from './AccountTab';
import { AgentAssignmentTab } from './AgentAssignmentTab';
import { autoAssignAgents } from './agentAssignment';
import { ExternalApisTab } from './ExternalApisTab';
import { ProviderTab, type ProviderView } from './ProviderTab';
import { saveAfterChange } from './saveSettings';
import { ThemeTab } from './ThemeTab';
import { useModalDialog } from '../../views/dialog/modalDialog';

export type SettingsTab = 'provider' | 'agents' | 'theme' | 'external' | 'account';

export const SETTINGS_TABS: ReadonlyArray<{ id: SettingsTab; label: string; icon: LucideIcon }> = [
  { id: 'provider', label: 'KI-Provider', icon: Bot },
  { id: 'agents', label: 'Agenten', icon: Layers },
  { id: 'theme', label: 'Erscheinungsbild', icon: Palette },
  { id: 'external', label: 'Ext. APIs', icon: Key },
  { id: 'account', label: 'Konto', icon: Shield },
];

export function SettingsPanel() {
  const open = useProviderStore((s) => s.settingsPanelOpen);
  const connections = useProviderStore((s) => s.connections);
  const agentDefaults = useProviderStore((s) => s.agentDefaults);
  const externalApiKeys = useProviderStore((s) => s.externalApiKeys);
  const askedTab = useProviderStore((s) => s.settingsTab);

  const [activeTab, setActiveTab] = useState<SettingsTab>('provider');
  const [providerView, setProviderView] = useState<ProviderView>('list');
  const [configuring, setConfiguring] = useState<ProviderDefinition | null>(null);
  const [editing, setEditing] = useState<ProviderConnection | null>(null);
  const [version, setVersion] = useState('');

  // a tab another view asked for (the hub's way to the server address)
  useEffect(() => {
    if (!open || askedTab === null) return;
    if (SETTINGS_TABS.some((t) => t.id === askedTab)) setActiveTab(askedTab as SettingsTab);
    useProviderStore.setState({ settingsTab: null });
  }, [open, askedTab]);
  const modal = useModalDialog({ onEscape: () => close() });

  // Asked once for the life of the layout, not at each opening.
  useEffect(() => {
    let live = true;
    updateChecker.getCurrentVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!open) return null;

  const store = () => useProviderStore.getState();

  const toList = () => {
    setProviderView('list');
    setConfiguring(null);
    setEditing(null);
  };

  const close = () => {
    store().setSettingsPanelOpen(false);
    toList();
  };

  const onOverlayClick = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) close();
  };

  const chooseTab = (tab: SettingsTab) => {
    setActiveTab(tab);
    if (tab === 'provider') toList();
  };

  const onToggle = async (conn: ProviderConnection) => {
    store().updateConnection(conn.providerId, { isEnabled: conn.isEnabled === false });
    await saveAfterChange();
  };

  const onRemove = async (providerId: string) => {
    store().removeConnection(providerId);
    await saveAfterChange();
  };

  const onFormSave = async (connection: ProviderConnection) => {
    store().addConnection(connection);
    await saveAfterChange();
    toList();
  };

  const onFormCancel = () => {
    setProviderView(editing ? 'list' : 'add-select');
    setConfiguring(null);
    setEditing(null);
  };

  const onSetDefault = async (role: string, providerId: string) => {
    store().setAgentDefault(role, providerId);
    await saveAfterChange();
  };

  const onSaveExternalKey = async (serviceId: string, value: string) => {
    store().setExternalApiKey(serviceId, value);
    await saveAfterChange();
  };

  let body;
  switch (activeTab) {
    case 'provider':
      body = (
        <ProviderTab
          view={providerView}
          configuring={configuring}
          editing={editing}
          connections={connections}
          onAddClick={() => setProviderView('add-select')}
          onBackToList={toList}
          onChooseProvider={(p) => {
            setConfiguring(p);
            setEditing(null);
            setProviderView('configure');
          }}
          onEdit={(p, conn) => {
            setConfiguring(p);
            setEditing(conn);
            setProviderView('configure');
          }}
          onToggle={(conn) => void onToggle(conn)}
          onRemove={(id) => void onRemove(id)}
          onFormSave={(conn) => void onFormSave(conn)}
          onFormCancel={onFormCancel}
        />
      );
      break;
    case 'agents':
      body = (
        <AgentAssignmentTab
          connections={connections}
          agentDefaults={agentDefaults}
          onSetDefault={onSetDefault}
          onAutoAssign={autoAssignAgents}
        />
      );
      break;
    case 'theme':
      body = <ThemeTab />;
      break;
    case 'external':
      body = <ExternalApisTab externalApiKeys={externalApiKeys} onSave={onSaveExternalKey} />;
      break;
    case 'account':
      body = <AccountTab version={version} />;
      break;
  }

  return (
    <div ref={modal} className="settings-overlay" data-testid="settings-overlay" onClick={onOverlayClick}>
      <div className="settings-panel" data-testid="settings-panel" role="dialog" aria-label="Einstellungen">
        <div className="settings-header">
          <h3>
            <Settings size={16} /> Einstellungen
          </h3>
          <button type="button" className="icon-btn" title="Schliessen" onClick={close}>
            <X size={16} />
          </button>
        </div>
        <div className="settings-tabs">
          {SETTINGS_TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={`settings-tab${id === activeTab ? ' active' : ''}`}
              data-tab={id}
              onClick={() => chooseTab(id)}
            >
              <Icon size={14} />
              {label}
            </button>
          ))}
        </div>
        <div className="settings-body" data-tab={activeTab}>
          {body}
        </div>
        <div className="settings-footer">
          <span className="settings-version">Morvik Desktop v{version || '…'}</span>
        </div>
      </div>
    </div>
  );
}
