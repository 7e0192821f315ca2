// Configures one provider: method, key, address and model, with a connection
// test. Used by the first-run wizard and the settings panel; the host stores
// what onSave receives.
import { useState, type MouseEvent } from 'react';
import { Check, CheckCircle, ExternalLink, Eye, EyeOff, Loader2, XCircle } from 'lucide-react';
import { shell } from '../../platform';
import { buildConnection, testConnection, type ConnectionDraft } from '../../ai/connectionTest';
import type { AuthMethod, ProviderConnection, ProviderDefinition } from '../../ai/providers';

export const AUTH_METHOD_LABELS: Record<AuthMethod, string> = {
  vscode_bridge: 'VS Code / Claude Code',
  api_key: 'API Key',
  oauth: 'Google Login',
  local: 'Lokal',
};

export const FALLBACK_KEY_PLACEHOLDER = 'sk-ant-... (optional)';

export interface ProviderConnectionFormProps {
  provider: ProviderDefinition;
  existingConnection?: ProviderConnection;
  onSave: (connection: ProviderConnection) => void;
  onCancel: () => void;
  cancelLabel?: string;
  saveLabel?: string;
}

type TestState = { status: 'none' } | { status: 'success' } | { status: 'error'; error: string };

interface SecretFieldProps {
  value: string;
  placeholder: string;
  shown: boolean;
  onChange: (value: string) => void;
  onToggle: () => void;
  testId: string;
}

