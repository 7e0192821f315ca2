// The font stacks of the global style sheet are custom properties of the
// :root rules it begins with (--font-ui, --font-code, ...). Before the first render the page
// sets each on the document's root without the families this machine does not
// have: the web view would search for such a family once for every font size
// and weight it shows (a fontconfig match each, the larger part of the first
// layout's style time) and then take the next family in the stack anyway.
import { installedFontFamilies } from '../platform/fonts';

const FONT_STACK_PREFIX = '--font-';

// Family names the web view resolves itself, never through an installed font of that name.
const KEYWORD_FAMILIES = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'math',
  'emoji',
  'fangsong',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
]);

/** The families of a font-family value, unquoted, in their order. */
export function parseFontStack(value: string): string[] {
  return value
    .split(',')
    .map((f) => f.trim().replace(/^(['"])(.*)\1$/, '$2').trim())
    .filter((f) => f !== '');
}

function isKeyword(family: string): boolean {
  const name = family.toLowerCase();
  return KEYWORD_FAMILIES.has(name) || name.startsWith('-');
}

/**
 * The stack without the families missing from `installed` (lower-case names);
 * keywords such as sans-serif always stay. Null when nothing would change.
 */
export function narrowFontStack(value: string, installed: ReadonlySet<string>): string | null {
  const families = parseFontStack(value);
  const kept = families.filter((f) => isKeyword(f) || installed.has(f.toLowerCase()));
  if (kept.length === families.length || kept.length === 0) return null;
  return kept.map((f) => (isKeyword(f) ? f : `'${f.replace(/'/g, "\\'")}'`)).join(', ');
}

/** The --font-* properties of the :root rules a sheet begins with (only those are read). */
function declaredFontStacks(doc: Document): Array<[string, string]> {
  const stacks: Array<[string, string]> = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (let r = 0; r < rules.length; r++) {
      const rule = rules[r];
      if (!(rule instanceof CSSStyleRule) || rule.selectorText !== ':root') break;
      for (let i = 0; i < rule.style.length; i++) {
        const name = rule.style[i];
        if (name.startsWith(FONT_STACK_PREFIX)) stacks.push([name, rule.style.getPropertyValue(name)]);
      }
    }
  }
  return stacks;
}

/**
 * Sets the narrowed stacks on the document's root; without a list of installed
 * families nothing changes. A style sheet still loading when this runs (the
 * page's script may run before its linked sheet has arrived) is read once it
 * has loaded, still before the first paint, which waits for it.
 */
export function applyInstalledFontStacks(doc: Document = document, installed = installedFontFamilies()): void {
  if (!installed) return;
  const apply = () => {
    for (const [name, value] of declaredFontStacks(doc)) {
      const narrowed = narrowFontStack(value, installed);
      if (narrowed !== null) doc.documentElement.style.setProperty(name, narrowed);
    }
  };
  apply();
  for (const link of Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')))
    if (!link.sheet) link.addEventListener('load', apply, { once: true });
}
