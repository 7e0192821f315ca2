// What the discussion and the plan-and-build panel share: the participants
// from the provider connections, the choice among them, and the turn boxes.
import type { ProviderConnection } from '../../ai/providers';
import type { DiscussionParticipant, DiscussionTurn } from '../../ai/multiAIDiscussion';

export const ROUND_COLORS: Readonly<Record<string, string>> = { Vorschlag: '#5b8bff', Kritik: '#d1a640', Konsens: '#6a8f5f' };
export const OTHER_ROUND_COLOR = '#aaa';
export const ERROR_COLOR = '#e06c56';

export function roundColor(roundName: string): string {
  return Object.prototype.hasOwnProperty.call(ROUND_COLORS, roundName) ? ROUND_COLORS[roundName] : OTHER_ROUND_COLOR;
}

/** One participant per connection, in connection order, also those without a key. */
export function participantsOf(connections: readonly ProviderConnection[]): DiscussionParticipant[] {
  return connections.map((c) => ({
    providerId: c.providerId,
    model: c.selectedModel,
    label: c.selectedModel ? `${c.providerId} (${c.selectedModel})` : c.providerId,
  }));
}

/** The chosen participants when at least two are chosen, else all. */
export function chosenParticipants(all: DiscussionParticipant[], chosen: ReadonlySet<string>): DiscussionParticipant[] {
  const picked = all.filter((p) => chosen.has(p.providerId));
  return picked.length >= 2 ? picked : all;
}

export function ParticipantChoice({
  participants,
  chosen,
  disabled,
  onToggle,
}: {
  participants: DiscussionParticipant[];
  chosen: ReadonlySet<string>;
  disabled: boolean;
  onToggle: (providerId: string) => void;
}) {
  return (
    <>
      {participants.map((p) => (
        <label key={p.providerId} style={{ display: 'inline-flex', alignItems: 'center', gap: 4, marginRight: 10, fontSize: 12 }}>
          <input type="checkbox" checked={chosen.has(p.providerId)} disabled={disabled} onChange={() => onToggle(p.providerId)} />
          {p.label}
        </label>
      ))}
    </>
  );
}

export function TurnBox({ turn }: { turn: DiscussionTurn }) {
  const color = roundColor(turn.roundName);
  return (
    <div
      className={turn.failed ? 'discussion-turn failed' : 'discussion-turn'}
      style={{ border: '1px solid var(--border)', borderRadius: 'var(--radius)', padding: '8px 10px', marginBottom: 8, background: 'var(--bg-secondary)' }}
    >
      <div style={{ display: 'flex', gap: 8, fontSize: 11, marginBottom: 4 }}>
        <strong style={{ color }}>{turn.roundName.toUpperCase()}</strong>
        <span style={{ color: 'var(--text-muted)' }}>{turn.label}</span>
      </div>
      <div style={{ whiteSpace: 'pre-wrap', fontSize: 12, color: turn.failed ? ERROR_COLOR : 'var(--text-primary)' }}>{turn.content}</div>
    </div>
  );
}

export const panelStyle = { padding: 16, display: 'flex', flexDirection: 'column', gap: 10, overflowY: 'auto', height: '100%', color: 'var(--text-primary)' } as const;
export const fieldStyle = {
  width: '100%',
  boxSizing: 'border-box',
  padding: 8,
  fontSize: 13,
  background: 'var(--bg-secondary)',
  color: 'var(--text-primary)',
  border: '1px solid var(--border)',
  borderRadius: 'var(--radius)',
  resize: 'vertical',
} as const;

/** The participant choice as a set, toggled by provider id. */
export function toggled(set: ReadonlySet<string>, providerId: string): Set<string> {
  const next = new Set(set);
  if (next.has(providerId)) next.delete(providerId);
  else next.add(providerId);
  return next;
}
