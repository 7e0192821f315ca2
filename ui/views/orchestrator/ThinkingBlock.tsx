// The "thinking" line shown while an answer is produced, with what the
// assistant is doing as its detail.
import { Loader2 } from 'lucide-react';

export function ThinkingBlock({ detail }: { detail?: string | null }) {
  return (
    <div className="thinking-block" data-testid="thinking-block">
      <Loader2 size={14} className="spinning" /> <span>Denke nach...</span>
      {detail && <div className="thinking-detail">{detail}</div>}
    </div>
  );
}
