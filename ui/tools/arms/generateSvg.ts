// generate_svg: a simple SVG from a template per kind (logo and icon, badge,
// anything else), answered as text or saved to `save_path`.
import { invoke } from '../../platform';
import { refuseProgramFiles } from '../programFiles';
import { firstUnits, inputText, type ToolArm } from './armTypes';

export const DEFAULT_SVG_COLORS = { primary: '#7aa2f7', secondary: '#9ece6a', background: '#1a1b26' } as const;
export const DEFAULT_SVG_SIZE = 200;
const FONT = 'Arial,sans-serif';

type Colors = { [K in keyof typeof DEFAULT_SVG_COLORS]: string };

/** The colours of the JSON text, each missing one its default. A text that is not JSON fails. */
function parseColors(text: string): Colors {
  const given = text ? (JSON.parse(text) as unknown) : {};
  const object = given !== null && typeof given === 'object' ? (given as Record<string, unknown>) : {};
  const pick = (key: keyof Colors): string => {
    const v = object[key];
    return typeof v === 'string' && v !== '' ? v : DEFAULT_SVG_COLORS[key];
  };
  return { primary: pick('primary'), secondary: pick('secondary'), background: pick('background') };
}

function sizeOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? NaN);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_SVG_SIZE;
}

/** Text content of an element: markup characters written as entities. */
const escapeText = (text: string): string => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
/** An attribute value in double quotes. */
const escapeAttr = (text: string): string => escapeText(text).replace(/"/g, '&quot;');

/** The SVG of a kind, its size and colours; numbers in JavaScript's shortest round-trip form. */
export function buildSvg(type: string, description: string, w: number, h: number, colors: Colors): string {
  const m = Math.min(w, h);
  const p = escapeAttr(colors.primary);
  const s = escapeAttr(colors.secondary);
  const bg = escapeAttr(colors.background);
  let children: string[];
  if (type === 'logo' || type === 'icon') {
    const letter = (Array.from(description)[0] ?? '').toUpperCase();
    children = [
      `<rect width="${w}" height="${h}" rx="20" fill="${bg}"/>`,
      `<circle cx="${w / 2}" cy="${h / 2}" r="${m * 0.4}" fill="none" stroke="${p}" stroke-width="3"/>`,
      `<text x="${w / 2}" y="${h / 2 + 15}" text-anchor="middle" font-size="${m * 0.5}" font-family="${FONT}" fill="${p}" font-weight="bold">${escapeText(letter)}</text>`,
      `<text x="${w / 2}" y="${h * 0.82}" text-anchor="middle" font-size="${m * 0.12}" font-family="${FONT}" fill="${s}">${escapeText(firstUnits(description, 20))}</text>`,
    ];
  } else if (type === 'badge') {
    children = [
      `<rect width="${w}" height="${h}" rx="12" fill="${p}"/>`,
      `<text x="${w / 2}" y="${h / 2 + 5}" text-anchor="middle" font-size="14" font-family="${FONT}" fill="${bg}" font-weight="bold">${escapeText(description)}</text>`,
    ];
  } else {
    children = [
      `<rect width="${w}" height="${h}" fill="${bg}"/>`,
      `<text x="${w / 2}" y="${h / 2}" text-anchor="middle" font-size="16" font-family="${FONT}" fill="${p}">${escapeText(description)}</text>`,
    ];
  }
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">`,
    ...children.map((c) => `  ${c}`),
    '</svg>',
  ].join('\n');
}

export const generateSvg: ToolArm = async (input) => {
  const type = inputText(input, 'type') || 'custom';
  const description = inputText(input, 'description');
  const colors = parseColors(inputText(input, 'colors'));
  const svg = buildSvg(type, description, sizeOf(input.width), sizeOf(input.height), colors);
  const savePath = inputText(input, 'save_path');
  if (!savePath) return svg;
  await refuseProgramFiles([savePath]);
  await invoke('write_file_content', { path: savePath, content: svg });
  return `SVG erstellt: ${savePath}\n\n${svg.slice(0, 200)}...`;
};
