// The orchestrator's families: every class its views set is styled, and the
// fixed looks of the buttons and the provider select (which the settings
// panel's agents tab borrows) and of the thinking indicators.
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

const FAMILIES = {
  'thinking indicators': 'thinking-badge thinking-text thinking-block thinking-block-main thinking-detail',
  'timeline and step cards':
    'orch-timeline orch-timeline-header orch-timeline-title orch-timeline-actions orch-timeline-task orch-timeline-steps orch-timeline-empty orch-timeline-footer orch-stat orch-step orch-step-header orch-step-icon orch-step-info orch-step-name orch-step-meta orch-step-status orch-step-chevron orch-step-body orch-step-content orch-step-tools orch-tool orch-tool-header orch-tool-name orch-tool-preview orch-step-error',
  'start dialog':
    'orch-selector-overlay orch-selector-panel orch-selector-header orch-selector-content orch-selector-quick orch-quick-btn orch-selector-agents orch-agent-row orch-agent-icon orch-agent-info orch-agent-name orch-agent-desc orch-agent-select orch-agent-right orch-agent-score orch-agent-score-bar orch-agent-score-label orch-selector-divider orch-selector-retries orch-retry-select orch-selector-footer',
  buttons: 'orch-btn',
};

describe('orchestrator families', () => {
  it.each(Object.entries(FAMILIES))('styles every class of the %s', (_family, names) => {
    const missing = names.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheet));
    expect(missing).toEqual([]);
  });

  it.each([
    ['.thinking-block', /background:\s*var\(--bg-tertiary\);[\s\S]*border-left:\s*3px solid var\(--accent\)/],
    ['.thinking-block-main', /font-size:\s*13px;[\s\S]*color:\s*var\(--accent\)/],
    ['.orch-selector-panel', /width:\s*520px;[\s\S]*max-width:\s*80%/],
    ['.orch-agent-score', /width:\s*120px;[\s\S]*height:\s*5px;[\s\S]*background:\s*var\(--bg-tertiary\)/],
    ['.orch-agent-score-bar', /background:\s*var\(--accent\);[\s\S]*transition:\s*width 0\.3s/],
    ['.orch-step-chevron.open', /transform:\s*rotate\(90deg\)/],
    ['.orch-step-content', /max-height:\s*300px;[\s\S]*font-size:\s*12px/],
    ['.orch-tool-preview', /max-width:\s*200px/],
    ['.orch-timeline-title .aborted', /color:\s*var\(--yellow\)/],
    ['.orch-step-status.aborted', /color:\s*var\(--yellow\)/],
    ['.orch-step.aborted .orch-step-header', /background:/],
  ])('%s', (selector, look) => {
    expect(rule(selector)).toMatch(look);
  });

  it('is the one place of the thinking rules', () => {
    const others = ['../../app/layout/statusbar.family.css', '../chat/chat.family.css'].map((f) => readFileSync(join(__dirname, f), 'utf8'));
    for (const other of others) expect(other).not.toMatch(/\.thinking-/);
  });
});
