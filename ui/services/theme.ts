// Colour themes: the sixteen colour variables of the style sheet, the
// built-in presets, the user's overrides and ~/.morvik/theme.json.
import { create } from 'zustand';
import { fs, path } from '../platform';
import { ensureMorvikDir, morvikDir } from './morvikDir';
import { keepDamagedAside } from './damagedFiles';
import { onFinishSaves } from './pendingSaves';

export interface ThemeColors {
  bgPrimary: string;
  bgSecondary: string;
  bgTertiary: string;
  bgHover: string;
  bgActive: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  accent: string;
  accentHover: string;
  green: string;
  red: string;
  yellow: string;
  cyan: string;
  magenta: string;
  border: string;
}

export type ThemeColorKey = keyof ThemeColors;

export interface Theme {
  id: string;
  name: string;
  colors: ThemeColors;
}

/** Colour key and its variable, in the order they are written. */
export const THEME_VARIABLES: ReadonlyArray<readonly [ThemeColorKey, string]> = [
  ['bgPrimary', '--bg-primary'],
  ['bgSecondary', '--bg-secondary'],
  ['bgTertiary', '--bg-tertiary'],
  ['bgHover', '--bg-hover'],
  ['bgActive', '--bg-active'],
  ['textPrimary', '--text-primary'],
  ['textSecondary', '--text-secondary'],
  ['textMuted', '--text-muted'],
  ['accent', '--accent'],
  ['accentHover', '--accent-hover'],
  ['green', '--green'],
  ['red', '--red'],
  ['yellow', '--yellow'],
  ['cyan', '--cyan'],
  ['magenta', '--magenta'],
  ['border', '--border'],
];

function colors(list: string[]): ThemeColors {
  return Object.fromEntries(THEME_VARIABLES.map(([key], i) => [key, list[i]])) as unknown as ThemeColors;
}

export const THEMES: readonly Theme[] = [
  {
    id: 'tokyo-night',
    name: 'Tokyo Night',
    colors: colors(['#1a1b26', '#16161e', '#1e1f2b', '#292e42', '#33467c', '#c0caf5', '#565f89', '#3b4261',
      '#7aa2f7', '#89b4fa', '#9ece6a', '#f7768e', '#e0af68', '#7dcfff', '#bb9af7', '#292e42']),
  },
  {
    id: 'pure-dark',
    name: 'Pure Dark',
    colors: colors(['#0d0d0d', '#0a0a0a', '#141414', '#1f1f1f', '#2a2a3a', '#ffffff', '#999999', '#555555',
      '#6c9eff', '#85b0ff', '#4ade80', '#f87171', '#fbbf24', '#22d3ee', '#c084fc', '#222222']),
  },
  {
    id: 'midnight',
    name: 'Midnight Blue',
    colors: colors(['#0f1923', '#0a1219', '#15202d', '#1d2d3f', '#264466', '#e8edf3', '#7a8ea3', '#3d5168',
      '#4fa3f7', '#6bb5ff', '#5ee3a0', '#f46b7a', '#f0c75e', '#56d4e8', '#b78cf0', '#1d2d3f']),
  },
  {
    id: 'warm-dark',
    name: 'Warm Dark',
    colors: colors(['#1c1917', '#171412', '#231f1c', '#302a26', '#44382e', '#f5f0eb', '#968a80', '#5c534c',
      '#e8a854', '#f0bc6e', '#a3d977', '#e8756a', '#e8c86a', '#6ac8d0', '#c99be0', '#302a26']),
  },
  {
    id: 'high-contrast',
    name: 'Hoher Kontrast',
    colors: colors(['#000000', '#050505', '#111111', '#1a1a1a', '#003366', '#ffffff', '#cccccc', '#666666',
      '#4d9fff', '#6cb3ff', '#00ff88', '#ff4444', '#ffcc00', '#00ddff', '#dd88ff', '#333333']),
  },
];

export const DEFAULT_THEME_ID = 'tokyo-night';

export type CustomColors = Partial<Record<string, string>>;

interface ThemeState {
  activeThemeId: string;
  customColors: CustomColors | null;
  setTheme(id: string): void;
  setCustomColor(key: ThemeColorKey, color: string): void;
  resetCustomColors(): void;
  getActiveColors(): ThemeColors;
  applyTheme(): void;
}

