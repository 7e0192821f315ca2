// The font families installed on this machine, as the desktop shell lists them
// before the page's first script (lower case).

declare global {
  interface Window {
    __MORVIK_FONT_FAMILIES__?: unknown;
  }
}

/** The installed families in lower case; null when the shell gave no list. */
export function installedFontFamilies(): ReadonlySet<string> | null {
  const list = typeof window === 'undefined' ? undefined : window.__MORVIK_FONT_FAMILIES__;
  if (!Array.isArray(list)) return null;
  return new Set(list.filter((f): f is string => typeof f === 'string').map((f) => f.toLowerCase()));
}
