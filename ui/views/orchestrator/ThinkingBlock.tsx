// The "thinking" line shown while an answer is produced, with what the
// assistant is doing as its detail.
import { Loader2 } from 'lucide-react';
import { useThinkingText } from './thinkingWords';

export function ThinkingBlock({ agentRole, detail }: { agentRole?: string; detail?: string | null }) {
  const word = useThinkingText(true, agentRole);
  return (
    <div className="thinking-block" data-testid="thinking-block">
      <div className="thinking-block-main">
        <Loader2 size={14} className="spinning" />
        <span>{word}</span>
      </div>
      {detail && <div className="thinking-detail">{detail}</div>}
    </div>
  );
}
