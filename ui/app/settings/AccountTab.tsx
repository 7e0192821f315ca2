// The "Konto" tab: the signed-in role and what it may do (read only), then the
// maker's-server settings.
import { Crown, User } from 'lucide-react';
import { useAuthStore, type CapabilitySet } from '../../services/auth';
import { MakerServerSection } from './MakerServerSection';

export const CAPABILITY_ROWS: ReadonlyArray<readonly [string, keyof CapabilitySet]> = [
  ['Plugins installieren', 'canInstallPlugins'],
  ['Agenten erstellen', 'canCreateAgents'],
  ['System-Apps nutzen', 'canAccessSystem'],
  ['Selbst-Modifikation', 'canSelfModify'],
  ['Autonome Evolution', 'canEvolve'],
];

export function CapabilityRow({ label, enabled }: { label: string; enabled: boolean }) {
  const state = enabled ? 'enabled' : 'disabled';
  return (
    <div className="account-capability-row">
      <span className={`account-capability-dot ${state}`} />
      <span className="account-capability-label">{label}</span>
      <span className={`account-capability-status ${state}`}>{enabled ? 'Erlaubt' : 'Gesperrt'}</span>
    </div>
  );
}

export function AccountTab({ version }: { version: string }) {
  const userRole = useAuthStore((s) => s.userRole);
  const capabilities = useAuthStore((s) => s.capabilities);
  const owner = userRole === 'owner';
  const roleName = owner ? 'Owner' : 'User';
  return (
    <div className="account-settings">
      <div className="account-section">
        <div className="account-info">
          {owner ? <Crown size={20} data-testid="account-icon-owner" /> : <User size={20} data-testid="account-icon-user" />}
          <div>
            <div className="account-label">Morvik Desktop</div>
            <div className="account-detail">{roleName}</div>
          </div>
          <span className="account-role-badge" data-role={userRole}>
            {roleName}
          </span>
        </div>
      </div>

      <div className="account-section">
        <div className="account-section-label">Konto-Details</div>
        <div className="account-details-grid">
          <div className="account-detail-row">
            <span className="account-detail-key">Rolle</span>
            <span className="account-detail-value">{owner ? 'Owner (Volle Autonomie)' : 'User (Eingeschraenkt)'}</span>
          </div>
          <div className="account-detail-row">
            <span className="account-detail-key">Version</span>
            <span className="account-detail-value">v{version || '…'}</span>
          </div>
        </div>
      </div>

      <div className="account-section">
        <div className="account-section-label">Berechtigungen</div>
        <div className="account-capabilities">
          {CAPABILITY_ROWS.map(([label, flag]) => (
            <CapabilityRow key={flag} label={label} enabled={capabilities[flag] === true} />
          ))}
        </div>
      </div>

      <MakerServerSection />
    </div>
  );
}
