// The orchestrator's buttons and its provider select, which the settings
// panel's agents tab borrows: their fixed looks.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const sheet = readFileSync(join(__dirname, 'orchestrator.family.css'), 'utf8');

const rule = (selector: string) => {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`(?:^|\\n)${escaped}\\s*{([^}]*)}`).exec(sheet);
  if (!m) throw new Error(`no rule for ${selector}`);
  return m[1];
};

describe('orchestrator buttons and provider select', () => {
  it.each([
    ['.orch-btn', /padding:\s*6px 12px;[\s\S]*font-size:\s*12px;[\s\S]*border-radius:\s*4px/],
    ['.orch-btn:disabled', /opacity:\s*0\.5/],
    ['.orch-btn.start', /background:\s*var\(--accent\)/],
    ['.orch-btn.start:hover:not(:disabled)', /background:\s*var\(--accent-hover\)/],
    ['.orch-btn.cancel', /background:\s*transparent;[\s\S]*border-color:\s*var\(--border\)/],
    ['.orch-btn.abort', /background:\s*#f7768e1a;[\s\S]*color:\s*var\(--red\)/],
    ['.orch-btn.reset', /background:\s*var\(--bg-tertiary\);[\s\S]*border-color:\s*var\(--border\)/],
    ['.orch-btn.reset:hover:not(:disabled)', /border-color:\s*var\(--accent\);[\s\S]*color:\s*var\(--accent\)/],
    ['.orch-agent-select', /min-width:\s*120px;[\s\S]*background-color:\s*var\(--bg-tertiary\);[\s\S]*appearance:\s*none/],
    ['.orch-agent-select:focus', /border-color:\s*var\(--accent\)/],
  ])('%s', (selector, look) => {
    expect(rule(selector)).toMatch(look);
  });
});
