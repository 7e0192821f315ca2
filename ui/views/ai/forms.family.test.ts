// The wizard and connection form family: every class the two components set
// is styled, and the overlay, modal and controls have their fixed looks.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const sheet = readFileSync(join(__dirname, 'forms.family.css'), 'utf8');
const CLASSES =
  'wizard-overlay wizard-modal wizard-welcome wizard-logo wizard-header wizard-header-row provider-icon-large wizard-remaining wizard-providers wizard-provider-card provider-card-icon provider-card-info provider-card-name provider-card-desc provider-card-auth auth-badge provider-badge provider-card-check wizard-form form-group form-link input-with-icon input-icon model-select model-option model-option-radio model-name model-desc test-result wizard-done wizard-done-icon wizard-footer wizard-footer-right wizard-btn auth-method-tabs auth-tab vscode-bridge-info bridge-card bridge-requirements bridge-req-item';

const rule = (selector: string) => {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`(?:^|\\n|,\\s*)${escaped}\\s*{([^}]*)}`).exec(sheet);
  if (!m) throw new Error(`no rule for ${selector}`);
  return m[1];
};

describe('provider wizard and connection form family', () => {
  it('styles every class', () => {
    expect(CLASSES.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheet))).toEqual([]);
  });

  it.each([
    ['.wizard-overlay', /z-index:\s*1000;[\s\S]*background:\s*rgba\(0, 0, 0, 0\.7\);[\s\S]*backdrop-filter:\s*blur\(4px\)/],
    ['.wizard-modal', /width:\s*640px;[\s\S]*background:\s*var\(--bg-secondary\);[\s\S]*border-radius:\s*12px;[\s\S]*box-shadow:\s*0 20px 60px rgba\(0, 0, 0, 0\.5\)/],
    ['.wizard-provider-card.selected', /border-color:\s*var\(--accent\)/],
    ['.wizard-provider-card.connected', /opacity:\s*0\.5/],
    ['.auth-tab.active', /background:\s*var\(--accent\)/],
    ['.model-option-radio', /width:\s*20px;[\s\S]*height:\s*20px;[\s\S]*border-radius:\s*50%/],
    ['.wizard-btn.large', /padding:\s*12px 32px;[\s\S]*font-size:\s*15px/],
    ['.input-with-icon input', /font-family:\s*var\(--font-code\)/],
  ])('%s', (selector, look) => {
    expect(rule(selector)).toMatch(look);
  });
});
