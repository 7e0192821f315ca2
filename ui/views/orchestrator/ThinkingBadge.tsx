// The small "working" badge beside a name while an answer is produced.
import { Loader2 } from 'lucide-react';
import { useThinkingText } from './thinkingWords';

export function ThinkingBadge({ agentRole, className }: { agentRole?: string; className?: string }) {
  const word = useThinkingText(true, agentRole);
  return (
    <span className={className ? `thinking-badge ${className}` : 'thinking-badge'} data-testid="thinking-badge">
      <Loader2 size={12} className="spinning" />
      <span className="thinking-text">{word}</span>
    </span>
  );
}
