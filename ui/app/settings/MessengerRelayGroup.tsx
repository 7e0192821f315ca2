// The "Messenger" group of the maker's-server section: per workspace the relay
// token (masked, stored protected) and the chats allowed to use the messenger
// (ids separated by commas). Nothing is allowed until it is entered here.
// Saved to ~/.morvik/settings.json when a field loses the focus or on Enter.
import { useState, type KeyboardEvent } from 'react';
import { allowedChatIdsOf, relayTokenOf, saveMessengerRelay } from '../../platform/settings';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';

export const relayTokenLabel = (workspace: string) => `Relay-Token (${workspace})`;
export const allowedChatsLabel = (workspace: string) => `Freigegebene Chats (${workspace}, durch Kommas getrennt)`;

function splitIds(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

function RelayRow({ workspace, blocked }: { workspace: string; blocked: boolean }) {
  const [token, setToken] = useState<string | null>(null);
  const [chats, setChats] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const storedToken = relayTokenOf(workspace);
  const storedChats = allowedChatIdsOf(workspace).join(', ');

  const commit = async () => {
    if ((token === null || token === storedToken) && (chats === null || chats === storedChats)) {
      setToken(null);
      setChats(null);
      return;
    }
    setSaving(true);
    const changedToken = token !== null && token !== storedToken ? token : undefined;
    const result = await saveMessengerRelay(workspace, { token: changedToken, allowedChatIds: splitIds(chats ?? storedChats) });
    setSaving(false);
    if (result.ok) {
      setToken(null);
      setChats(null);
      setError(null);
    } else setError(result.error);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') void commit();
    if (e.key === 'Escape' && (token !== null || chats !== null || error !== null)) {
      // drops the edit; the settings stay open (a second Escape closes them)
      e.preventDefault();
      setToken(null);
      setChats(null);
      setError(null);
    }
  };
  const tokenId = `messenger-token-${workspace}`;
  const chatsId = `messenger-chats-${workspace}`;
  return (
    <div className="maker-server-field" data-messenger-workspace={workspace}>
      <label htmlFor={tokenId} className="maker-server-label">
        {relayTokenLabel(workspace)}
      </label>
      <input
        id={tokenId}
        className="maker-server-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={token ?? storedToken}
        placeholder="nicht gesetzt"
        disabled={blocked || saving}
        onChange={(e) => setToken(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={onKeyDown}
      />
      <label htmlFor={chatsId} className="maker-server-label">
        {allowedChatsLabel(workspace)}
      </label>
      <input
        id={chatsId}
        className="maker-server-input"
        type="text"
        autoComplete="off"
        spellCheck={false}
        value={chats ?? storedChats}
        placeholder="keine"
        disabled={blocked || saving}
        onChange={(e) => setChats(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={onKeyDown}
      />
      {error && (
        <div className="maker-server-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

export function MessengerRelayGroup({ blocked }: { blocked: boolean }) {
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  return (
    <div className="maker-server-group" data-testid="messenger-relay-group">
      <div className="maker-server-group-title">Messenger</div>
      {workspaces.length === 0 && <div className="maker-server-note">Noch keine Workspaces</div>}
      {workspaces.map((w) => (
        <RelayRow key={w.name} workspace={w.name} blocked={blocked} />
      ))}
    </div>
  );
}
