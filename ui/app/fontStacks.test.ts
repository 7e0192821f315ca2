import { afterEach, describe, expect, it } from 'vitest';
import { applyInstalledFontStacks, narrowFontStack, parseFontStack } from './fontStacks';

const installed = new Set(['dejavu sans', 'dejavu sans mono', 'cascadia code']);

describe('font stacks', () => {
  it.each([
    ['leaves out families that are not installed', "Inter, 'Segoe UI', -apple-system, sans-serif", '-apple-system, sans-serif'],
    ['keeps an installed family quoted, whatever its case', "'Cascadia Code', Consolas, monospace", "'Cascadia Code', monospace"],
    ['keeps keywords in their place', "ui-monospace, 'JetBrains Mono', monospace", 'ui-monospace, monospace'],
    ['reads double quotes and bare names with spaces', '"Fira Code", DejaVu Sans Mono, monospace', "'DejaVu Sans Mono', monospace"],
    ['changes nothing when every family is there', "'DejaVu Sans', sans-serif", null],
    ['never empties a stack without a keyword', "Inter, 'Segoe UI'", null],
  ])('%s', (_case, value, expected) => {
    expect(narrowFontStack(value, installed)).toBe(expected);
  });

  it('parses a stack into unquoted names', () => {
    expect(parseFontStack(` Inter , 'Segoe UI',"A B",sans-serif`)).toEqual(['Inter', 'Segoe UI', 'A B', 'sans-serif']);
  });
});

describe('applyInstalledFontStacks', () => {
  afterEach(() => {
    document.head.innerHTML = '';
    document.documentElement.removeAttribute('style');
  });

  function sheet(css: string): void {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
  }

  it("sets the narrowed --font-* properties of the sheet's leading :root rules on the root, nothing else", () => {
    sheet(
      ":root { --bg: #000; }\n:root { --font-ui: Inter, 'Segoe UI', sans-serif; --font-code: 'Cascadia Code', monospace; }\n" +
        "body { font-family: var(--font-ui); }\n:root { --font-path: 'JetBrains Mono', monospace; }",
    );
    applyInstalledFontStacks(document, installed);
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--font-ui')).toBe('sans-serif');
    expect(root.getPropertyValue('--font-code')).toBe('');
    expect(root.getPropertyValue('--font-path')).toBe('');
    expect(root.getPropertyValue('--bg')).toBe('');
  });

  it('reads a linked sheet that is still loading once it has loaded', () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    document.head.appendChild(link);
    applyInstalledFontStacks(document, installed);
    expect(document.documentElement.style.getPropertyValue('--font-ui')).toBe('');
    sheet(":root { --font-ui: Inter, 'Segoe UI', sans-serif; }");
    link.dispatchEvent(new Event('load'));
    expect(document.documentElement.style.getPropertyValue('--font-ui')).toBe('sans-serif');
  });

  it('changes nothing without a list of installed families or without a :root rule first', () => {
    sheet(":root { --font-ui: Inter, sans-serif; }");
    applyInstalledFontStacks(document, null);
    sheet("body { color: red; }\n:root { --font-path: 'JetBrains Mono', monospace; }");
    document.head.firstElementChild!.remove();
    applyInstalledFontStacks(document, installed);
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });
});
