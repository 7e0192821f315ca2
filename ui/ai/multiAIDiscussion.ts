// A discussion among several configured assistants in three rounds: each
// proposes a solution ("Vorschlag"), each criticises the others' proposals
// ("Kritik"), and a moderator writes the common answer ("Konsens"). Every
// question is one plain chat call of the provider service; no tools.
import { providerService } from './providerService';
import type { ProviderMessage } from './wire';

export interface DiscussionParticipant {
  providerId: string;
  /** The model to ask (the connection's selected model). */
  model: string;
  /** The provider id, followed by " (model)" when a model is selected. */
  label: string;
}

export type DiscussionRoundName = 'Vorschlag' | 'Kritik' | 'Konsens';

export interface DiscussionTurn {
  round: 1 | 2 | 3;
  roundName: DiscussionRoundName;
  /** The participant's label; in round 3 "Moderator ({label})". */
  label: string;
  providerId: string;
  content: string;
  /** Set when the participant gave no answer: `content` is then the placeholder. */
  failed?: true;
}

export interface DiscussionResult {
  topic: string;
  /** The participants' labels, in the given order. */
  participants: string[];
  /** Every turn in the order it was reported. */
  turns: DiscussionTurn[];
  consensus: string;
  /** Set when the moderator gave no answer: `consensus` is then only the placeholder, no agreed answer. */
  consensusError?: string;
}

export const TOO_FEW_PARTICIPANTS = 'Fuer eine Diskussion braucht es mindestens 2 verbundene KIs.';
export const EMPTY_ANSWER = '(leere Antwort)';

const PROPOSAL_SYSTEM =
  'Du bist Teil einer KI-Diskussionsrunde. Antworte sachlich, kurz und konkret mit deinem eigenen Loesungsvorschlag.';
const CRITIQUE_SYSTEM = 'Du pruefst die Vorschlaege der anderen KIs kritisch und fair. Sei konkret.';
const CONSENSUS_SYSTEM =
  'Du bist der Moderator der KI-Runde. Bilde aus allen Vorschlaegen und Kritiken die beste, gemeinsame Loesung.';

function proposalPrompt(topic: string): string {
  return `Aufgabe / Frage:\n${topic}\n\nGib deinen eigenen, unabhaengigen Loesungsvorschlag.`;
}

function critiquePrompt(topic: string, others: string): string {
  return (
    `Aufgabe:\n${topic}\n\nVorschlaege der anderen KIs:\n${others}\n\n` +
    'Nenne Schwaechen oder Fehler, was gut ist, und welchen Ansatz du fuer den besten haeltst (mit kurzer Begruendung).'
  );
}

function consensusPrompt(topic: string, contributions: string): string {
  return (
    `Aufgabe:\n${topic}\n\nAlle Beitraege der Runde:\n${contributions}\n\n` +
    'Erstelle die finale, konsolidierte Antwort: klar, umsetzbar. Nenne kurz, worauf sich die Runde einigt und warum.'
  );
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The moderator gave no answer, for `reason` (the error's message or "leere Antwort"). */
export function noConsensusText(moderatorLabel: string, reason: string): string {
  return `Kein Konsens: Moderator ${moderatorLabel} lieferte keine Antwort (${reason}).`;
}

interface Asked {
  content: string;
  /** Why there is no answer; absent when there is one. */
  failure?: string;
}

async function ask(participant: DiscussionParticipant, messages: ProviderMessage[]): Promise<Asked> {
  try {
    const answer = await providerService.chat(participant.providerId, messages, participant.model || undefined);
    const text = typeof answer?.content === 'string' ? answer.content.trim() : '';
    return text === '' ? { content: EMPTY_ANSWER, failure: 'leere Antwort' } : { content: text };
  } catch (err) {
    return { content: `(Fehler: ${errorMessage(err)})`, failure: errorMessage(err) };
  }
}

/**
 * Asks one participant; resolves with the trimmed answer, "(leere Antwort)"
 * for an empty one, or "(Fehler: {message})". Never rejects.
 */
export async function askParticipant(participant: DiscussionParticipant, messages: ProviderMessage[]): Promise<string> {
  return (await ask(participant, messages)).content;
}

function turnOf(round: 1 | 2 | 3, roundName: DiscussionRoundName, label: string, providerId: string, asked: Asked): DiscussionTurn {
  const turn: DiscussionTurn = { round, roundName, label, providerId, content: asked.content };
  if (asked.failure !== undefined) turn.failed = true;
  return turn;
}

/**
 * Runs the three rounds. `onTurn` hears every turn the moment it is recorded
 * (round 1 and 2 turns in the order the answers arrive); the moderator is the
 * participant with `moderatorProviderId`, else the first. Rejects only when
 * fewer than two participants are given. The provider service must already
 * hold the current connections.
 */
export async function runMultiAIDiscussion(
  topic: string,
  participants: DiscussionParticipant[],
  onTurn?: (turn: DiscussionTurn) => void,
  moderatorProviderId?: string,
): Promise<DiscussionResult> {
  if (participants.length < 2) throw new Error(TOO_FEW_PARTICIPANTS);
  const turns: DiscussionTurn[] = [];
  const record = (turn: DiscussionTurn) => {
    turns.push(turn);
    try {
      onTurn?.(turn);
    } catch (err) {
      console.error('[Diskussion] Fehler beim Anzeigen eines Beitrags:', err);
    }
  };

  // One question per participant at the same time; answers held in participant order.
  const askAll = (round: 1 | 2, roundName: DiscussionRoundName, messagesFor: (i: number) => ProviderMessage[]) =>
    Promise.all(
      participants.map(async (participant, i) => {
        const asked = await ask(participant, messagesFor(i));
        record(turnOf(round, roundName, participant.label, participant.providerId, asked));
        return asked.content;
      }),
    );

  const proposals = await askAll(1, 'Vorschlag', () => [
    { role: 'system', content: PROPOSAL_SYSTEM },
    { role: 'user', content: proposalPrompt(topic) },
  ]);

  const critiques = await askAll(2, 'Kritik', (i) => {
    const others = participants
      .map((p, j) => (j === i ? null : `### Vorschlag von ${p.label}:\n${proposals[j]}`))
      .filter((text): text is string => text !== null)
      .join('\n\n');
    return [
      { role: 'system', content: CRITIQUE_SYSTEM },
      { role: 'user', content: critiquePrompt(topic, others) },
    ];
  });

  const moderator = participants.find((p) => p.providerId === moderatorProviderId) ?? participants[0];
  const contributions = [
    participants.map((p, i) => `## Vorschlag \u2013 ${p.label}\n${proposals[i]}`).join('\n\n'),
    participants.map((p, i) => `## Kritik \u2013 ${p.label}\n${critiques[i]}`).join('\n\n'),
  ].join('\n\n');
  const moderated = await ask(moderator, [
    { role: 'system', content: CONSENSUS_SYSTEM },
    { role: 'user', content: consensusPrompt(topic, contributions) },
  ]);
  record(turnOf(3, 'Konsens', `Moderator (${moderator.label})`, moderator.providerId, moderated));

  const result: DiscussionResult = { topic, participants: participants.map((p) => p.label), turns, consensus: moderated.content };
  if (moderated.failure !== undefined) result.consensusError = noConsensusText(moderator.label, moderated.failure);
  return result;
}
