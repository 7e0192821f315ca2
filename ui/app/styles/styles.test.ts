// The global sheet offers every class family of the application core, with
// the tokens the theme store overwrites, and stays one plain static sheet.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { THEMES, THEME_VARIABLES } from '../../services/theme';

const dir = __dirname;
const base = readFileSync(join(dir, 'base.css'), 'utf8');
const families = readdirSync(dir)
  .filter((f) => f.endsWith('.family.css'))
  .map((f) => readFileSync(join(dir, f), 'utf8'))
  .join('\n');
const sheet = `${base}\n${families}`;

const CORE_CLASSES = {
  'session-loading view': 'login-loading',
  'main layout': 'sidebar-footer app sidebar main-content panels panel-chat panel-resize-handle panel-bottom sidebar-hub-section panel-editor panel-chat-area with-editor',
  BottomPanel: 'bottom-tabs bottom-tabs-header bottom-tab tab-badge bottom-tabs-content',
  NotificationToasts: 'notification-container notification-toast notification-icon notification-body notification-title notification-message notification-close',
  'SettingsPanel frame and provider tab':
    'settings-overlay settings-panel settings-header settings-body settings-provider-list settings-provider-item settings-provider-icon settings-provider-info settings-provider-name settings-provider-meta settings-provider-actions toggle-switch settings-btn-small settings-add-btn settings-provider-grid settings-provider-option already-added settings-empty settings-tabs settings-tab settings-footer settings-version',
  'appearance tab':
    'theme-settings theme-section theme-section-header theme-section-label theme-reset-btn theme-preset-grid theme-preset-btn theme-preview theme-preview-bar theme-preview-main theme-preset-name theme-color-grid theme-color-item theme-color-input theme-color-hex',
  'account tab':
    'account-settings account-section account-info account-label account-detail account-role-badge account-section-label account-details-grid account-detail-row account-detail-key account-detail-value account-capabilities account-capability-row account-capability-dot account-capability-label account-capability-status',
  'agents tab':
    'agent-assignment agent-assignment-header agent-assignment-desc agent-assignment-list agent-assignment-row agent-assignment-icon agent-assignment-info agent-assignment-name agent-assignment-desc-small agent-assignment-right agent-benchmark-bar benchmark-segment benchmark-label',
  'external APIs tab':
    'external-apis-tab external-apis-intro external-api-item has-key external-api-header external-api-icon external-api-info external-api-name external-api-desc external-api-status external-key-badge external-api-input-row external-api-input external-api-link',
  "maker's-server section":
    'maker-server-section maker-server-title maker-server-group maker-server-group-title maker-server-field maker-server-label maker-server-input maker-server-note maker-server-error',
  'shared controls': 'icon-btn spinning btn-small icon-btn-sm',
};

describe('global style sheet', () => {
  it.each(Object.entries(CORE_CLASSES))('styles every class of %s', (_family, names) => {
    const missing = names.split(' ').filter((n) => !new RegExp(`\\.${n}(?![\\w-])`).test(sheet));
    expect(missing).toEqual([]);
  });

  it('declares the seventeen tokens with their defaults', () => {
    const root = /:root\s*{([^}]*)}/.exec(base)![1];
    const tokyo = THEMES[0].colors;
    const expected: Record<string, string> = Object.fromEntries(THEME_VARIABLES.map(([k, v]) => [v, tokyo[k]]));
    Object.assign(expected, { '--text-primary': '#dce4fc', '--text-secondary': '#8b95b5', '--text-muted': '#5c6580', '--radius': '6px' });
    const declared = Object.fromEntries([...root.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
    expect(declared).toEqual(expected);
  });

  it('has no imports, media queries, colour-scheme queries or web fonts', () => {
    expect(sheet).not.toMatch(/@import|@media|prefers-color-scheme|@font-face/);
  });

  it('stacks toasts above the modal layer', () => {
    const z = (sel: string) => Number(new RegExp(`\\.${sel}\\s*{[^}]*z-index:\\s*(\\d+)`).exec(sheet)![1]);
    expect(z('notification-container')).toBe(10000);
    expect(z('settings-overlay')).toBe(9000);
    expect(z('login-loading')).toBe(2000);
  });
});
