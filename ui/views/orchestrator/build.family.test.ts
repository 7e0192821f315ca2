// The build list's family: every class the list sets is styled, with the
// looks of the merge choice, the status colours and the detail labels.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const sheet = readFileSync(join(__dirname, 'build.family.css'), 'utf8');
const list = readFileSync(join(__dirname, 'BuildProjectList.tsx'), 'utf8');

const rule = (selector: string) => {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`(?:^|\\n)${escaped}\\s*{([^}]*)}`).exec(sheet);
  if (!m) throw new Error(`no rule for ${selector}`);
  return m[1];
};

const CLASSES =
  'build-list build-list-empty build-list-header build-list-title build-merge-bar build-list-items build-item merge-target merge-source build-item-header build-item-chevron build-item-status build-item-info build-item-task build-item-meta build-item-actions build-item-body build-detail-row build-detail-label build-detail-value build-file-list build-error';

describe('build list family', () => {
  it('styles every class of the list, and the list sets them', () => {
    const names = CLASSES.split(' ');
    expect(names.filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheet))).toEqual([]);
    expect(names.filter((n) => !list.includes(n))).toEqual([]);
  });

  it.each([
    ['.build-item.merge-source', /background:\s*#7aa2f71f;[\s\S]*border-left:\s*2px solid var\(--accent\)/],
    ['.build-item.merge-target .build-item-header', /cursor:\s*pointer/],
    ['.build-item-status.success', /color:\s*var\(--green\)/],
    ['.build-item-status.error', /color:\s*var\(--red\)/],
    ['.build-item-status.running', /color:\s*var\(--accent\)/],
    ['.build-item-status.aborted', /color:\s*var\(--yellow\)/],
    ['.build-item-chevron.open', /transform:\s*rotate\(90deg\)/],
    ['.build-detail-label', /min-width:\s*70px/],
  ])('%s', (selector, look) => {
    expect(rule(selector)).toMatch(look);
  });
});
