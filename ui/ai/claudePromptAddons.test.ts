import { describe, expect, it } from 'vitest';
import {
  CLAUDE_CLI_APPEND_PROMPT,
  EU_COMPLIANCE_PROMPT,
  VISUAL_CHECK_PROMPT,
  WEB_STANDARD_PROMPT,
} from './claudePromptAddons';

describe('Claude Code prompt add-ons', () => {
  it('keeps each block and the whole at their lengths, plain ASCII', () => {
    expect([WEB_STANDARD_PROMPT, EU_COMPLIANCE_PROMPT, VISUAL_CHECK_PROMPT].map((b) => b.split('\n').length)).toEqual([
      89, 13, 10,
    ]);
    expect([WEB_STANDARD_PROMPT.length, EU_COMPLIANCE_PROMPT.length, VISUAL_CHECK_PROMPT.length]).toEqual([
      6381, 1498, 1152,
    ]);
    expect(CLAUDE_CLI_APPEND_PROMPT.length).toBe(9035);
    expect(CLAUDE_CLI_APPEND_PROMPT).toMatch(/^[\x00-\x7f]*$/);
  });

  it('puts one empty line between the blocks and none at the end', () => {
    expect(CLAUDE_CLI_APPEND_PROMPT).toBe(`${WEB_STANDARD_PROMPT}\n\n${EU_COMPLIANCE_PROMPT}\n\n${VISUAL_CHECK_PROMPT}`);
    for (const block of [WEB_STANDARD_PROMPT, EU_COMPLIANCE_PROMPT, VISUAL_CHECK_PROMPT]) {
      expect(block).not.toMatch(/^\n|\n$/);
    }
    expect(CLAUDE_CLI_APPEND_PROMPT.endsWith('\n')).toBe(false);
    expect(CLAUDE_CLI_APPEND_PROMPT).not.toContain('\n\n\n');
  });

  it('has an empty line before every later heading of the web standard but two', () => {
    const lines = WEB_STANDARD_PROMPT.split('\n');
    const headings = lines.map((l, i) => [l, i] as const).filter(([l]) => l.startsWith('# '));
    expect(headings[0][0]).toBe('# EIGENSTAENDIGKEIT (WICHTIGSTE REGEL - kein generischer KI-Look)');
    const withoutGap = headings.slice(1).filter(([, i]) => lines[i - 1] !== '').map(([l]) => l);
    expect(withoutGap).toEqual(['# Fuelle (Owner-Praeferenz)', '# Barrierefreiheit']);
    expect(headings).toHaveLength(16);
  });

  it('keeps the quoted words and the screenshot command line whole', () => {
    expect(WEB_STANDARD_PROMPT).toContain('- Standard-Schriften als "sichere Wahl" (Inter, Space Grotesk, Roboto ueberall)');
    expect(WEB_STANDARD_PROMPT).toContain('  srcset/sizes, loading="lazy" fuer nicht-kritische Bilder, sinnvolle alt-Texte.');
    expect(VISUAL_CHECK_PROMPT.split('\n')[4]).toBe(
      '   --hide-scrollbars --window-size=1440,2400 --screenshot="<png>" "<URL/file>". Nicht raten - hinschauen.',
    );
  });
});
