// The question before a custom tool runs whose files the user has not
// approved: its name, description, interpreter and whole script, with
// "Ausfuehren" and "Abbrechen". Questions wait in line; one shows at a time.
import { useEffect, useState } from 'react';
import { ShieldAlert } from 'lucide-react';
import { useModalDialog } from '../dialog/modalDialog';
import { setTrustPrompt, type TrustRequest } from '../../tools/customToolRegistry';

interface Question {
  id: number;
  request: TrustRequest;
  answer: (approved: boolean) => void;
}

let nextId = 1;

export function CustomToolTrustDialog() {
  const [questions, setQuestions] = useState<Question[]>([]);
  const modal = useModalDialog({ onEscape: () => questions[0]?.answer(false) });

  useEffect(() => {
    const open = new Set<Question>();
    setTrustPrompt(
      (request, signal) =>
        new Promise<boolean>((resolve) => {
          const q: Question = {
            id: nextId++,
            request,
            answer: (approved) => {
              if (!open.delete(q)) return;
              setQuestions((list) => list.filter((x) => x !== q));
              resolve(approved);
            },
          };
          open.add(q);
          signal.addEventListener('abort', () => q.answer(false));
          setQuestions((list) => [...list, q]);
        }),
    );
    return () => {
      setTrustPrompt(null);
      for (const q of [...open]) q.answer(false);
    };
  }, []);

  const q = questions[0];
  if (!q) return null;
  const { request } = q;
  return (
    <div ref={modal} className="mcp-overlay" data-testid="custom-tool-trust">
      <div className="mcp-panel custom-tool-trust-panel" role="dialog" aria-label={`Custom Tool "${request.name}" ausfuehren?`}>
        <div className="mcp-header">
          <div className="mcp-header-left">
            <ShieldAlert size={16} />
            <span className="custom-tool-trust-title">{`Custom Tool "${request.name}" ausfuehren?`}</span>
          </div>
        </div>
        <div className="mcp-content">
          <div className="custom-tool-trust-label">Beschreibung</div>
          <div className="custom-tool-trust-description">{request.description}</div>
          {request.interpreter !== null && (
            <>
              <div className="custom-tool-trust-label">Interpreter</div>
              <div className="custom-tool-trust-interpreter">{request.interpreter}</div>
            </>
          )}
          <div className="custom-tool-trust-label">{`Script: ${request.scriptFilename}`}</div>
          <pre className="custom-tool-trust-script">{request.script}</pre>
          <div className="mcp-form-actions">
            <button type="button" className="mcp-btn secondary" data-testid="custom-tool-trust-cancel" onClick={() => q.answer(false)}>
              Abbrechen
            </button>
            <button type="button" className="mcp-btn primary" data-testid="custom-tool-trust-run" onClick={() => q.answer(true)}>
              Ausfuehren
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
