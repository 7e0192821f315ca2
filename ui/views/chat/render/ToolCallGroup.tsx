// The tool calls of an answer: a collapsible group of cards under the text.
import { Check, ChevronRight, Loader2, X } from 'lucide-react';
import { memo, useEffect, useState } from 'react';
import { invoke } from '../../../platform';
import type { ToolCallRecord } from '../../../base/chatTypes';
import { countOf } from '../../../base/germanFormat';
import { DiffView } from './DiffView';
import { toolIcon, toolLabel } from './toolLook';

export const TOOL_OUTPUT_LIMIT = 2000;
const SCREENSHOT_MARK = 'Screenshot gespeichert:';

/** The screenshot path a browser_test output names, up to and including the last ".png" on its line. */
export function screenshotPathOf(output: string): string | null {
  const at = output.indexOf(SCREENSHOT_MARK);
  if (at < 0) return null;
  const line = output.slice(at + SCREENSHOT_MARK.length).replace(/^\s+/, '').split('\n')[0];
  const end = line.lastIndexOf('.png');
  return end < 0 ? null : line.slice(0, end + 4);
}

/** Shows a local PNG through its bytes (the shell serves no local files); hidden when it cannot be read. */
function Screenshot({ path }: { path: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke('read_file_binary', { path })
      .then((b64) => live && setSrc(`data:image/png;base64,${b64}`))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [path]);
  if (!src) return null;
  return (
    <img
      className="browser-test-screenshot"
      alt="Browser Test Screenshot"
      src={src}
      onError={() => setSrc(null)}
      style={{ maxWidth: '100%', borderRadius: 6, marginTop: 8, border: '1px solid var(--border)' }}
    />
  );
}

function Body({ call }: { call: ToolCallRecord }) {
  const input = call.input ?? {};
  const hasInput = Object.keys(input).length > 0;
  if ((call.name === 'Edit' || call.name === 'edit_file') && hasInput) return <DiffView input={input} />;
  if ((call.name === 'Bash' || call.name === 'run_command') && typeof input.command === 'string') {
    return (
      <div className="tool-call-command">
        <span className="tool-call-prompt">$</span> {input.command}
      </div>
    );
  }
  if (call.name === 'browser_test') {
    const url = typeof input.url === 'string' && input.url ? input.url : 'localhost';
    const actions = input.actions;
    const actionText = actions === undefined || actions === null ? '' : typeof actions === 'string' ? actions : JSON.stringify(actions);
    return (
      <>
        <div className="tool-call-command">🌐 {url}</div>
        {actionText && <div style={{ fontSize: 11, opacity: 0.7 }}>{actionText.slice(0, 200)}</div>}
      </>
    );
  }
  if (!hasInput) return null;
  return <pre className="tool-call-input">{JSON.stringify(input, null, 2)}</pre>;
}

export const ToolCallCard = memo(function ToolCallCard({ toolCall: call }: { toolCall: ToolCallRecord }) {
  const [open, setOpen] = useState(false);
  const Icon = toolIcon(call.name);
  const output = call.output ?? '';
  const shown = output.length > TOOL_OUTPUT_LIMIT ? `${output.slice(0, TOOL_OUTPUT_LIMIT)}\n... (gekuerzt)` : output;
  const shot = call.name === 'browser_test' ? screenshotPathOf(output) : null;
  return (
    <div className={`tool-call-block ${call.status}`}>
      <div className="tool-call-header" onClick={() => setOpen((o) => !o)}>
        <span className="tool-call-icon">
          {call.status === 'running' ? <Loader2 size={13} className="spinning" /> : call.status === 'error' ? <X size={13} /> : <Check size={13} />}
        </span>
        <Icon size={13} className="tool-call-type-icon" />
        <span className="tool-call-name">{toolLabel(call.name)}</span>
        <span className="tool-call-preview" title={call.inputPreview ?? undefined}>
          {call.inputPreview ?? ''}
        </span>
        <ChevronRight size={13} className={`tool-call-chevron${open ? ' open' : ''}`} />
      </div>
      {open && (
        <div className="tool-call-body">
          <Body call={call} />
          {shown && <pre className={`tool-call-output${call.isError ? ' error' : ''}`}>{shown}</pre>}
          {shot && <Screenshot path={shot} />}
        </div>
      )}
    </div>
  );
});

export const ToolCallGroup = memo(function ToolCallGroup({ toolCalls }: { toolCalls: ToolCallRecord[] }) {
  const [open, setOpen] = useState(false);
  const running = toolCalls.filter((t) => t.status === 'running').length;
  const done = toolCalls.filter((t) => t.status === 'done').length;
  const failed = toolCalls.filter((t) => t.status === 'error').length;
  let text = countOf(toolCalls.length, 'Tool-Aufruf', 'Tool-Aufrufe');
  if (running > 0) text += ` · ${running} aktiv`;
  if (failed > 0) text += ` · ${failed} Fehler`;
  return (
    <div className="tool-calls-group">
      <div className={`tool-calls-group-header${running > 0 ? ' running' : ''}`} onClick={() => setOpen((o) => !o)}>
        <span className="tool-calls-group-icon">
          {running > 0 ? (
            <Loader2 size={13} className="spinning" />
          ) : failed > 0 ? (
            <X size={13} className="status-error" />
          ) : (
            <Check size={13} className="status-done" />
          )}
        </span>
        <span className="tool-calls-group-text">{text}</span>
        {running === 0 && done > 0 && <span className="tool-calls-group-done">{done} erledigt</span>}
        <ChevronRight size={13} className={`tool-call-chevron${open ? ' open' : ''}`} />
      </div>
      {open && (
        <div className="tool-calls-container">
          {toolCalls.map((t) => (
            <ToolCallCard key={t.id} toolCall={t} />
          ))}
        </div>
      )}
    </div>
  );
});
