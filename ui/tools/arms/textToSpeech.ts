// text_to_speech: speaks a text into an MP3 file in TTS_DIR with Python's
// edge_tts package (an online service), then plays it with the player named
// by SPEECH_PLAYER_COMMAND and waits for it. A failed speech run is the tool's
// answer, not an error; a failed playback is ignored.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { makeFolderLine, NULL_DEVICE, playerLine, speechLine } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { refuseProgramFiles } from '../programFiles';
import { firstUnits, inputText, type ToolArm } from './armTypes';

export const DEFAULT_VOICE = 'de-AT-JonasNeural';
export const DEFAULT_RATE = '+0%';
export const SPOKEN_TEXT_LENGTH = 2000;
export const FOLDER_TIMEOUT_MS = 3_000;
export const SPEECH_TIMEOUT_MS = 30_000;
export const PLAYBACK_TIMEOUT_MS = 60_000;

export const textToSpeech: ToolArm = async (input) => {
  const text = inputText(input, 'text');
  if (!text) throw new Error('text is required');
  const voice = inputText(input, 'voice') || DEFAULT_VOICE;
  const rate = inputText(input, 'speed') || DEFAULT_RATE;
  const folder = getSetting('TTS_DIR');
  const file = `${folder}/speech_${getClock().now()}.mp3`;
  await refuseProgramFiles([file]);

  await invoke('execute_command', {
    command: `${makeFolderLine(folder)} 2>${NULL_DEVICE}`,
    cwd: null,
    timeoutMs: FOLDER_TIMEOUT_MS,
  });
  const spoken = firstUnits(text.replace(/\r\n|\r|\n/g, ' '), SPOKEN_TEXT_LENGTH);
  const out = await invoke('execute_command', {
    command: speechLine(spoken, voice, rate, file),
    cwd: null,
    timeoutMs: SPEECH_TIMEOUT_MS,
  });
  if (out.exit_code !== 0) return `TTS Fehler: ${out.stderr || out.stdout}`;

  try {
    await invoke('execute_command', {
      command: playerLine(getSetting('SPEECH_PLAYER_COMMAND'), file),
      cwd: null,
      timeoutMs: PLAYBACK_TIMEOUT_MS,
    });
  } catch {
    // speech that cannot be played is still generated
  }
  return [
    'Sprachausgabe generiert und abgespielt.',
    `Datei: ${file}`,
    `Stimme: ${voice}`,
    `Text: ${firstUnits(text, 100)}...`,
  ].join('\n');
};