function SecretField({ value, placeholder, shown, onChange, onToggle, testId }: SecretFieldProps) {
  return (
    <div className="input-with-icon">
      <input
        type={shown ? 'text' : 'password'}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        data-testid={testId}
        onChange={(e) => onChange(e.target.value)}
      />
      <button
        type="button"
        className="input-icon"
        title={shown ? 'Verbergen' : 'Anzeigen'}
        data-testid={`${testId}-toggle`}
        onClick={onToggle}
      >
        {shown ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
    </div>
  );
}

export function ProviderConnectionForm({
  provider,
  existingConnection,
  onSave,
  onCancel,
  cancelLabel = 'Abbrechen',
  saveLabel = 'Speichern',
}: ProviderConnectionFormProps) {
  const [method, setMethod] = useState<AuthMethod>(existingConnection?.authMethod ?? provider.authMethods[0]);
  const [apiKey, setApiKey] = useState(existingConnection?.apiKey ?? '');
  const [fallbackKey, setFallbackKey] = useState(existingConnection?.fallbackApiKey ?? '');
  const [apiUrl, setApiUrl] = useState(existingConnection?.baseUrl ?? provider.baseUrl);
  const [model, setModel] = useState(existingConnection?.selectedModel ?? provider.models[0]?.id ?? '');
  const [showKey, setShowKey] = useState(false);
  const [showFallbackKey, setShowFallbackKey] = useState(false);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestState>({ status: 'none' });

  const draft = (): ConnectionDraft => ({ provider, method, apiKey, fallbackApiKey: fallbackKey, baseUrl: apiUrl, model });
  const usable = method === 'vscode_bridge' || method === 'local' || (method === 'api_key' && apiKey !== '');

  const chooseMethod = (next: AuthMethod) => {
    setMethod(next);
    setResult({ status: 'none' });
  };

  const runTest = async () => {
    setResult({ status: 'none' });
    setTesting(true);
    try {
      setResult(await testConnection(draft()));
    } finally {
      setTesting(false);
    }
  };

  const save = () => onSave(buildConnection(draft(), result.status === 'success'));

  const openKeyPage = (e: MouseEvent) => {
    e.preventDefault();
    shell.open(provider.apiKeyUrl).catch((err) => console.error('[Provider] Key-Seite konnte nicht geoeffnet werden:', err));
  };

  return (
    <div className="wizard-form" data-testid="provider-connection-form">
      {provider.authMethods.length > 1 && (
        <div className="auth-method-tabs" role="tablist">
          {provider.authMethods.map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={m === method}
              className={`auth-tab${m === method ? ' active' : ''}`}
              data-method={m}
              onClick={() => chooseMethod(m)}
            >
              {AUTH_METHOD_LABELS[m]}
            </button>
          ))}
        </div>
      )}

      {method === 'vscode_bridge' && (
        <div className="vscode-bridge-info">
          <div className="bridge-card">
            <h4>Claude Code in VS Code</h4>
            <p>
              Morvik Desktop verbindet sich mit deinem laufenden Claude Code in VS Code. Nutzt dein bestehendes Claude
              Abo - keine extra Kosten.
            </p>
            <div className="bridge-requirements">
              {['VS Code muss geoeffnet sein', 'Claude Code Extension installiert', 'Bei Claude eingeloggt (Pro/Max/Team)'].map(
                (line) => (
                  <div key={line} className="bridge-req-item">
                    <Check size={12} />
                    <span>{line}</span>
                  </div>
                ),
              )}
            </div>
          </div>
        </div>
      )}

      {method === 'api_key' && (
        <div className="form-group">
          <label>
            API Key
            <a href={provider.apiKeyUrl} className="form-link" data-testid="key-link" onClick={openKeyPage}>
              Key holen <ExternalLink size={10} />
            </a>
          </label>
          <SecretField
            value={apiKey}
            placeholder={provider.apiKeyPlaceholder}
            shown={showKey}
            onChange={setApiKey}
            onToggle={() => setShowKey((v) => !v)}
            testId="api-key"
          />
        </div>
      )}

      {(method === 'api_key' || method === 'local') && (
        <div className="form-group">
          <label>API URL</label>
          <input type="text" value={apiUrl} placeholder="https://..." data-testid="api-url" onChange={(e) => setApiUrl(e.target.value)} />
        </div>
      )}

      {method === 'vscode_bridge' && provider.id === 'claude' && (
        <div className="form-group">
          <label>API Key fuer Fallback (optional)</label>
          <p>Wird genutzt wenn Claude CLI nicht verfuegbar ist</p>
          <SecretField
            value={fallbackKey}
            placeholder={FALLBACK_KEY_PLACEHOLDER}
            shown={showFallbackKey}
            onChange={setFallbackKey}
            onToggle={() => setShowFallbackKey((v) => !v)}
            testId="fallback-key"
          />
        </div>
      )}

      <div className="form-group">
        <label>Modell</label>
        <div className="model-select" role="radiogroup">
          {provider.models.map((m) => (
            <div
              key={m.id}
              role="radio"
              aria-checked={m.id === model}
              className={`model-option${m.id === model ? ' selected' : ''}`}
              data-model={m.id}
              onClick={() => setModel(m.id)}
            >
              <span className="model-option-radio">{m.id === model && <span />}</span>
              <span className="model-name">{m.name}</span>
              <span className="model-desc">{m.description}</span>
            </div>
          ))}
        </div>
      </div>

      {result.status === 'success' && (
        <div className="test-result success" data-testid="test-result">
          <CheckCircle size={14} />
          <span>Verbindung erfolgreich!</span>
        </div>
      )}
      {result.status === 'error' && (
        <div className="test-result error" data-testid="test-result">
          <XCircle size={14} />
          <span>Fehler: {result.error}</span>
        </div>
      )}

      <div className="wizard-footer">
        <button type="button" className="wizard-btn secondary" onClick={onCancel}>
          {cancelLabel}
        </button>
        <div className="wizard-footer-right">
          <button type="button" className="wizard-btn outline" disabled={!usable || testing} onClick={() => void runTest()}>
            {testing && <Loader2 size={14} className="spinning" />}
            Testen
          </button>
          <button type="button" className="wizard-btn primary" disabled={!usable} onClick={save}>
            {saveLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
