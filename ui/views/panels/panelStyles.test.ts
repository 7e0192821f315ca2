// The git, file explorer, editor, terminal, dashboard, process, debug, snapshot and memory families of the global sheet style every class of
// their components.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const FAMILIES: Record<string, [string, string]> = {
  GitPanel: [
    'git.family.css',
    'git-panel git-panel-empty git-panel-header git-branch-info git-actions git-tabs git-tab git-badge git-error git-changes git-branches git-log git-section git-section-header git-file-item git-file-path git-commit-box git-commit-input git-commit-btn git-branch-item git-current-marker git-remote-tag git-commit-item git-commit-info git-commit-hash git-commit-msg git-commit-meta',
  ],
  FileExplorer: [
    'file-explorer.family.css',
    'file-explorer file-explorer-header file-explorer-empty file-tree-item file-name project-tree project-tree-header project-name file-refresh-btn run-btn run-play run-stop ssh-status project-tree-info connect-btn connect-error',
  ],
  EditorPanel: [
    'editor.family.css',
    'editor-panel editor-empty editor-tabs editor-tab editor-tab-name editor-tab-dot editor-tab-close editor-save-btn editor-container editor-quick-actions',
  ],
  TerminalPanel: ['terminal.family.css', 'terminal-panel terminal-header terminal-container terminal-shell-selector shell-btn'],
  DashboardPanel: [
    'dashboard.family.css',
    'dashboard-panel dashboard-header dashboard-tabs dash-tab dash-badge dashboard-overview dashboard-todos dashboard-quality dash-grid dash-card dash-card-value dash-card-label dash-section dash-lang-bars dash-lang-row dash-lang-name dash-lang-bar dash-lang-fill dash-lang-count dash-footer dashboard-empty dashboard-empty-section dashboard-loading todo-item todo-type todo-file todo-text quality-entry quality-score score-a score-b score-c score-d score-f',
  ],
  PackagePanel: [
    'package.family.css',
    'package-panel package-header package-tabs pkg-tab pkg-badge package-deps package-vulns package-add package-search package-update-banner package-list package-item package-info package-name package-version package-update vuln-icon package-type package-actions package-empty vuln-fix-btn vuln-item vuln-info vuln-package vuln-severity fix-available package-add-form package-dev-toggle',
  ],
  TemplatePanel: [
    'template.family.css',
    'template-agent-created agent-created-header agent-created-item agent-created-name agent-created-template agent-created-path template-panel template-header template-name-input template-categories template-cat-btn template-list template-card template-card-icon template-card-info template-card-name template-card-desc template-card-stack tech-tag template-create-btn',
  ],
  ProcessPanel: [
    'process.family.css',
    'process-panel process-header process-new process-quick-cmds process-quick-btn process-custom process-list process-empty process-item process-item-header process-name process-port process-time process-item-actions process-output',
  ],
  MemoryPanel: [
    'memory.family.css',
    'memory-panel memory-header memory-tabs mem-tab memory-entries memory-sessions memory-search memory-empty memory-entry memory-entry-header memory-entry-title memory-type-badge memory-entry-content memory-entry-meta memory-tags memory-tag memory-meta-info session-item session-header session-workspace session-date session-summary session-decisions session-decision memory-add memory-type-select memory-input memory-textarea memory-add-actions',
  ],
  DebugPanel: [
    'debug.family.css',
    'debug-panel debug-header debug-actions debug-tabs debug-tab debug-badge debug-errors debug-console debug-filter debug-empty debug-error-item debug-error-header error-icon warn-icon debug-error-msg debug-error-source debug-error-detail debug-error-file debug-stack debug-frames debug-frame frame-fn frame-loc debug-console-output console-line debug-console-input',
  ],
  SnapshotPanel: [
    '../tools/snapshot.family.css',
    'snapshot-panel snapshot-header snapshot-count snapshot-empty snapshot-list snapshot-item snapshot-item-header snapshot-agent snapshot-label snapshot-files snapshot-time snapshot-detail snapshot-file-list snapshot-file snapshot-file-size snapshot-actions snapshot-confirm',
  ],
};

describe('panel style families', () => {
  it.each(Object.entries(FAMILIES))('%s: every class is styled', (_component, [file, names]) => {
    const sheet = readFileSync(join(__dirname, file), 'utf8');
    const missing = names.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheet));
    expect(missing).toEqual([]);
  });
});
