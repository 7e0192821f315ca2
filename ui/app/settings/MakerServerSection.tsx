// The maker's-server section of the "Konto" tab: the server address, its
// tokens (masked), the hub salts, display name and channel id, the folders
// of the tools and the messenger relay of each workspace. Each field is saved to ~/.morvik/settings.json when it loses the
// focus or on Enter; a refused value keeps the field open with the reason. A
// value set when the program was started (MORVIK_<KEY>) wins over the file, so
// its field is shown read-only.
import { useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { Server } from 'lucide-react';
import {
  getSetting,
  saveSettings,
  settingsLoadError,
  settingSource,
  settingsVersion,
  storedSetting,
  subscribeSettings,
  SECRET_SETTING_KEYS,
  type SettingKey,
} from '../../platform/settings';
import { MessengerRelayGroup } from './MessengerRelayGroup';

interface Field {
  key: SettingKey;
  label: string;
  placeholder?: string;
}

export const MAKER_SERVER_GROUPS: ReadonlyArray<{ title: string; fields: readonly Field[] }> = [
  {
    title: 'Server',
    fields: [
      { key: 'SERVER_BASE_URL', label: 'Server-Adresse', placeholder: 'https://server.example' },
      { key: 'SHARED_API_TOKEN', label: 'Gemeinsames API-Token' },
      { key: 'COMMUNICATION_AGENT_TOKEN', label: 'Agent-Token fuer @-Nachrichten' },
      { key: 'UPDATE_KEYRING', label: 'Schluesselbund der Updates', placeholder: '/pfad/zum/keyring.gpg' },
      { key: 'UPDATE_INSTALLER_COMMAND', label: 'Befehl der Update-Installation' },
    ],
  },
  {
    title: 'Hub',
    fields: [
      { key: 'HUB_ENCRYPT_SALT', label: 'Salt Verschluesselung' },
      { key: 'HUB_SIGN_SALT', label: 'Salt Signatur' },
      { key: 'HUB_TRUSTED_DEVICES', label: 'Freigegebene Geraete (durch Kommas getrennt)', placeholder: 'mobile, laptop' },
      { key: 'HUB_TRUSTED_SENDERS', label: 'Freigegebene Absender (durch Kommas getrennt)', placeholder: 'Anna, Ben' },
      { key: 'userDisplayName', label: 'Anzeigename' },
      { key: 'GENERAL_MESSENGER_CHANNEL_ID', label: 'ID des Messenger-Kanals' },
    ],
  },
  {
    title: 'Ordner',
    fields: [
      { key: 'DEFAULT_BOT_FOLDER', label: 'Bot-Ordner' },
      { key: 'NEW_PROJECTS_DIR', label: 'Neue Projekte' },
      { key: 'FALLBACK_HOME_DIR', label: 'Ersatz fuer den Home-Ordner' },
      { key: 'TOOL_ERRORS_DIR', label: 'Tool-Fehler' },
      { key: 'SCREENSHOTS_DIR', label: 'Screenshots' },
      { key: 'TEST_SCREENSHOTS_DIR', label: 'Test-Screenshots' },
      { key: 'TTS_DIR', label: 'Sprachausgabe' },
      { key: 'SPEECH_PLAYER_COMMAND', label: 'Abspielprogramm der Sprachausgabe' },
      { key: 'GENERATED_IMAGE_PATH', label: 'Platzhalter-Bild' },
      { key: 'IMAGE_FONT_PATH', label: 'Schrift des Platzhalter-Bilds' },
      { key: 'VAULT_DIR', label: 'Tresor' },
      { key: 'CAPABILITIES_DIR', label: 'App-Faehigkeiten' },
      { key: 'RUNTIME_CACHE_FILE', label: 'Laufzeit-Cache' },
      { key: 'SELF_BRIDGE_DIR', label: 'Self-Bridge-Ordner' },
      { key: 'BRIDGE_WATCHER_PATH', label: 'Bridge-Watcher-Script' },
      { key: 'CLAUDE_SETTINGS_FILE', label: 'Claude Code Einstellungen' },
      { key: 'CLAUDE_MEMORY_DIR', label: 'Claude-Code-Memory-Ordner' },
    ],
  },
];

function SettingField({ field, blocked }: { field: Field; blocked: boolean }) {
  const stored = storedSetting(field.key);
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const source = settingSource(field.key);
  const fixed = source === 'shell' || source === 'test';
  const secret = SECRET_SETTING_KEYS.has(field.key);
  const value = fixed ? (secret ? '' : getSetting(field.key)) : (draft ?? stored);
  // an empty field stands for the default, which the placeholder shows
  const effective = getSetting(field.key);
  const placeholder = fixed && secret ? '••••••••' : effective !== '' ? effective : (field.placeholder ?? 'nicht gesetzt');
  const id = `maker-setting-${field.key}`;

  const commit = async () => {
    if (draft === null || draft === stored) {
      setDraft(null);
      return;
    }
    setSaving(true);
    const result = await saveSettings({ [field.key]: draft });
    setSaving(false);
    if (result.ok) {
      setDraft(null);
      setError(null);
    } else {
      setError(result.error);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') void commit();
    if (e.key === 'Escape' && (draft !== null || error !== null)) {
      // drops the edit; the settings stay open (a second Escape closes them)
      e.preventDefault();
      setDraft(null);
      setError(null);
    }
  };

  return (
    <div className="maker-server-field" data-setting={field.key}>
      <label htmlFor={id} className="maker-server-label">
        {field.label}
      </label>
      <input
        id={id}
        className={`maker-server-input${error ? ' invalid' : ''}`}
        type={secret ? 'password' : 'text'}
        autoComplete="off"
        spellCheck={false}
        value={value}
        placeholder={placeholder}
        disabled={fixed || blocked || saving}
        aria-invalid={error !== null}
        onChange={(e) => {
          setDraft(e.target.value);
          setError(null);
        }}
        onBlur={() => void commit()}
        onKeyDown={onKeyDown}
      />
      {fixed && <div className="maker-server-note">Beim Programmstart festgelegt (MORVIK_{field.key})</div>}
      {error && (
        <div className="maker-server-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

export function MakerServerSection() {
  useSyncExternalStore(subscribeSettings, settingsVersion);
  const loadError = settingsLoadError();
  return (
    <div className="account-section maker-server-section" data-testid="maker-server-section">
      <div className="account-section-label maker-server-title">
        <Server size={13} />
        Morvik-Server
      </div>
      {loadError && (
        <div className="maker-server-error" role="alert">
          {loadError} - Aenderungen werden nicht gespeichert.
        </div>
      )}
      {MAKER_SERVER_GROUPS.map((group) => (
        <div className="maker-server-group" key={group.title}>
          <div className="maker-server-group-title">{group.title}</div>
          {group.fields.map((field) => (
            <SettingField key={field.key} field={field} blocked={loadError !== null} />
          ))}
        </div>
      ))}
      <MessengerRelayGroup blocked={loadError !== null} />
    </div>
  );
}
