// text_to_speech through executeTool on the real back end (command host):
// Debian's python3 runs the speech program against the edge_tts stand-in of
// tests/fakes/python, and a recording player stands in for ffplay.
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { REPO_ROOT, type CommandHost } from '../platform/testing/commandHost';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { quoteSh } from '../platform/commandLines';
import { runTool, startToolHost } from './testing/toolHost';

const NOW = Date.UTC(2026, 11, 17, 9, 30);

let host: CommandHost;
let work: string;
let speechLog: string;
let playerLog: string;
let player: string;
let ttsDir: string;

interface Spoken {
  text: string;
  voice: string;
  rate: string;
  file: string;
}

const lines = (file: string): string[] => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
const spoken = (): Spoken[] => lines(speechLog).map((l) => JSON.parse(l) as Spoken);

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'morvik-tts-'));
  speechLog = join(work, 'speech.jsonl');
  playerLog = join(work, 'player.log');
  player = join(work, 'player.sh');
  writeFileSync(player, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >>${quoteSh(playerLog)}\n`);
  chmodSync(player, 0o755);
  host = await startToolHost({ PYTHONPATH: join(REPO_ROOT, 'tests', 'fakes', 'python'), EDGE_TTS_STUB_LOG: speechLog });
  ttsDir = join(host.home, 'stimme', 'tts');
}, 60_000);
afterAll(async () => {
  await host?.stop();
});
beforeEach(() => {
  const clock = new ManualClock();
  clock.set(NOW);
  setClock(clock);
  setSettingOverrides({ TTS_DIR: ttsDir, SPEECH_PLAYER_COMMAND: `${player} --einmal` });
  writeFileSync(speechLog, '');
  writeFileSync(playerLog, '');
});
afterEach(() => {
  setClock(null);
  resetSettingOverrides();
});

describe('text_to_speech', () => {
  const file = () => `${ttsDir}/speech_${NOW}.mp3`;
  const answer = (voice: string, text: string) =>
    ['Sprachausgabe generiert und abgespielt.', `Datei: ${file()}`, `Stimme: ${voice}`, `Text: ${text}...`].join('\n');
  const long = `${'a'.repeat(1990)}${'ö'.repeat(30)}`;

  it.each([
    {
      name: 'quotes kept, line breaks turned into blanks, the default voice and rate',
      input: { text: `Er sagte "Hallo" und 'tschuess' $(id)\nZweite Zeile\r\nDritte` },
      said: { text: `Er sagte "Hallo" und 'tschuess' $(id) Zweite Zeile Dritte`, voice: 'de-AT-JonasNeural', rate: '+0%' },
      output: () => answer('de-AT-JonasNeural', `Er sagte "Hallo" und 'tschuess' $(id)\nZweite Zeile\r\nDritte`),
    },
    {
      name: 'the voice and the speed as given',
      input: { text: 'Hello', voice: 'en-US-GuyNeural', speed: '-20%' },
      said: { text: 'Hello', voice: 'en-US-GuyNeural', rate: '-20%' },
      output: () => answer('en-US-GuyNeural', 'Hello'),
    },
    {
      name: 'only the first 2,000 characters are spoken, the first 100 shown',
      input: { text: long },
      said: { text: long.slice(0, 2000), voice: 'de-AT-JonasNeural', rate: '+0%' },
      output: () => answer('de-AT-JonasNeural', 'a'.repeat(100)),
    },
  ])('$name', async ({ input, said, output }) => {
    const result = await runTool('text_to_speech', input);
    expect(result).toEqual(expect.objectContaining({ output: output(), isError: false }));
    expect(spoken()).toEqual([{ ...said, file: file() }]);
    expect(readFileSync(file()).subarray(0, 3).toString()).toBe('ID3');
    expect(lines(playerLog)).toEqual(['--einmal', file()]);
  }, 60_000);

  it('a failing speech run is answered with its error output, nothing is played', async () => {
    const result = await runTool('text_to_speech', { text: 'Hallo', voice: 'kaputt' });
    expect(result.isError).toBe(false);
    expect(result.output).toMatch(/^TTS Fehler: Traceback[\s\S]*ValueError: Invalid voice 'kaputt'\./);
    expect(lines(playerLog)).toEqual([]);
  }, 60_000);

  it('a player that fails changes nothing in the answer', async () => {
    setSettingOverrides({ SPEECH_PLAYER_COMMAND: 'false' });
    const result = await runTool('text_to_speech', { text: 'Hallo' });
    expect(result).toEqual(expect.objectContaining({ output: answer('de-AT-JonasNeural', 'Hallo'), isError: false }));
  }, 60_000);
});
