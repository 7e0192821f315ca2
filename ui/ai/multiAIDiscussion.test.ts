// @vitest-environment node
// The three-round discussion against the provider fakes: one OpenAI-compatible
// fake per participant (its own script, its answer held until the test lets
// it go), the request bodies recorded; a "claude" participant with a key
// against the Messages API fake.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import type { FakeItem, FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { setTransport } from '../platform';
import { createMemoryPlatform } from '../platform/testing/memoryPlatform';
import { providerService } from './providerService';
import type { ProviderConnection } from './providers';
import { askParticipant, noConsensusText, runMultiAIDiscussion, type DiscussionParticipant, type DiscussionTurn } from './multiAIDiscussion';

const IDS = ['openai', 'deepseek', 'mistral'] as const;
const MODELS: Record<string, string> = { openai: 'gpt-4o', deepseek: 'deepseek-chat', mistral: 'mistral-large-latest', claude: 'claude-sonnet-4-6' };
const TOPIC = 'Wie speichern wir Einstellungen?\nKurz bitte.';

// The prompts, word for word.
const SYS1 = 'Du bist Teil einer KI-Diskussionsrunde. Antworte sachlich, kurz und konkret mit deinem eigenen Loesungsvorschlag.';
const SYS2 = 'Du pruefst die Vorschlaege der anderen KIs kritisch und fair. Sei konkret.';
const SYS3 = 'Du bist der Moderator der KI-Runde. Bilde aus allen Vorschlaegen und Kritiken die beste, gemeinsame Loesung.';
const user1 = `Aufgabe / Frage:\n${TOPIC}\n\nGib deinen eigenen, unabhaengigen Loesungsvorschlag.`;
const user2 = (others: string) =>
  `Aufgabe:\n${TOPIC}\n\nVorschlaege der anderen KIs:\n${others}\n\nNenne Schwaechen oder Fehler, was gut ist, und welchen Ansatz du fuer den besten haeltst (mit kurzer Begruendung).`;
const user3 = (all: string) =>
  `Aufgabe:\n${TOPIC}\n\nAlle Beitraege der Runde:\n${all}\n\nErstelle die finale, konsolidierte Antwort: klar, umsetzbar. Nenne kurz, worauf sich die Runde einigt und warum.`;

const fakes = new Map<string, FakeServer>();
let anthropic: FakeServer;

const participant = (id: string): DiscussionParticipant => ({ providerId: id, model: MODELS[id], label: `${id} (${MODELS[id]})` });

function connection(id: string): ProviderConnection {
  const base = id === 'claude' ? anthropic.url : `${fakes.get(id)!.url}/v1`;
  return { providerId: id, authMethod: 'api_key', apiKey: `sk-${id}`, baseUrl: base, selectedModel: MODELS[id], isConnected: true };
}

/** The chat messages of every request a fake received, in order. */
function asked(id: string): Array<Array<{ role: string; content: string }>> {
  return fakes.get(id)!.requests.map((r) => r.body.messages);
}