export function resolveColors(activeThemeId: string, customColors: CustomColors | null): ThemeColors {
  const theme = THEMES.find((t) => t.id === activeThemeId) ?? THEMES[0];
  if (!customColors) return theme.colors;
  return { ...theme.colors, ...customColors } as ThemeColors;
}

/** Relative luminance (0 black to 1 white) of a "#rgb" or "#rrggbb" colour; null for anything else. */
function luminance(color: string): number | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const [r, g, b] = [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/**
 * The colour scheme the page declares, so that the web view draws its own
 * controls (drop-down lists, scrollbars) to match: light only on a light
 * background, dark otherwise.
 */
export function colorSchemeOf(colors: ThemeColors): 'light' | 'dark' {
  const l = luminance(String(colors.bgPrimary));
  return l !== null && l > 0.5 ? 'light' : 'dark';
}

export const useThemeStore = create<ThemeState>()((set, get) => ({
  activeThemeId: DEFAULT_THEME_ID,
  customColors: null,
  setTheme: (id) => {
    set({ activeThemeId: id, customColors: null });
    get().applyTheme();
    void saveTheme(id, null);
  },
  setCustomColor: (key, color) => {
    const next = { ...(get().customColors ?? {}), [key]: color };
    set({ customColors: next });
    get().applyTheme();
    void saveTheme(get().activeThemeId, next);
  },
  resetCustomColors: () => {
    set({ customColors: null });
    get().applyTheme();
    void saveTheme(get().activeThemeId, null);
  },
  getActiveColors: () => resolveColors(get().activeThemeId, get().customColors),
  applyTheme: () => {
    if (typeof document === 'undefined') return;
    const active = get().getActiveColors();
    const style = document.documentElement.style;
    for (const [key, variable] of THEME_VARIABLES) style.setProperty(variable, String(active[key]));
    style.setProperty('color-scheme', colorSchemeOf(active));
  },
}));

async function themeFile(): Promise<string> {
  return path.join(await morvikDir(), 'theme.json');
}

/** Text of theme.json: two-space indentation, no line end after the closing brace. */
export function themeFileText(themeId: string, customColors: CustomColors | null): string {
  return JSON.stringify({ themeId, customColors }, null, 2);
}

// Saves run one after the other in the order they were asked for, and a save
// that a newer one has overtaken while it waited is skipped: the file always
// ends with the newest state.
let saveQueue: Promise<void> = Promise.resolve();
let saveTicket = 0;

onFinishSaves(() => saveQueue);

/** Writes theme.json; never fails towards its caller. */
export function saveTheme(themeId: string, customColors: CustomColors | null): Promise<void> {
  const ticket = ++saveTicket;
  const text = themeFileText(themeId, customColors);
  const run = saveQueue.then(async () => {
    if (ticket !== saveTicket) return;
    try {
      const dir = await ensureMorvikDir();
      await fs.writeTextFile(path.join(dir, 'theme.json'), text);
    } catch {
      // the screen keeps what the user chose; only the file is stale
    }
  });
  saveQueue = run;
  return run;
}

/** Reads theme.json into the store and applies it; never fails towards its caller. */
export async function loadTheme(): Promise<void> {
  const store = useThemeStore;
  try {
    const file = await themeFile();
    if (!(await fs.exists(file))) {
      store.getState().applyTheme();
      return;
    }
    let parsed: { themeId?: unknown; customColors?: unknown } | null;
    try {
      const value: unknown = JSON.parse(await fs.readTextFile(file));
      if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('theme.json ist kein JSON-Objekt');
      parsed = value as { themeId?: unknown; customColors?: unknown };
    } catch {
      await keepDamagedAside(file, 'Es gilt das Standard-Farbschema; die naechste Auswahl wird in einer neuen theme.json gespeichert.');
      parsed = null;
    }
    const themeId = parsed?.themeId;
    if (typeof themeId === 'string' && themeId !== '') {
      const custom = parsed?.customColors;
      store.setState({
        activeThemeId: themeId,
        customColors: custom && typeof custom === 'object' && !Array.isArray(custom) ? (custom as CustomColors) : null,
      });
    }
  } catch {
    // a damaged or unreadable file leaves the store as it is
  }
  store.getState().applyTheme();
}
