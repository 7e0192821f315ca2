import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { settle } from '../base/testing/manualClock';
import { loadTheme, saveTheme, THEMES, THEME_VARIABLES, useThemeStore, type CustomColors } from './theme';

let shell: MemoryShell;
const FILE = '/home/tester/.morvik/theme.json';
const cssVar = (name: string) => document.documentElement.style.getPropertyValue(name);

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  useThemeStore.setState({ activeThemeId: 'tokyo-night', customColors: null });
  document.documentElement.removeAttribute('style');
});

afterEach(() => setTransport(null));

describe('loadTheme', () => {
  it('without a file applies tokyo-night and creates nothing', async () => {
    await loadTheme();
    expect(cssVar('--bg-primary')).toBe('#1a1b26');
    expect(cssVar('--text-primary')).toBe('#c0caf5');
    expect(shell.hasDir('/home/tester/.morvik')).toBe(false);
    expect(shell.callsOf('plugin:fs|write_text_file')).toHaveLength(0);
  });

  it.each(THEMES.map((t) => [t.id, t] as const))('applies the preset %s to all sixteen variables', async (id, theme) => {
    shell.writeFile(FILE, JSON.stringify({ themeId: id, customColors: null }));
    await loadTheme();
    for (const [key, variable] of THEME_VARIABLES) expect(cssVar(variable)).toBe(theme.colors[key]);
    expect(useThemeStore.getState().activeThemeId).toBe(id);
  });

  it('lays stored overrides over the preset and leaves --radius alone', async () => {
    document.documentElement.style.setProperty('--radius', '6px');
    shell.writeFile(FILE, JSON.stringify({ themeId: 'midnight', customColors: { accent: '#ff4444' } }));
    await loadTheme();
    expect(cssVar('--accent')).toBe('#ff4444');
    expect(cssVar('--bg-primary')).toBe('#0f1923');
    expect(cssVar('--radius')).toBe('6px');
  });

  it.each([
    ['customColors without themeId', JSON.stringify({ customColors: { accent: '#ff4444' } })],
    ['an empty themeId', JSON.stringify({ themeId: '', customColors: { accent: '#ff4444' } })],
    ['text that is not JSON', 'garbage{'],
    ['JSON null', 'null'],
  ])('a file with %s keeps the initial values', async (_name, text) => {
    shell.writeFile(FILE, text);
    await loadTheme();
    expect(useThemeStore.getState()).toMatchObject({ activeThemeId: 'tokyo-night', customColors: null });
    expect(cssVar('--accent')).toBe('#7aa2f7');
  });

  it('an unknown themeId stays active with the tokyo-night colours', async () => {
    shell.writeFile(FILE, JSON.stringify({ themeId: 'solarized', customColors: null }));
    await loadTheme();
    expect(useThemeStore.getState().activeThemeId).toBe('solarized');
    expect(cssVar('--bg-primary')).toBe('#1a1b26');
    useThemeStore.getState().resetCustomColors();
    await saveTheme('solarized', null); // waits for the queued save too
    expect(JSON.parse(shell.readFile(FILE)!).themeId).toBe('solarized');
  });

  it('an unreadable home folder applies the defaults without a message', async () => {
    shell.failAlways('plugin:path|resolve_directory', 'no home');
    await loadTheme();
    expect(cssVar('--bg-primary')).toBe('#1a1b26');
  });
});

describe('theme changes', () => {
  it('choosing Midnight Blue colours the page and writes the exact file', async () => {
    useThemeStore.getState().setTheme('midnight');
    expect(cssVar('--bg-primary')).toBe('#0f1923');
    await saveTheme('midnight', null);
    expect(shell.readFile(FILE)).toBe('{\n  "themeId": "midnight",\n  "customColors": null\n}');
    expect(shell.dirMode('/home/tester/.morvik')).toBe(0o700);
    // after a restart the same colours apply
    useThemeStore.setState({ activeThemeId: 'tokyo-night', customColors: null });
    await loadTheme();
    expect(cssVar('--bg-primary')).toBe('#0f1923');
  });

  it('an override, then a preset change, drops the override on screen and in the file', async () => {
    const store = useThemeStore.getState();
    store.setCustomColor('accent', '#ff4444');
    expect(cssVar('--accent')).toBe('#ff4444');
    await saveTheme(useThemeStore.getState().activeThemeId, useThemeStore.getState().customColors);
    expect(shell.readFile(FILE)).toBe(
      '{\n  "themeId": "tokyo-night",\n  "customColors": {\n    "accent": "#ff4444"\n  }\n}',
    );
    store.setTheme('warm-dark');
    expect(cssVar('--accent')).toBe('#e8a854');
    expect(useThemeStore.getState().customColors).toBeNull();
    await settle();
    expect(JSON.parse(shell.readFile(FILE)!)).toEqual({ themeId: 'warm-dark', customColors: null });
  });

  it('choosing the active theme again also drops the overrides', () => {
    useThemeStore.getState().setCustomColor('red', '#000001');
    useThemeStore.getState().setTheme('tokyo-night');
    expect(useThemeStore.getState().customColors).toBeNull();
    expect(cssVar('--red')).toBe('#f7768e');
  });

  it('getActiveColors carries unknown keys without effect on the variables', () => {
    useThemeStore.setState({ customColors: { accent: '#123456', sparkle: '#ffffff' } });
    expect(useThemeStore.getState().getActiveColors()).toMatchObject({ accent: '#123456', bgPrimary: '#1a1b26' });
  });

  it('overlapping saves end with the newest state in the file', async () => {
    const gate = shell.pause('plugin:fs|write_text_file');
    const store = useThemeStore.getState();
    store.setTheme('midnight');
    store.setCustomColor('accent', '#111111');
    store.setCustomColor('accent', '#222222');
    await settle();
    expect(gate.held).toBe(1); // the first save is writing; the second was overtaken
    gate.releaseAll();
    await saveTheme(useThemeStore.getState().activeThemeId, useThemeStore.getState().customColors);
    expect(JSON.parse(shell.readFile(FILE)!)).toEqual({ themeId: 'midnight', customColors: { accent: '#222222' } });
  });

  it('a failed save leaves store and screen as chosen', async () => {
    shell.failAlways('plugin:fs|write_text_file', 'Permission denied (os error 13)');
    useThemeStore.getState().setTheme('pure-dark');
    await settle();
    expect(useThemeStore.getState().activeThemeId).toBe('pure-dark');
    expect(cssVar('--bg-primary')).toBe('#0d0d0d');
    expect(shell.readFile(FILE)).toBeUndefined();
  });
});

describe('the page colour scheme follows the background', () => {
  const scheme = () => document.documentElement.style.getPropertyValue('color-scheme');
  const cases: Array<[string, CustomColors | null, 'light' | 'dark']> = [
    ...THEMES.map((t): [string, null, 'dark'] => [t.id, null, 'dark']),
    ['tokyo-night', { bgPrimary: '#ffffff', textPrimary: '#1a1b26' }, 'light'],
    ['high-contrast', { bgPrimary: '#f5f0eb' }, 'light'],
    ['pure-dark', { bgPrimary: '#777777' }, 'dark'],
    ['midnight', { bgPrimary: 'kein Farbwert' }, 'dark'],
  ];
  it.each(cases)('%s with %j: %s', (themeId, customColors, expected) => {
    useThemeStore.setState({ activeThemeId: themeId, customColors });
    useThemeStore.getState().applyTheme();
    expect(scheme()).toBe(expected);
  });
});
