// @vitest-environment node
// A discussion with a "claude" participant that uses the editor bridge method
// while no bridge runs: the provider service hands its questions to the
// pinned Claude Code CLI (tests/tools) through the real back end (the command
// host), and the CLI asks the Messages API fake on 127.0.0.1.
import { existsSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import type { FakeRequest, FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { providerService } from './providerService';
import { runMultiAIDiscussion, type DiscussionParticipant } from './multiAIDiscussion';

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');
const TOPIC = 'Welche Datenbank fuer ein kleines Vereinsprogramm?';

let bin: string;
let anthropic: FakeServer;
let openai: FakeServer;
let host: CommandHost;

function systemText(r: FakeRequest): string {
  const system = r.body?.system;
  return typeof system === 'string' ? system : (system ?? []).map((b: any) => b.text ?? '').join('\n');
}

function userText(r: FakeRequest): string {
  const messages = r.body?.messages ?? [];
  const content = messages[messages.length - 1]?.content;
  return typeof content === 'string' ? content : (content ?? []).map((b: any) => b.text ?? '').join('\n');
}

describe.skipIf(!existsSync(CLI))('discussion with Claude Code answering for the editor bridge', () => {
  beforeAll(async () => {
    bin = mkdtempSync(join(tmpdir(), 'morvik-claude-bin-'));
    symlinkSync(CLI, join(bin, 'claude'));
    anthropic = await startAnthropicFake({ idleMs: 180_000 });
    openai = await startOpenAIFake({ idleMs: 180_000 });
    host = await startCommandHost({
      env: {
        PATH: `${bin}:/usr/bin:/bin`,
        ANTHROPIC_BASE_URL: anthropic.url,
        ANTHROPIC_API_KEY: 'sk-test-morvik',
        CLAUDE_CODE_MAX_RETRIES: '1',
        DISABLE_TELEMETRY: '1',
        DISABLE_ERROR_REPORTING: '1',
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
        DISABLE_AUTOUPDATER: '1',
      },
    });
    for (const level of ['debug', 'info', 'log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });
  afterAll(async () => {
    vi.restoreAllMocks();
    await host?.stop();
    await Promise.all([anthropic?.stop(), openai?.stop()]);
    rmSync(bin, { recursive: true, force: true });
  });

  it('its three questions reach the fake through the CLI, and its answers take part', async () => {
    providerService.loadConnections([
      { providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6', isConnected: true },
      { providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-openai', baseUrl: `${openai.url}/v1`, selectedModel: 'gpt-4o', isConnected: true },
    ]);
    anthropic.script([{ text: 'SQLite reicht.' }, { text: 'Postgres ist zu gross.' }, { text: 'Einigung: SQLite.' }]);
    openai.script([{ text: 'Postgres.' }, { text: 'SQLite ist zu klein.' }]);
    const claude: DiscussionParticipant = { providerId: 'claude', model: 'claude-sonnet-4-6', label: 'claude (claude-sonnet-4-6)' };
    const gpt: DiscussionParticipant = { providerId: 'openai', model: 'gpt-4o', label: 'openai (gpt-4o)' };

    const result = await runMultiAIDiscussion(TOPIC, [claude, gpt], undefined, 'claude');

    const asked = anthropic.requests.filter((r) => /Diskussionsrunde|pruefst die Vorschlaege|Moderator der KI-Runde/.test(systemText(r)));
    expect(asked.map((r) => r.body.model)).toEqual(['claude-sonnet-4-6', 'claude-sonnet-4-6', 'claude-sonnet-4-6']);
    expect(systemText(asked[0])).toContain('Du bist Teil einer KI-Diskussionsrunde. Antworte sachlich, kurz und konkret mit deinem eigenen Loesungsvorschlag.');
    expect(userText(asked[0])).toContain(`Aufgabe / Frage:\n${TOPIC}\n\nGib deinen eigenen, unabhaengigen Loesungsvorschlag.`);
    expect(systemText(asked[1])).toContain('Du pruefst die Vorschlaege der anderen KIs kritisch und fair. Sei konkret.');
    expect(userText(asked[1])).toContain('Vorschlaege der anderen KIs:\n### Vorschlag von openai (gpt-4o):\nPostgres.\n\nNenne Schwaechen');
    expect(systemText(asked[2])).toContain('Du bist der Moderator der KI-Runde.');
    expect(userText(asked[2])).toContain(
      '## Vorschlag \u2013 claude (claude-sonnet-4-6)\nSQLite reicht.\n\n## Vorschlag \u2013 openai (gpt-4o)\nPostgres.\n\n' +
        '## Kritik \u2013 claude (claude-sonnet-4-6)\nPostgres ist zu gross.\n\n## Kritik \u2013 openai (gpt-4o)\nSQLite ist zu klein.',
    );
    expect(openai.requests[1].body.messages[1].content).toContain('### Vorschlag von claude (claude-sonnet-4-6):\nSQLite reicht.');
    expect(result.consensus).toBe('Einigung: SQLite.');
    expect(result.turns.map((t) => [t.round, t.label])).toContainEqual([3, 'Moderator (claude (claude-sonnet-4-6))']);
  });
});