beforeAll(async () => {
  for (const id of IDS) fakes.set(id, await startOpenAIFake({ idleMs: 120_000 }));
  anthropic = await startAnthropicFake({ idleMs: 120_000 });
});
afterAll(async () => {
  await Promise.all([...fakes.values(), anthropic].map((f) => f.stop()));
});
beforeEach(() => {
  for (const f of [...fakes.values(), anthropic]) f.reset();
  const platform = createMemoryPlatform();
  // The logger writes its session file through these; the discussion itself touches no file.
  platform.commands.set('read_file_content', () => '');
  platform.commands.set('write_file_content', () => null);
  setTransport(platform.transport);
  providerService.loadConnections([...IDS, 'claude'].map(connection));
  for (const level of ['debug', 'info', 'warn', 'error', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

const script = (id: string, ...items: FakeItem[]) => fakes.get(id)!.script(items);

describe('runMultiAIDiscussion', () => {
  it('two participants: each critique sees the one other proposal; the first moderates', async () => {
    script('openai', { text: '  Vorschlag A \n' }, { text: 'Kritik A' }, { text: 'Konsens A' });
    script('deepseek', { text: 'Vorschlag B' }, { text: 'Kritik B' });
    const [a, b] = [participant('openai'), participant('deepseek')];
    const seen: DiscussionTurn[] = [];
    const result = await runMultiAIDiscussion(TOPIC, [a, b], (t) => seen.push(t));

    expect(asked('openai')).toEqual([
      [{ role: 'system', content: SYS1 }, { role: 'user', content: user1 }],
      [{ role: 'system', content: SYS2 }, { role: 'user', content: user2(`### Vorschlag von ${b.label}:\nVorschlag B`) }],
      [
        { role: 'system', content: SYS3 },
        {
          role: 'user',
          content: user3(
            `## Vorschlag \u2013 ${a.label}\nVorschlag A\n\n## Vorschlag \u2013 ${b.label}\nVorschlag B\n\n` +
              `## Kritik \u2013 ${a.label}\nKritik A\n\n## Kritik \u2013 ${b.label}\nKritik B`,
          ),
        },
      ],
    ]);
    expect(asked('deepseek')).toEqual([
      [{ role: 'system', content: SYS1 }, { role: 'user', content: user1 }],
      [{ role: 'system', content: SYS2 }, { role: 'user', content: user2(`### Vorschlag von ${a.label}:\nVorschlag A`) }],
    ]);
    expect(fakes.get('openai')!.requests.map((r) => r.body.model)).toEqual(['gpt-4o', 'gpt-4o', 'gpt-4o']);

    expect(result.topic).toBe(TOPIC);
    expect(result.participants).toEqual([a.label, b.label]);
    expect(result.consensus).toBe('Konsens A');
    expect(result.turns.slice(4)).toEqual([{ round: 3, roundName: 'Konsens', label: `Moderator (${a.label})`, providerId: 'openai', content: 'Konsens A' }]);
    const byRound = (round: number) => result.turns.filter((t) => t.round === round).sort((x, y) => x.providerId.localeCompare(y.providerId));
    expect(byRound(1)).toEqual([
      { round: 1, roundName: 'Vorschlag', label: b.label, providerId: 'deepseek', content: 'Vorschlag B' },
      { round: 1, roundName: 'Vorschlag', label: a.label, providerId: 'openai', content: 'Vorschlag A' },
    ]);
    expect(byRound(2).map((t) => [t.roundName, t.content])).toEqual([
      ['Kritik', 'Kritik B'],
      ['Kritik', 'Kritik A'],
    ]);
    expect(seen).toEqual(result.turns);
  });

  it('three participants: turns in arrival order, quotes in participant order, the named moderator', async () => {
    // Round 1 answers come in as mistral, deepseek, openai: the test lets each go after the one before.
    script('openai', { text: 'P-openai', hold: true }, { text: 'K-openai' });
    script('deepseek', { text: 'P-deepseek', hold: true }, { text: 'K-deepseek' });
    script('mistral', { text: 'P-mistral' }, { text: 'K-mistral' }, { text: 'Einigung' });
    const people = IDS.map(participant);
    const seen: DiscussionTurn[] = [];
    const running = runMultiAIDiscussion(TOPIC, people, (t) => seen.push(t), 'mistral');
    await expect.poll(() => seen.map((t) => t.providerId)).toEqual(['mistral']);
    await expect.poll(() => fakes.get('deepseek')!.requests.length).toBe(1);
    fakes.get('deepseek')!.releaseHeld();
    await expect.poll(() => seen.map((t) => t.providerId)).toEqual(['mistral', 'deepseek']);
    fakes.get('openai')!.releaseHeld();
    const result = await running;

    expect(result.turns.slice(0, 3).map((t) => [t.round, t.providerId, t.content])).toEqual([
      [1, 'mistral', 'P-mistral'],
      [1, 'deepseek', 'P-deepseek'],
      [1, 'openai', 'P-openai'],
    ]);
    const quote = (id: string) => `### Vorschlag von ${participant(id).label}:\nP-${id}`;
    expect(asked('openai')[1][1].content).toBe(user2(`${quote('deepseek')}\n\n${quote('mistral')}`));
    expect(asked('deepseek')[1][1].content).toBe(user2(`${quote('openai')}\n\n${quote('mistral')}`));
    expect(asked('mistral')[1][1].content).toBe(user2(`${quote('openai')}\n\n${quote('deepseek')}`));
    const all =
      IDS.map((id) => `## Vorschlag \u2013 ${participant(id).label}\nP-${id}`).join('\n\n') +
      '\n\n' +
      IDS.map((id) => `## Kritik \u2013 ${participant(id).label}\nK-${id}`).join('\n\n');
    expect(asked('mistral')[2]).toEqual([{ role: 'system', content: SYS3 }, { role: 'user', content: user3(all) }]);
    expect(asked('openai')).toHaveLength(2);
    expect(result.turns.slice(3, 6).map((t) => t.round)).toEqual([2, 2, 2]);
    expect(result.turns[6]).toEqual({ round: 3, roundName: 'Konsens', label: `Moderator (${participant('mistral').label})`, providerId: 'mistral', content: 'Einigung' });
    expect(result.consensus).toBe('Einigung');
    expect(seen).toEqual(result.turns);
  });

  it('a participant answering only white space is quoted as "(leere Antwort)"; a failing one with its error', async () => {
    script('openai', { text: 'Vorschlag A' }, { text: 'Kritik A' }, { text: 'Konsens' });
    script('deepseek', { text: ' \n\t ' }, { text: '' });
    script('mistral', { status: 500, message: 'Server kaputt' }, { status: 500, message: 'Server kaputt' });
    const result = await runMultiAIDiscussion(TOPIC, IDS.map(participant));

    expect(result.turns.filter((t) => t.providerId === 'deepseek').map((t) => t.content)).toEqual(['(leere Antwort)', '(leere Antwort)']);
    expect(result.turns.filter((t) => t.providerId === 'mistral').map((t) => t.content)).toEqual(['(Fehler: Server kaputt)', '(Fehler: Server kaputt)']);
    expect(asked('openai')[1][1].content).toContain(
      `### Vorschlag von ${participant('deepseek').label}:\n(leere Antwort)\n\n### Vorschlag von ${participant('mistral').label}:\n(Fehler: Server kaputt)`,
    );
    const moderatorPrompt = asked('openai')[2][1].content;
    expect(moderatorPrompt).toContain(`## Vorschlag \u2013 ${participant('deepseek').label}\n(leere Antwort)`);
    expect(moderatorPrompt).toContain(`## Kritik \u2013 ${participant('deepseek').label}\n(leere Antwort)`);
    expect(moderatorPrompt).toContain(`## Kritik \u2013 ${participant('mistral').label}\n(Fehler: Server kaputt)`);
    expect(result.consensus).toBe('Konsens');
  });

  it('a moderator id of no participant: the first moderates; a failing moderator gives the placeholder as consensus', async () => {
    script('openai', { text: 'A' }, { text: 'KA' }, { status: 503, message: 'ueberlastet' });
    script('deepseek', { text: 'B' }, { text: 'KB' });
    const result = await runMultiAIDiscussion(TOPIC, [participant('openai'), participant('deepseek')], undefined, 'gemini');
    expect(asked('openai')).toHaveLength(3);
    expect(asked('deepseek')).toHaveLength(2);
    expect(result.turns[4].label).toBe(`Moderator (${participant('openai').label})`);
    expect(result.consensus).toBe('(Fehler: ueberlastet)');
  });

  it.each([
    ['fails', { status: 503, message: 'ueberlastet' }, '(Fehler: ueberlastet)', 'ueberlastet'],
    ['answers nothing', { text: '  ' }, '(leere Antwort)', 'leere Antwort'],
  ])('a moderator that %s: the result says there is no consensus, the turn is marked failed', async (_case, item, placeholder, reason) => {
    script('openai', { text: 'A' }, { status: 500, message: 'weg' }, item as FakeItem);
    script('deepseek', { text: 'B' }, { text: 'KB' });
    const result = await runMultiAIDiscussion(TOPIC, [participant('openai'), participant('deepseek')]);
    expect(result.consensus).toBe(placeholder);
    expect(result.consensusError).toBe(noConsensusText(participant('openai').label, reason));
    expect(result.consensusError).toBe(`Kein Konsens: Moderator ${participant('openai').label} lieferte keine Antwort (${reason}).`);
    expect(result.turns.map((t) => [t.providerId, t.round, t.failed === true])).toEqual([
      ['openai', 1, false],
      ['deepseek', 1, false],
      ['openai', 2, true],
      ['deepseek', 2, false],
      ['openai', 3, true],
    ]);
  });

  it('a moderator that answers: no consensus error, no turn marked failed', async () => {
    script('openai', { text: 'A' }, { text: 'KA' }, { text: 'Einig' });
    script('deepseek', { text: 'B' }, { text: 'KB' });
    const result = await runMultiAIDiscussion(TOPIC, [participant('openai'), participant('deepseek')]);
    expect(result.consensusError).toBeUndefined();
    expect(result.turns.some((t) => 'failed' in t)).toBe(false);
  });

  it.each([
    ['no participant', []],
    ['one participant', ['openai']],
  ])('%s: rejects and asks nobody', async (_case, ids) => {
    await expect(runMultiAIDiscussion(TOPIC, ids.map(participant))).rejects.toThrow('Fuer eine Diskussion braucht es mindestens 2 verbundene KIs.');
    for (const f of [...fakes.values(), anthropic]) expect(f.requests).toEqual([]);
  });

  it('a "claude" participant with a key asks the Messages API with the same prompts', async () => {
    anthropic.script([{ text: 'Claude-Vorschlag' }, { text: 'Claude-Kritik' }, { text: 'Claude-Konsens' }]);
    script('openai', { text: 'A' }, { text: 'KA' });
    const claude = participant('claude');
    const result = await runMultiAIDiscussion(TOPIC, [claude, participant('openai')], undefined, 'claude');
    const bodies = anthropic.requests.map((r) => r.body);
    expect(bodies.map((b) => b.model)).toEqual(['claude-sonnet-4-6', 'claude-sonnet-4-6', 'claude-sonnet-4-6']);
    const systemOf = (b: any) => (typeof b.system === 'string' ? b.system : b.system.map((x: any) => x.text).join(''));
    const userOf = (b: any) => {
      const content = b.messages[b.messages.length - 1].content;
      return typeof content === 'string' ? content : content.map((x: any) => x.text).join('');
    };
    expect(bodies.map(systemOf)).toEqual([SYS1, SYS2, SYS3]);
    expect(userOf(bodies[0])).toBe(user1);
    expect(userOf(bodies[1])).toBe(user2(`### Vorschlag von ${participant('openai').label}:\nA`));
    expect(userOf(bodies[2])).toContain(`## Vorschlag \u2013 ${claude.label}\nClaude-Vorschlag`);
    expect(result.consensus).toBe('Claude-Konsens');
    expect(result.turns[4].label).toBe('Moderator (claude (claude-sonnet-4-6))');
  });
});

describe('askParticipant', () => {
  it.each([
    ['an answer is trimmed', { text: '\n  Antwort  \n' }, 'Antwort'],
    ['an empty answer', { text: '' }, '(leere Antwort)'],
    ['an error answer', { status: 401, message: 'Invalid API key' }, '(Fehler: Invalid API key)'],
  ])('%s', async (_case, item, expected) => {
    script('openai', item as FakeItem);
    await expect(askParticipant(participant('openai'), [{ role: 'user', content: 'Frage' }])).resolves.toBe(expected);
  });

  it('an unknown provider id gives the provider service\'s error as placeholder', async () => {
    await expect(askParticipant(participant('gemini'), [{ role: 'user', content: 'Frage' }])).resolves.toBe('(Fehler: Provider "gemini" nicht konfiguriert)');
  });
});
