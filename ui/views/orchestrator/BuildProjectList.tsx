// The builds tab: every build project with its outcome; open its folder,
// delete it, or merge it into another build.
import { useState } from 'react';
import { ChevronRight, CircleCheckBig, CircleX, Clock, ExternalLink, Folder, GitMerge, Trash2, TriangleAlert } from 'lucide-react';
import type { BuildProject } from '../../base/orchestratorTypes';
import { invoke } from '../../platform';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { deleteBuild, mergeBuilds } from './buildActions';
import { buildMeta, fileName } from './buildListFormat';
import { useNow } from './useNow';

const STATUS_ICONS = { running: Clock, success: CircleCheckBig, error: CircleX, aborted: TriangleAlert } as const;

export function BuildProjectList() {
  const buildProjects = useOrchestratorStore((s) => s.buildProjects);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [mergeSource, setMergeSource] = useState<string | null>(null);
  const [, setMergeTarget] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const now = useNow(buildProjects.some((b) => b.status === 'running'));

  if (buildProjects.length === 0) {
    return (
      <div className="build-list build-list-empty">
        <Folder size={24} />
        <p>
          Noch keine Build-Projekte. Starte mit <code>/build</code> im Chat.
        </p>
      </div>
    );
  }

  const sorted = [...buildProjects].sort((a, b) => b.startedAt - a.startedAt);

  const clearMerge = () => {
    setMergeSource(null);
    setMergeTarget(null);
  };

  const remove = async (build: BuildProject) => {
    setDeletingId(build.id);
    try {
      await deleteBuild(build);
    } finally {
      setDeletingId(null);
    }
  };

  const headerClick = async (build: BuildProject) => {
    if (mergeSource !== null && build.id !== mergeSource) {
      const source = buildProjects.find((b) => b.id === mergeSource);
      setMergeTarget(build.id);
      try {
        if (source) await mergeBuilds(source, build);
      } finally {
        clearMerge();
      }
      return;
    }
    setExpandedId((id) => (id === build.id ? null : build.id));
  };

  return (
    <div className="build-list" data-testid="build-list">
      <div className="build-list-header">
        <span className="build-list-title">Build-Projekte ({buildProjects.length})</span>
      </div>
      {mergeSource !== null && (
        <div className="build-merge-bar">
          <span>Merge: Waehle Ziel-Projekt</span>
          <button type="button" className="orch-btn cancel" onClick={clearMerge}>
            Abbrechen
          </button>
        </div>
      )}
      <div className="build-list-items">
        {sorted.map((build) => {
          const Icon = STATUS_ICONS[build.status] ?? Clock;
          const open = expandedId === build.id;
          const mergeClass = mergeSource === null ? '' : build.id === mergeSource ? ' merge-source' : ' merge-target';
          return (
            <div key={build.id} className={`build-item${mergeClass}`} data-build-id={build.id}>
              <div className="build-item-header" onClick={() => void headerClick(build)}>
                <ChevronRight size={14} className={`build-item-chevron${open ? ' open' : ''}`} />
                <span className={`build-item-status ${build.status}`}>
                  <Icon size={14} />
                </span>
                <div className="build-item-info">
                  <div className="build-item-task" title={build.task}>
                    {build.task}
                  </div>
                  <div className="build-item-meta">{buildMeta(build, now)}</div>
                </div>
                {mergeSource === null && build.status !== 'running' && (
                  <div className="build-item-actions" onClick={(e) => e.stopPropagation()}>
                    <button type="button" className="icon-btn" title="Mit anderem Build zusammenfuehren" aria-label="Mit anderem Build zusammenfuehren" onClick={() => setMergeSource(build.id)}>
                      <GitMerge size={14} />
                    </button>
                    <button
                      type="button"
                      className="icon-btn"
                      title="Build-Projekt loeschen"
                      aria-label="Build-Projekt loeschen"
                      disabled={deletingId === build.id}
                      onClick={() => void remove(build)}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                )}
              </div>
              {open && <BuildDetails build={build} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function BuildDetails({ build }: { build: BuildProject }) {
  const created = build.createdFiles ?? [];
  return (
    <div className="build-item-body">
      <div className="build-detail-row">
        <span className="build-detail-label">Verzeichnis:</span>
        <span className="build-detail-value">{build.directory}</span>
        {build.locationType === 'local' && (
          <button type="button" className="orch-btn reset" onClick={() => void invoke('open_path', { path: build.directory }).catch(() => {})}>
            <ExternalLink size={12} /> Im Explorer oeffnen
          </button>
        )}
      </div>
      <div className="build-detail-row">
        <span className="build-detail-label">Typ:</span>
        <span className="build-detail-value">{build.locationType === 'local' ? 'Lokal' : `Remote (${build.serverId ?? ''})`}</span>
      </div>
      {created.length > 0 && (
        <div className="build-detail-row">
          <span className="build-detail-label">Erstellt:</span>
          <span className="build-detail-value build-file-list">{created.map(fileName).join(', ')}</span>
        </div>
      )}
      {build.retryCount > 0 && (
        <div className="build-detail-row">
          <span className="build-detail-label">Retries:</span>
          <span className="build-detail-value">{build.retryCount}</span>
        </div>
      )}
      {build.errorSummary && (
        <div className="build-detail-row build-error">
          <span className="build-detail-label">Fehler:</span>
          <span className="build-detail-value">{build.errorSummary}</span>
        </div>
      )}
    </div>
  );
}
