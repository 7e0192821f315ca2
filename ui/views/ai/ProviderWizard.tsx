// The first-run wizard: choose providers (the local model server is probed
// and preselected when found), configure each with the connection form, done.
// It has no close control; it ends only through its last step. Escape does
// what the step's own way out does: skip the provider, or start the program.
import { useEffect, useState } from 'react';
import { Check, Loader2 } from 'lucide-react';
import { detectOllama, type OllamaModel } from '../../ai/ollamaDetect';
import { AUTH_METHOD_LABELS, ProviderConnectionForm } from './ProviderConnectionForm';
import { saveProviderSettings, useProviderStore } from '../../ai/providerStore';
import { PROVIDERS, type ProviderConnection, type ProviderDefinition } from '../../ai/providers';
import { useModalDialog } from '../dialog/modalDialog';

type Step = 'select' | 'configure' | 'done';

const LOCAL_ID = 'ollama';

/** "+ 1 weiteres", "+ 2 weitere". */
export function remainderText(count: number): string {
  return `+ ${count} weitere${count === 1 ? 's' : ''}`;
}

/** The local provider's card text once models were found. */
export function localModelsText(models: OllamaModel[]): string {
  const names = models.slice(0, 3).map((m) => m.displayName).join(', ');
  return `${models.length} Modell${models.length > 1 ? 'e' : ''} installiert: ${names}${models.length > 3 ? '...' : ''}`;
}

export function doneText(connections: number): string {
  return connections > 0
    ? `${connections} KI-Provider verbunden. Du kannst jederzeit weitere hinzufuegen.`
    : 'Keine Provider verbunden. Du kannst spaeter ueber die Einstellungen Provider hinzufuegen.';
}

interface ProbeState {
  searching: boolean;
  found: boolean;
  models: OllamaModel[];
}

function ProviderCard({
  provider,
  connected,
  selected,
  probe,
  onToggle,
}: {
  provider: ProviderDefinition;
  connected: boolean;
  selected: boolean;
  probe: ProbeState | null;
  onToggle: () => void;
}) {
  const description = probe && probe.models.length > 0 ? localModelsText(probe.models) : provider.description;
  const classes = ['wizard-provider-card', selected ? 'selected' : '', connected ? 'connected' : ''].filter(Boolean).join(' ');
  return (
    <div className={classes} data-provider={provider.id} onClick={connected ? undefined : onToggle}>
      <div className="provider-card-icon">{provider.icon}</div>
      <div className="provider-card-info">
        <div className="provider-card-name">
          {provider.name}
          {connected && <span className="provider-badge connected">Verbunden</span>}
          {probe?.searching && (
            <span className="provider-badge searching">
              <Loader2 size={10} className="spinning" /> Suche...
            </span>
          )}
          {probe && !probe.searching && probe.found && <span className="provider-badge detected">Erkannt</span>}
        </div>
        <div className="provider-card-desc">{description}</div>
        <div className="provider-card-auth">
          {provider.authMethods.map((m) => (
            <span key={m} className={`auth-badge${m === 'vscode_bridge' ? ' highlight' : ''}`}>
              {AUTH_METHOD_LABELS[m]}
            </span>
          ))}
        </div>
      </div>
      {!connected && (
        <div className={`provider-card-check${selected ? ' checked' : ''}`} role="checkbox" aria-checked={selected}>
          {selected && <Check size={14} />}
        </div>
      )}
    </div>
  );
}

export function ProviderWizard() {
  const connections = useProviderStore((s) => s.connections);
  const [step, setStep] = useState<Step>('select');
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [queue, setQueue] = useState<ProviderDefinition[]>([]);
  const [current, setCurrent] = useState<ProviderDefinition | null>(null);
  const [probe, setProbe] = useState<ProbeState>({ searching: true, found: false, models: [] });

  useEffect(() => {
    let live = true;
    void detectOllama().then((status) => {
      const store = useProviderStore.getState();
      store.setOllamaStatus(status.available, status.models.map((m) => m.name));
      if (!live) return;
      setProbe({ searching: false, found: status.available, models: status.models });
      if (status.available && !store.connections.some((c) => c.providerId === LOCAL_ID)) {
        setSelected((s) => (s.has(LOCAL_ID) ? s : new Set([...s, LOCAL_ID])));
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const isConnected = (id: string) => connections.some((c) => c.providerId === id);

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const moveOn = (rest: ProviderDefinition[]) => {
    if (rest.length === 0) {
      setCurrent(null);
      setQueue([]);
      setStep('done');
      return;
    }
    setCurrent(rest[0]);
    setQueue(rest.slice(1));
    setStep('configure');
  };

  const startConfigure = () => moveOn(PROVIDERS.filter((p) => selected.has(p.id)));

  const saveCurrent = async (connection: ProviderConnection) => {
    useProviderStore.getState().addConnection(connection);
    await saveProviderSettings();
    moveOn(queue);
  };

  const finish = () => {
    const store = useProviderStore.getState();
    store.setWizardCompleted(true);
    store.setWizardOpen(false);
    void saveProviderSettings();
  };

  const onEscape = step === 'configure' ? () => moveOn(queue) : step === 'done' ? finish : undefined;
  const modal = useModalDialog({ onEscape });

  return (
    <div ref={modal} className="wizard-overlay" data-testid="provider-wizard">
      <div className="wizard-modal" data-step={step} role="dialog" aria-label="Morvik Desktop einrichten">
        {step === 'select' && (
          <>
            <div className="wizard-welcome">
              <img className="wizard-logo" src="/morvik.svg" alt="Morvik" />
              <h2>Willkommen bei Morvik Desktop</h2>
              <p>Waehle die KI-Provider die du verbinden moechtest.</p>
            </div>
            <div className="wizard-providers">
              {PROVIDERS.map((p) => (
                <ProviderCard
                  key={p.id}
                  provider={p}
                  connected={isConnected(p.id)}
                  selected={selected.has(p.id)}
                  probe={p.id === LOCAL_ID ? probe : null}
                  onToggle={() => toggle(p.id)}
                />
              ))}
            </div>
            <div className="wizard-footer">
              <div className="wizard-footer-right">
                {connections.length > 0 && selected.size === 0 ? (
                  <button type="button" className="wizard-btn primary" onClick={() => setStep('done')}>
                    Weiter
                  </button>
                ) : (
                  <button type="button" className="wizard-btn primary" disabled={selected.size === 0} onClick={startConfigure}>
                    Weiter ({selected.size} ausgewaehlt)
                  </button>
                )}
              </div>
            </div>
          </>
        )}

        {step === 'configure' && current && (
          <>
            <div className="wizard-header">
              <div className="wizard-header-row">
                <div className="provider-icon-large">{current.icon}</div>
                <div>
                  <h2>{current.name}</h2>
                  <p>{current.description}</p>
                </div>
              </div>
              {queue.length > 0 && <div className="wizard-remaining">{remainderText(queue.length)}</div>}
            </div>
            <ProviderConnectionForm
              key={current.id}
              provider={current}
              cancelLabel="Ueberspringen"
              saveLabel="Speichern"
              onCancel={() => moveOn(queue)}
              onSave={(c) => void saveCurrent(c)}
            />
          </>
        )}

        {step === 'done' && (
          <div className="wizard-done">
            <div className="wizard-done-icon">
              <Check size={32} />
            </div>
            <h2>Setup abgeschlossen!</h2>
            <p>{doneText(connections.length)}</p>
            <button type="button" className="wizard-btn primary large" onClick={finish}>
              Morvik Desktop starten
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
