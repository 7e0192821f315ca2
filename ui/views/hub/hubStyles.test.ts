// The hub families of the global sheet style every class of their components,
// and the project status bar keeps its fixed colours under every theme.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const FAMILIES: Record<string, [string, string]> = {
  HubChannelList: [
    'hub-channel-list.family.css',
    'hub-channel-list hub-channel-list-header hub-add-channel-btn hub-new-channel hub-new-channel-input hub-new-channel-btn hub-mode-select hub-mode-btn hub-ki-select hub-ki-checkbox hub-ki-status hub-mode-badge hub-status hub-channel-item hub-channel-icon hub-channel-name hub-channel-badge hub-loading hub-empty hub-error-text hub-retry-btn hub-channel-info hub-channel-preview hub-channel-meta hub-channel-participants',
  ],
  HubParticipantBar: [
    'hub-participants.family.css',
    'hub-participants hub-participant hub-participant-remove hub-participant-dropdown hub-participant-dropdown-item hub-participant-dropdown-empty add-btn',
  ],
  HubChannelView: [
    'hub-main.family.css',
    'hub-send-btn hub-main-msg hub-typing-text hub-stop-btn hub-main-panel hub-main-header hub-main-icon hub-main-header-info hub-main-title hub-main-description hub-main-messages hub-main-empty hub-main-empty-sub hub-main-msg-avatar hub-main-msg-body hub-main-msg-header hub-main-msg-sender hub-main-msg-provider hub-main-msg-time hub-main-msg-content hub-reply-btn hub-reply-preview hub-reply-sender hub-reply-text hub-reply-bar hub-reply-bar-info hub-reply-bar-sender hub-reply-bar-text hub-main-input hub-main-send typing-indicator',
  ],
  ProjectStatusBar: [
    'project-status.family.css',
    'project-status-bar project-status-bar-summary project-status-chevron project-status-item project-status-badge project-status-refresh project-status-details project-status-path project-status-commits project-status-commit commit-hash commit-msg commit-age project-status-errors project-status-error',
  ],
  GlobalSearchOverlay: [
    'global-search.family.css',
    'global-search-overlay global-search-panel global-search-header global-search-inputs global-search-input global-search-filter global-search-results global-search-empty global-search-file-group global-search-file-header global-search-count global-search-match global-search-line global-search-text',
  ],
};

const sheet = (file: string) => readFileSync(join(__dirname, file), 'utf8');

/** The declarations of the first rule whose selector list holds `selector`. */
function rule(css: string, selector: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`(?:^|[},])\\s*[^{}]*${escaped}(?![\\w-])[^{}]*\\{([^}]*)\\}`, 'm').exec(css);
  return m ? m[1] : '';
}

describe('hub style families', () => {
  it.each(Object.entries(FAMILIES))('%s: every class is styled', (_component, [file, names]) => {
    const css = sheet(file);
    const missing = names.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(css));
    expect(missing).toEqual([]);
  });

  it('the project status bar uses fixed colours only', () => {
    expect(sheet('project-status.family.css')).not.toMatch(/var\(/);
  });

  it.each([
    ['hub-channel-list.family.css', '.hub-channel-list', /max-height:\s*45vh/],
    ['hub-channel-list.family.css', '.hub-channel-list', /overflow-y:\s*auto/],
    ['hub-channel-list.family.css', '.hub-channel-preview', /display:\s*none/],
    ['hub-channel-list.family.css', '.hub-ki-checkbox:hover', /background:\s*var\(--bg-hover\)/],
    ['hub-channel-list.family.css', '.hub-mode-badge.brainstorm', /color:\s*#e0af68/],
    ['hub-participants.family.css', '.hub-participant-dropdown', /z-index:\s*100/],
    ['hub-participants.family.css', '.hub-participant-remove', /var\(--accent-red,\s*#f7768e\)/],
    ['hub-main.family.css', '.hub-main-msg-content', /white-space:\s*pre-wrap/],
    ['hub-main.family.css', '.hub-stop-btn', /var\(--error,\s*#e53935\)/],
    ['project-status.family.css', '.commit-hash', /min-width:\s*56px/],
    ['project-status.family.css', '.project-status-badge.warning', /background:\s*#2d2a1a/],
    ['project-status.family.css', '.project-status-badge.clean', /background:\s*#1a2d1e/],
    ['global-search.family.css', '.global-search-overlay', /z-index:\s*9000/],
    ['global-search.family.css', '.global-search-panel', /width:\s*600px/],
  ])('%s %s', (file, selector, wanted) => {
    expect(rule(sheet(file), selector)).toMatch(wanted);
  });
});
