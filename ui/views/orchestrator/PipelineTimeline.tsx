// The running pipeline's timeline: phase, task, one card per agent step and
// a footer with retries, elapsed time and file counts.
import { useEffect, useRef } from 'react';
import { CircleCheckBig, CircleX, Loader2, RotateCcw, Square, TriangleAlert } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { ABORTED_LABEL, formatSeconds, phaseLabel, shortTask } from './pipelineFormat';
import { PipelineStepCard } from './PipelineStepCard';
import { useNow } from './useNow';

export function PipelineTimeline() {
  const s = useOrchestratorStore(
    useShallow((st) => ({
      isRunning: st.isRunning,
      phase: st.pipelinePhase,
      task: st.currentTask,
      steps: st.steps,
      retryCount: st.retryCount,
      maxRetries: st.maxRetries,
      startedAt: st.startedAt,
      completedAt: st.completedAt,
      created: st.createdFiles.length,
      modified: st.modifiedFiles.length,
      aborted: st.aborted,
    })),
  );
  const ended = s.phase === 'done' || s.phase === 'error';
  const aborted = !s.isRunning && s.phase === 'error' && s.aborted;
  const box = useRef<HTMLDivElement>(null);
  const shownStart = useRef<number | null>(null);
  // A run that starts brings the timeline into view, once per run.
  useEffect(() => {
    if (!s.isRunning || s.startedAt === null || shownStart.current === s.startedAt) return;
    shownStart.current = s.startedAt;
    box.current?.scrollIntoView?.({ block: 'start' });
  }, [s.isRunning, s.startedAt]);
  const now = useNow(s.isRunning);
  const elapsedEnd = s.isRunning ? now : (s.completedAt ?? now);

  return (
    <div className="orch-timeline" data-testid="pipeline-timeline" ref={box}>
      <div className="orch-timeline-header">
        <div className="orch-timeline-title">
          {s.isRunning ? (
            <Loader2 size={14} className="spinning" />
          ) : s.phase === 'done' ? (
            <CircleCheckBig size={14} className="done" />
          ) : aborted ? (
            <TriangleAlert size={14} className="aborted" />
          ) : s.phase === 'error' ? (
            <CircleX size={14} className="error" />
          ) : null}
          <span data-testid="pipeline-phase">{aborted ? ABORTED_LABEL : phaseLabel(s.phase)}</span>
        </div>
        <div className="orch-timeline-actions">
          {s.isRunning && (
            <button type="button" className="orch-btn abort" title="Abbrechen" onClick={() => orchestratorPipeline.abort()}>
              <Square size={12} /> Abbrechen
            </button>
          )}
          {!s.isRunning && ended && (
            <button type="button" className="orch-btn reset" title="Zuruecksetzen" onClick={() => useOrchestratorStore.getState().reset()}>
              <RotateCcw size={12} /> Neu
            </button>
          )}
        </div>
      </div>
      {s.task && <div className="orch-timeline-task">{shortTask(s.task)}</div>}
      <div className="orch-timeline-steps">
        {s.steps.map((step) => (
          <PipelineStepCard key={step.id} step={step} />
        ))}
        {s.isRunning && s.steps.length === 0 && (
          <div className="orch-timeline-empty">
            <Loader2 size={16} className="spinning" /> Pipeline wird gestartet...
          </div>
        )}
      </div>
      {(s.isRunning || ended) && (
        <div className="orch-timeline-footer">
          <span className="orch-stat">
            Retry {s.retryCount}/{s.maxRetries}
          </span>
          {s.startedAt !== null && <span className="orch-stat">{formatSeconds(elapsedEnd - s.startedAt)}</span>}
          {s.created + s.modified > 0 && (
            <span className="orch-stat">
              {s.created} erstellt · {s.modified} geaendert
            </span>
          )}
        </div>
      )}
    </div>
  );
}
