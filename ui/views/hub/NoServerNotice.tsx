// No maker's server set up yet (the first start): a state, not a fault. Said
// quietly, with the way to the settings where the address is entered.
import { useProviderStore } from '../../ai/providerStore';

export function NoServerNotice(props: { className?: string; testId?: string }) {
  return (
    <div className={`hub-empty no-server${props.className ? ` ${props.className}` : ''}`} data-testid={props.testId}>
      <div>Kein Server eingerichtet</div>
      <div className="hub-setup-hint">Die Server-Adresse steht in den Einstellungen unter Konto.</div>
      <button type="button" className="hub-setup-btn" onClick={() => useProviderStore.getState().openSettingsAt('account')}>
        Server einrichten
      </button>
    </div>
  );
}
