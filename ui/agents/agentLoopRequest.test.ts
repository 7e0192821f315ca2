// The request body written with its list elements kept between rounds reads
// as JSON.stringify writes the whole body, round after round.
import { describe, expect, it } from 'vitest';
import { anthropicProtocol, openAIProtocol } from './agentLoopProtocols';
import { bodyJson } from './agentLoopRequest';
import { AGENT_TOOLS } from '../tools/agentTools';

describe('bodyJson', () => {
  it.each([
    ['plain values', { model: 'm', max_tokens: 5, stream: true, system: 'ä "x"\n' }],
    ['left out and null', { a: undefined, b: null, c: () => 1, d: [undefined, null, 1, 'x', () => 2], e: {} }],
    ['nested lists', { messages: [{ role: 'user', content: [{ type: 'text', text: 'hi' }] }, [1, [2]]], tools: [] }],
  ])('%s', (_label, body) => {
    expect(bodyJson(body as Record<string, unknown>, new WeakMap())).toBe(JSON.stringify(body));
  });

  it.each([
    ['anthropic', anthropicProtocol([{ role: 'system', content: 'S' }, { role: 'user', content: 'alt' }], 'Frage')],
    ['openai', openAIProtocol('mistral', [{ role: 'assistant', content: 'alt' }], 'Frage')],
  ])('follows a growing %s conversation', (_label, proto) => {
    const cache = new WeakMap<object, string>();
    proto.setTools(AGENT_TOOLS);
    proto.addLessons('Lehre');
    expect(bodyJson(proto.body('m'), cache)).toBe(JSON.stringify(proto.body('m')));
    for (let round = 0; round < 3; round++) {
      proto.appendToolTurn(round ? `Text ${round}` : '', [{ id: `t${round}`, name: 'read_file', input: { path: `/a${round}` } }]);
      proto.appendResults([{ toolCallId: `t${round}`, output: `Inhalt ${round}`, isError: round === 1 }]);
      expect(bodyJson(proto.body('m'), cache)).toBe(JSON.stringify(proto.body('m')));
    }
    proto.appendText('user', 'weiter');
    expect(bodyJson(proto.body('m'), cache)).toBe(JSON.stringify(proto.body('m')));
  });
});
