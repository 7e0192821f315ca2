// The chat families of the style sheet: every class the chat components set
// is styled, with the looks that tell them apart.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const read = (name: string) => (existsSync(join(__dirname, name)) ? readFileSync(join(__dirname, name), 'utf8') : '');
const sheets: Record<string, string> = {
  chat: read('chat.family.css'),
  message: read('message.family.css'),
  activity: read('activity.family.css'),
};

const FAMILIES: Array<[string, string]> = [
  [
    'chat',
    'chat-panel chat-empty chat-empty-logo chat-header-logo chat-welcome-logo chat-header chat-header-actions new-chat-menu drag-over chat-history-dropdown chat-history-header chat-history-new chat-history-empty chat-history-list chat-history-item chat-history-item-title chat-history-item-meta chat-history-item-delete chat-messages chat-welcome chat-welcome-hint chat-message chat-message-icon chat-message-content chat-image-preview chat-image-thumb chat-image-remove chat-image-hint chat-message-images chat-message-img chat-input chat-input-row upload-btn chat-pending-files chat-pending-file ask-user-banner ask-user-label ask-user-question send-btn abort-btn connection-badge message-meta message-actions msg-action-btn active-up active-down copy-btn file-warning file-remove',
  ],
  [
    'message',
    'message-content code-block code-block-header linenumber markdown-table-wrapper markdown-table markdown-blockquote inline-code tool-calls-group tool-calls-group-header tool-calls-group-icon tool-calls-group-text tool-calls-group-done tool-calls-container tool-call-block tool-call-header tool-call-icon tool-call-name tool-call-preview tool-call-chevron tool-call-body tool-call-input tool-call-output diff-view diff-header diff-content diff-section diff-line diff-sign code-lang code-copy-btn file-path-link message-image message-image-link status-done status-error',
  ],
  [
    'activity',
    'activity-panel activity-header activity-list activity-empty activity-entry activity-type-icon activity-info activity-title activity-detail activity-time activity-status diagnostics-panel diagnostics-header diagnostics-summary diag-count diagnostics-list diagnostics-empty diagnostic-entry diagnostic-icon diagnostic-info diagnostic-message diagnostic-location',
  ],
];

const rule = (sheet: string, selector: string) => {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const bodies = [...sheet.matchAll(new RegExp(`(?:^|\\n|,\\s*)${escaped}\\s*(?:,[^{]*)?{([^}]*)}`, 'g'))].map((m) => m[1]);
  if (bodies.length === 0) throw new Error(`no rule for ${selector}`);
  return bodies.join('\n');
};

describe('chat style families', () => {
  it.each(FAMILIES)('%s styles every class', (family, names) => {
    const missing = names.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheets[family]));
    expect(missing).toEqual([]);
  });

  it.each([
    ['chat', '.chat-message-icon', /width:\s*28px;[\s\S]*border-radius:\s*50%/],
    ['chat', '.chat-message.user .chat-message-icon', /background:\s*var\(--accent\)/],
    ['chat', '.chat-message.assistant .chat-message-icon', /background:\s*var\(--magenta\)/],
    ['chat', '.chat-message-content', /font-size:\s*14px;[\s\S]*line-height:\s*1\.6/],
    ['chat', '.chat-input-row textarea', /max-height:\s*120px/],
    ['chat', '.send-btn', /width:\s*38px;[\s\S]*height:\s*38px/],
    ['chat', '.send-btn.abort-btn', /background:\s*var\(--red\)/],
    ['chat', '.chat-history-dropdown', /z-index:\s*100;[\s\S]*width:\s*320px;[\s\S]*max-height:\s*400px/],
    ['chat', '.new-chat-menu', /z-index:\s*50/],
    ['chat', '.chat-panel.drag-over', /outline:\s*2px dashed var\(--accent\)/],
    ['chat', '.message-actions', /opacity:\s*0\.4/],
    ['chat', '.msg-action-btn.active-up', /background:\s*#9ece6a/],
    ['chat', '.msg-action-btn.active-down', /background:\s*#f7768e/],
    ['message', '.message-content', /font-size:\s*14px;[\s\S]*line-height:\s*1\.7/],
    ['message', '.inline-code', /font-family:\s*var\(--font-code\);[\s\S]*font-size:\s*13px;[\s\S]*color:\s*var\(--cyan\);[\s\S]*background:\s*var\(--bg-tertiary\)/],
    ['message', '.code-block', /background:\s*#13141c/],
    ['message', '.code-copy-btn', /border:\s*none;[\s\S]*padding:\s*2px 6px;[\s\S]*border-radius:\s*3px/],
    ['message', '.tool-calls-group-header.running', /border-left-color:\s*var\(--accent\)/],
    ['message', '.tool-calls-container', /max-height:\s*400px/],
    ['message', '.tool-call-output', /max-height:\s*200px/],
    ['message', '.diff-sign', /width:\s*16px;[\s\S]*user-select:\s*none/],
    ['activity', '.activity-entry', /padding:\s*6px 12px;[\s\S]*font-size:\s*12px/],
    ['activity', '.activity-entry.active', /background:\s*#7aa2f7/],
    ['activity', '.activity-entry.error', /background:\s*#f7768e/],
    ['activity', '.diagnostic-icon.hint', /color:\s*var\(--green\)/],
  ])('%s %s', (family, selector, look) => {
    expect(rule(sheets[family], selector)).toMatch(look);
  });
});
