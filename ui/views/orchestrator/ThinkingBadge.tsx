// The small "working" badge beside a name while an answer is produced.
import { Loader2 } from 'lucide-react';

export function ThinkingBadge() {
  return (
    <span className="thinking-badge" data-testid="thinking-badge">
      <Loader2 size={11} className="spinning" />
      <span className="thinking-text">Denkt...</span>
    </span>
  );
}
