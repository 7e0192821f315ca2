// The "Ext. APIs" tab: keys of outside image, speech and model services.
// Typed text stays pending until "OK"; the stored keys live in the provider
// store (protected in its file). Pending inputs and saved marks last only
// while the tab is shown.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink, RefreshCw, Trash2 } from 'lucide-react';
import { getClock, type TimerId } from '../../base/clock';
import { EXTERNAL_API_SERVICES } from './externalApiServices';

export const SAVED_MARK_MS = 2000;

export const INTRO_TEXT =
  'Trage hier API Keys fuer externe Dienste ein. Diese werden lokal gespeichert und ermöglichen dem Agenten Bilder zu generieren, Videos zu erstellen und mehr.';

export interface ExternalApisTabProps {
  externalApiKeys: Record<string, string>;
  /** Stores the key under the service id, then saves (awaited). */
  onSave: (serviceId: string, value: string) => Promise<void>;
}

export function ExternalApisTab({ externalApiKeys, onSave }: ExternalApisTabProps) {
  const [pending, setPending] = useState<Record<string, string>>({});
  const [saved, setSaved] = useState<Record<string, true>>({});
  const timers = useRef(new Map<string, TimerId>());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const own = timers.current;
    return () => {
      mounted.current = false;
      for (const id of own.values()) getClock().clearTimeout(id);
      own.clear();
    };
  }, []);

  const markSaved = (id: string) => {
    const clock = getClock();
    const earlier = timers.current.get(id);
    if (earlier !== undefined) clock.clearTimeout(earlier);
    setSaved((s) => ({ ...s, [id]: true }));
    timers.current.set(
      id,
      clock.setTimeout(() => {
        timers.current.delete(id);
        setSaved(({ [id]: _gone, ...rest }) => rest);
      }, SAVED_MARK_MS),
    );
  };

  const save = async (id: string) => {
    const value = pending[id] ?? externalApiKeys[id] ?? '';
    await onSave(id, value);
    if (mounted.current) markSaved(id);
  };

  const remove = (id: string) => {
    setPending((p) => ({ ...p, [id]: '' }));
    void onSave(id, '');
  };

  return (
    <div className="external-apis-tab">
      <div className="external-apis-intro">
        {INTRO_TEXT}
      </div>
      {EXTERNAL_API_SERVICES.map((service) => {
        const stored = externalApiKeys[service.id];
        const hasKey = typeof stored === 'string' && stored !== '';
        const Icon = service.icon;
        return (
          <div key={service.id} className={`external-api-item${hasKey ? ' has-key' : ''}`} data-service={service.id}>
            <div className="external-api-header">
              <span className="external-api-icon">
                <Icon size={18} />
              </span>
              <div className="external-api-info">
                <div className="external-api-name">{service.name}</div>
                <div className="external-api-desc">{service.description}</div>
              </div>
              <div className="external-api-status">
                {hasKey ? (
                  <span className="external-key-badge active">Konfiguriert</span>
                ) : (
                  <span className="external-key-badge missing">Kein Key</span>
                )}
              </div>
            </div>
            <div className="external-api-input-row">
              <input
                type="password"
                className="external-api-input"
                placeholder={service.placeholder}
                value={pending[service.id] ?? stored ?? ''}
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => {
                  const text = e.target.value;
                  setPending((p) => ({ ...p, [service.id]: text }));
                }}
              />
              <button type="button" className="settings-btn-small" title="Speichern" onClick={() => void save(service.id)}>
                {saved[service.id] ? <RefreshCw size={12} data-testid="saved-mark" /> : 'OK'}
              </button>
              {hasKey && (
                <button type="button" className="settings-btn-small danger" title="Entfernen" onClick={() => remove(service.id)}>
                  <Trash2 size={12} />
                </button>
              )}
              <a
                className="external-api-link"
                href={service.link}
                target="_blank"
                rel="noopener noreferrer"
                title="API Key holen"
              >
                <ExternalLink size={12} />
              </a>
            </div>
          </div>
        );
      })}
    </div>
  );
}
