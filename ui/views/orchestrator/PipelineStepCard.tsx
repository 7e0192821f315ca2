// One agent step of a pipeline run: header with name, meta line and status,
// and, when open, its text, its tool calls and its error.
import { lazy, Suspense, useState, type ComponentType } from 'react';
import {
  Check,
  ChevronRight,
  CircleCheckBig,
  CircleX,
  Clock,
  FilePlus,
  FileText,
  Globe,
  Loader2,
  Pencil,
  Search,
  Terminal,
  TriangleAlert,
  Wrench,
  X,
  type LucideProps,
} from 'lucide-react';
import type { PipelineStep } from '../../services/orchestrator/orchestratorStore';
import { ABORTED_LABEL, formatStepDuration } from './pipelineFormat';
import { useThinkingText } from './thinkingWords';

// The markdown renderer is a chunk of its own, fetched when a card first shows text.
const MessageContent = lazy(() => import('../chat/render/MessageContent').then((m) => ({ default: m.MessageContent })));

const TOOL_ICONS: Record<string, ComponentType<LucideProps>> = {
  read_file: FileText,
  write_file: FilePlus,
  edit_file: Pencil,
  run_command: Terminal,
  list_directory: Search,
  web_search: Globe,
};

function toolIcon(name: string): ComponentType<LucideProps> {
  return Object.prototype.hasOwnProperty.call(TOOL_ICONS, name) ? TOOL_ICONS[name] : Wrench;
}

const STATUS_CLASS: Record<string, string> = { running: 'active', done: 'completed', error: 'error', aborted: 'aborted' };

export function stepStatusClass(status: string): string {
  return Object.prototype.hasOwnProperty.call(STATUS_CLASS, status) ? STATUS_CLASS[status] : 'waiting';
}

/** Model, duration, tool counts and failures of a step that is not running. */
export function stepMeta(step: PipelineStep): string {
  const parts = step.status === 'aborted' ? [ABORTED_LABEL, step.model] : [step.model];
  if (step.completedAt !== undefined && Number.isFinite(step.startedAt)) parts.push(formatStepDuration(step.completedAt - step.startedAt));
  const calls = step.toolCalls;
  if (calls.length > 0) parts.push(`${calls.filter((c) => c.status === 'done').length}/${calls.length} Tools`);
  const failed = calls.filter((c) => c.status === 'error' || c.isError).length;
  if (failed > 0) parts.push(`${failed} Fehler`);
  return parts.join(' · ');
}

function StatusIcon({ status }: { status: string }) {
  if (status === 'running') return <Loader2 size={14} className="orch-step-status spinning" />;
  if (status === 'done') return <CircleCheckBig size={14} className="orch-step-status completed" />;
  if (status === 'error') return <CircleX size={14} className="orch-step-status error" />;
  if (status === 'aborted') return <TriangleAlert size={14} className="orch-step-status aborted" />;
  return <Clock size={14} className="orch-step-status waiting" />;
}

function RunningMeta({ role }: { role: string }) {
  return <>{useThinkingText(true, role)}</>;
}

export function PipelineStepCard({ step }: { step: PipelineStep }) {
  const [open, setOpen] = useState(() => step.status === 'running');
  const running = step.status === 'running';

  return (
    <div className={`orch-step ${stepStatusClass(step.status)}${open ? ' open' : ''}`} data-step-role={step.role}>
      <div className="orch-step-header" onClick={() => setOpen((o) => !o)}>
        <span className="orch-step-icon">{step.icon}</span>
        <div className="orch-step-info">
          <div className="orch-step-name">{step.agentName}</div>
          <div className="orch-step-meta">{running ? <RunningMeta role={step.role} /> : stepMeta(step)}</div>
        </div>
        <StatusIcon status={step.status} />
        <ChevronRight size={14} className={`orch-step-chevron${open ? ' open' : ''}`} />
      </div>
      {open && (
        <div className="orch-step-body">
          {step.content && (
            <div className="orch-step-content">
              <Suspense fallback={<div className="message-text">{step.content}</div>}>
                <MessageContent content={step.content} />
              </Suspense>
            </div>
          )}
          {step.toolCalls.length > 0 && (
            <div className="orch-step-tools">
              {step.toolCalls.map((call) => {
                const Icon = toolIcon(call.name);
                const state = call.status === 'running' ? 'running' : call.isError || call.status === 'error' ? 'error' : 'done';
                return (
                  <div key={call.id} className={`orch-tool ${state}`}>
                    <div className="orch-tool-header">
                      {state === 'running' ? <Loader2 size={11} className="spinning" /> : state === 'error' ? <X size={11} /> : <Check size={11} />}
                      <Icon size={11} />
                      <span className="orch-tool-name">{call.name}</span>
                      <span className="orch-tool-preview" title={call.inputPreview}>
                        {call.inputPreview}
                      </span>
                    </div>
                  </div>
                );
              })}
            </div>
          )}
          {step.error && <div className="orch-step-error">{step.error}</div>}
        </div>
      )}
    </div>
  );
}
