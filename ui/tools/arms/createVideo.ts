// create_video: one ffmpeg run per action (slideshow, trim, merge, add_text,
// convert, thumbnail). ffmpeg's own failure is the tool's answer, not an
// error.
import { invoke } from '../../platform';
import { concatListText, ffmpegLine, refuseOptionLike, videoTextLine } from '../../platform/commandLines';
import { refuseProgramFiles } from '../programFiles';
import { inputText, type ToolArm } from './armTypes';

export const VIDEO_TIMEOUT_MS = 120_000;
export const SLIDESHOW_FILTER =
  'fps=30,scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2';

/** The options object of the JSON text; empty when none is given. A text that is not JSON fails. */
function parseOptions(text: string): Record<string, unknown> {
  if (!text) return {};
  const parsed = JSON.parse(text) as unknown;
  return parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
}

function option(options: Record<string, unknown>, key: string, fallback: string | number): string {
  const v = options[key];
  return v === undefined || v === null ? String(fallback) : String(v);
}

/** The merge's list file: the output's path with its extension replaced by "_list.txt". */
export function listFileOf(output: string): string {
  const slash = Math.max(output.lastIndexOf('/'), output.lastIndexOf('\\'));
  const dot = output.lastIndexOf('.');
  return `${dot > slash ? output.slice(0, dot) : output}_list.txt`;
}

export const createVideo: ToolArm = async (input) => {
  const action = inputText(input, 'action');
  const output = inputText(input, 'output');
  if (!action || !output) throw new Error('action and output are required');
  const options = parseOptions(inputText(input, 'options'));
  refuseOptionLike(output, 'Ausgabedatei');
  await refuseProgramFiles(action === 'merge' ? [output, listFileOf(output)] : [output]);
  const inputs = inputText(input, 'inputs');

  let line: string;
  switch (action) {
    case 'slideshow': {
      const count = inputs.split(',').length;
      const seconds = Number(option(options, 'duration', 3)) * count;
      line = ffmpegLine([
        '-framerate', option(options, 'fps', 1), '-pattern_type', 'glob', '-i', inputs,
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-vf', SLIDESHOW_FILTER, '-t', String(seconds), output,
      ]);
      break;
    }
    case 'trim':
      line = ffmpegLine([
        '-i', inputs, '-ss', option(options, 'start', '00:00:00'), '-to', option(options, 'end', '00:01:00'),
        '-c', 'copy', output,
      ]);
      break;
    case 'merge': {
      const listFile = listFileOf(output);
      const paths = inputs.split(',').map((p) => p.trim());
      await invoke('write_file_content', { path: listFile, content: concatListText(paths) });
      line = ffmpegLine(['-f', 'concat', '-safe', '0', '-i', listFile, '-c', 'copy', output]);
      break;
    }
    case 'add_text':
      line = videoTextLine(inputs, option(options, 'text', ''), output);
      break;
    case 'convert':
      line = ffmpegLine(['-i', inputs, output]);
      break;
    case 'thumbnail':
      line = ffmpegLine(['-i', inputs, '-ss', '00:00:01', '-vframes', '1', output]);
      break;
    default:
      throw new Error(`Unbekannte Video-Action: ${action}`);
  }
  const out = await invoke('execute_command', { command: line, cwd: null, timeoutMs: VIDEO_TIMEOUT_MS });
  return out.exit_code === 0 ? `Video erstellt: ${output}` : `Video-Fehler: ${out.stderr.slice(0, 200)}`;
};
