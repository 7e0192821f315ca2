// The package panel under the tab "Packages": the dependencies of the project
// folder with their updates and vulnerabilities, and installing, updating and
// removing packages. A folder change detects the manager and loads; the window
// event `morvik:refresh-packages` and the refresh button load again.
import { Loader2, RefreshCw, Shield, ShieldCheck, Wrench } from 'lucide-react';
import { useEffect, useState } from 'react';
import { packagePanelLines } from '../../platform/commandLines';
import { loadPackages, openFolder, packageActions } from './packageCommands';
import { severeCount } from './packageReports';
import { usePackageStore } from './packageStore';
import { currentProjectFolder, useProjectFolder } from './projectFolder';

export const REFRESH_PACKAGES_EVENT = 'morvik:refresh-packages';

type PackageTab = 'deps' | 'vulns' | 'add';

function reload(): void {
  const folder = currentProjectFolder();
  if (folder) void loadPackages(folder);
}

export default function PackagePanel() {
  const folder = useProjectFolder();
  const store = usePackageStore();
  const [tab, setTab] = useState<PackageTab>('deps');
  const [search, setSearch] = useState('');
  const [name, setName] = useState('');
  const [dev, setDev] = useState(false);

  useEffect(() => {
    if (folder) void openFolder(folder);
  }, [folder]);

  useEffect(() => {
    window.addEventListener(REFRESH_PACKAGES_EVENT, reload);
    return () => window.removeEventListener(REFRESH_PACKAGES_EVENT, reload);
  }, []);

  const { packages, vulnerabilities, packageManager, loading, installing } = store;
  // The actions go to the project whose lists are shown.
  const shownFolder = store.projectPath;
  const shown = packages.filter((p) => p.name.toLowerCase().includes(search.toLowerCase()));
  const updates = packages.filter((p) => p.hasUpdate).length;
  const badge = severeCount(vulnerabilities);

  const install = async () => {
    const text = name.trim();
    if (!text || !shownFolder) return;
    if (await packageActions.install(shownFolder, text, dev)) setName('');
  };

  return (
    <div className="package-panel" data-testid="panel-package">
      <div className="package-header">
        <span>
          Packages {packageManager ? `(${packageManager})` : ''}
        </span>
        <button type="button" className="icon-btn" title="Aktualisieren" onClick={reload}>
          <RefreshCw size={14} className={loading ? 'spinning' : undefined} />
        </button>
      </div>
      <div className="package-tabs">
        <button type="button" className={`pkg-tab${tab === 'deps' ? ' active' : ''}`} onClick={() => setTab('deps')}>
          Dependencies ({packages.length})
        </button>
        <button type="button" className={`pkg-tab${tab === 'vulns' ? ' active' : ''}`} onClick={() => setTab('vulns')}>
          <Shield size={12} />
          Sicherheit
          {badge > 0 && <span className="pkg-badge">{badge}</span>}
        </button>
        <button type="button" className={`pkg-tab${tab === 'add' ? ' active' : ''}`} onClick={() => setTab('add')}>
          {' Installieren'}
        </button>
      </div>

      {tab === 'deps' && (
        <div className="package-deps">
          <input
            className="package-search"
            placeholder="Package suchen..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {loading && (
            <div className="package-loading">
              <Loader2 size={12} className="spinning" />
              Lade Pakete...
            </div>
          )}
          {updates > 0 && <div className="package-update-banner">{updates} Updates verfuegbar</div>}
          <div className="package-list">
            {shown.map((p) => (
              <div
                key={`${p.type}:${p.name}`}
                className={`package-item${p.vulnerable ? ' vulnerable' : ''}`}
                data-package={p.name}
              >
                <div className="package-info">
                  <span className="package-name">{p.name}</span>
                  <span className="package-version">{p.currentVersion}</span>
                  {p.hasUpdate && <span className="package-update">→ {p.latestVersion}</span>}
                  {p.vulnerable && (
                    <Shield size={12} className="vuln-icon" aria-label={p.vulnerabilitySeverity ?? 'vulnerable'} />
                  )}
                  <span className="package-type">{p.type === 'devDependency' ? 'dev' : 'prod'}</span>
                </div>
                <div className="package-actions">
                  {p.hasUpdate && (
                    <button
                      type="button"
                      className="btn-small"
                      disabled={installing}
                      onClick={() => shownFolder && void packageActions.update(shownFolder, p.name)}
                    >
                      Aktualisieren
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn-small secondary"
                    disabled={installing}
                    onClick={() => shownFolder && void packageActions.remove(shownFolder, p.name)}
                  >
                    Entfernen
                  </button>
                </div>
              </div>
            ))}
          </div>
        </div>
      )}

      {tab === 'vulns' && (
        <div className="package-vulns">
          {vulnerabilities.length === 0 ? (
            <div className="package-empty">
              <ShieldCheck size={24} />
              Keine Schwachstellen gefunden
            </div>
          ) : (
            <>
              <button
                type="button"
                className="vuln-fix-btn"
                disabled={installing}
                onClick={() => shownFolder && void packageActions.auditFix(shownFolder)}
              >
                {installing ? <Loader2 size={12} className="spinning" /> : <Wrench size={12} />}
                {packagePanelLines.auditFix(packageManager)}
              </button>
              {vulnerabilities.map((v, i) => (
                <div key={`${v.package}:${i}`} className="vuln-item">
                  <div className="vuln-info">
                    <span className="vuln-package">{v.package}</span>
                    <span className={`vuln-severity ${v.severity}`}>{v.severity}</span>
                    <span>{v.title}</span>
                  </div>
                  {v.fixAvailable && (
                    <span className="fix-available" title="Fix verfuegbar">
                      <Wrench size={12} />
                    </span>
                  )}
                </div>
              ))}
            </>
          )}
        </div>
      )}

      {tab === 'add' && (
        <div className="package-add">
          <div className="package-add-form">
            <input
              placeholder="Package-Name (z.B. axios, lodash)..."
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void install();
              }}
            />
            <label className="package-dev-toggle">
              <input type="checkbox" checked={dev} onChange={(e) => setDev(e.target.checked)} />
              devDependency
            </label>
            <button type="button" className="btn-small" disabled={!name.trim() || installing} onClick={() => void install()}>
              Installieren
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
