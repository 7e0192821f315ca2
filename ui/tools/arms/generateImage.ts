// generate_image: a picture from OpenAI's image service when an OpenAI key is
// stored (or that service is asked for), else from Stability AI's when a
// Stability key is stored (or that service is asked for), else a local
// placeholder drawn by Python's imaging package. An address answered by a
// service is downloaded to `save_path` when one is given.
import { getClock } from '../../base/clock';
import { useProviderStore } from '../../ai/providerStore';
import { invoke } from '../../platform';
import { imageDownloadLine, placeholderImageLine } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { refuseProgramFiles } from '../programFiles';
import { firstUnits, inputText, type ToolArm } from './armTypes';
import { slashed } from './localLines';

export const OPENAI_IMAGES_PATH = '/v1/images/generations';
export const STABILITY_IMAGES_PATH = '/v1/generation/stable-diffusion-xl-1024-v1-0/text-to-image';
export const PLACEHOLDER_TIMEOUT_MS = 15_000;
export const DOWNLOAD_TIMEOUT_MS = 30_000;
/** The longest wait for an image service's answer. */
export const IMAGE_SERVICE_TIMEOUT_MS = 300_000;
/** The prompt drawn on the placeholder is cut to this many characters. */
export const PLACEHOLDER_TEXT_LENGTH = 60;

/**
 * POSTs a JSON body with the bearer key. The answer, or a failure after
 * IMAGE_SERVICE_TIMEOUT_MS without one.
 */
async function postJson(service: string, url: string, key: string, body: unknown): Promise<Response> {
  const controller = new AbortController();
  const clock = getClock();
  let timedOut = false;
  const timer = clock.setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, IMAGE_SERVICE_TIMEOUT_MS);
  try {
    return await fetch(url, {
      method: 'POST',
      headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      credentials: 'omit',
      signal: controller.signal,
    });
  } catch (err) {
    if (timedOut) throw new Error(`${service} hat nach ${IMAGE_SERVICE_TIMEOUT_MS / 1000} s nicht geantwortet`);
    throw err;
  } finally {
    clock.clearTimeout(timer);
  }
}

async function readJson(res: Response): Promise<Record<string, unknown>> {
  try {
    const data = (await res.json()) as unknown;
    return data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function firstEntry(list: unknown): Record<string, unknown> {
  const first = Array.isArray(list) ? (list[0] as unknown) : undefined;
  return first !== null && typeof first === 'object' ? (first as Record<string, unknown>) : {};
}

async function fromOpenAi(prompt: string, style: string, size: string, key: string): Promise<string> {
  const res = await postJson('DALL-E', `${getSetting('OPENAI_API_URL')}${OPENAI_IMAGES_PATH}`, key, {
    model: 'dall-e-3',
    prompt: `${style} style: ${prompt}`,
    n: 1,
    size,
  });
  if (!res.ok) throw new Error(`DALL-E Fehler: ${res.status} ${await res.text().catch(() => '')}`);
  const url = firstEntry((await readJson(res)).data).url;
  return typeof url === 'string' ? url : '';
}

async function fromStability(prompt: string, key: string): Promise<string> {
  const res = await postJson('Stable Diffusion', `${getSetting('STABILITY_API_URL')}${STABILITY_IMAGES_PATH}`, key, {
    text_prompts: [{ text: prompt }],
    cfg_scale: 7,
    width: 1024,
    height: 1024,
    steps: 30,
  });
  if (!res.ok) throw new Error(`Stable Diffusion Fehler: ${res.status}`);
  const base64 = firstEntry((await readJson(res)).artifacts).base64;
  return `data:image/png;base64,${typeof base64 === 'string' ? base64 : ''}`;
}

/** Draws the placeholder picture; its path as Python printed it. */
async function placeholder(prompt: string, savePath: string): Promise<string> {
  const text = firstUnits(prompt.replace(/'/g, ''), PLACEHOLDER_TEXT_LENGTH);
  const target = slashed(savePath || getSetting('GENERATED_IMAGE_PATH'));
  await refuseProgramFiles([target]);
  const out = await invoke('execute_command', {
    command: placeholderImageLine(text, target, getSetting('IMAGE_FONT_PATH')),
    cwd: null,
    timeoutMs: PLACEHOLDER_TIMEOUT_MS,
  });
  if (out.exit_code !== 0) throw new Error(`Bild-Generierung fehlgeschlagen: ${out.stderr}`);
  return out.stdout.trim();
}

export const generateImage: ToolArm = async (input) => {
  const prompt = inputText(input, 'prompt');
  if (!prompt) throw new Error('prompt is required');
  const style = inputText(input, 'style') || 'realistic';
  const size = inputText(input, 'size') || '1024x1024';
  const provider = inputText(input, 'provider');
  const savePath = inputText(input, 'save_path');
  await refuseProgramFiles([savePath]);
  const keys = useProviderStore.getState().externalApiKeys ?? {};
  const openaiKey = keys.openai ?? '';
  const stabilityKey = keys.stability ?? '';

  let image: string;
  if (provider === 'dall-e' || openaiKey) image = await fromOpenAi(prompt, style, size, openaiKey);
  else if (provider === 'stable-diffusion' || stabilityKey) image = await fromStability(prompt, stabilityKey);
  else image = await placeholder(prompt, savePath);

  if (image.startsWith('http') && savePath) {
    const out = await invoke('execute_command', {
      command: imageDownloadLine(image, savePath),
      cwd: null,
      timeoutMs: DOWNLOAD_TIMEOUT_MS,
    });
    return out.exit_code === 0
      ? `Bild generiert und gespeichert: ${savePath}`
      : `Bild generiert: ${image} (Download fehlgeschlagen)`;
  }
  return `Bild generiert: ${image || 'Lokal gespeichert'}`;
};
