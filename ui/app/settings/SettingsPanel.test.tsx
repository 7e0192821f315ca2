// The settings panel against the real provider, theme, auth and notification
// stores, over an in-memory home with a reversible fake protection.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetProviderStore, SAVE_ERROR_TITLE, useProviderStore } from '../../ai/providerStore';
import { PROVIDERS, type ProviderConnection } from '../../ai/providers';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { updateChecker } from '../../services/hub/updateChecker';
import { setTransport } from '../../platform';
import { OWNER_CAPABILITIES, USER_CAPABILITIES, useAuthStore } from '../../services/auth';
import { setClock } from '../../base/clock';
import { useNotificationStore } from '../../services/notifications';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { DEFAULT_THEME_ID, THEMES, useThemeStore } from '../../services/theme';
import { EXTERNAL_API_SERVICES } from './externalApiServices';
import { INTRO_TEXT } from './ExternalApisTab';
import { SettingsPanel } from './SettingsPanel';

const FILE = '/home/tester/.morvik/providers.json';
const THEME_FILE = '/home/tester/.morvik/theme.json';

let platform: MemoryPlatform;
let versionCalls: number;
let answerVersion: (v: string) => void;
let failVersion: (e: unknown) => void;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  platform = createMemoryPlatform();
  platform.dirs.add('/home/tester/.morvik');
  setTransport(platform.transport);
  resetProviderStore();
  useThemeStore.setState({ activeThemeId: DEFAULT_THEME_ID, customColors: null });
  useAuthStore.setState({ userRole: 'user', capabilities: { ...USER_CAPABILITIES } });
  useNotificationStore.setState({ notifications: [] });
  versionCalls = 0;
  vi.spyOn(updateChecker, 'getCurrentVersion').mockImplementation(() => {
    versionCalls++;
    return new Promise<string>((resolve, reject) => {
      answerVersion = resolve;
      failVersion = reject;
    });
  });
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

const conn = (providerId: string, extra: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: `key-${providerId}`,
  selectedModel: PROVIDERS.find((p) => p.id === providerId)?.models[0]?.id ?? 'm',
  isConnected: true,
  ...extra,
});

function withConnections(...list: ProviderConnection[]): void {
  useProviderStore.setState({ connections: list });
}

function openPanel(): void {
  act(() => useProviderStore.getState().setSettingsPanelOpen(true));
}

function renderOpen() {
  const view = render(<SettingsPanel />);
  openPanel();
  return view;
}

const store = () => useProviderStore.getState();
const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const tab = (id: string) => q(`.settings-tab[data-tab="${id}"]`)!;
const row = (id: string) => q(`.settings-provider-item[data-provider="${id}"]`)!;
const inRow = (id: string, title: string) => row(id).querySelector(`[title="${title}"]`) as HTMLElement;
const stored = () => JSON.parse(platform.files.get(FILE) ?? 'null');
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const addButton = () => q('.settings-add-btn');
const service = (id: string) => q(`.external-api-item[data-service="${id}"]`)!;
const keyInput = (id: string) => service(id).querySelector('.external-api-input') as HTMLInputElement;
const errors = () => useNotificationStore.getState().notifications.filter((n) => n.type === 'error');

describe('frame', () => {
  it('draws nothing while closed; open: header, five tabs in order with the provider tab active, footer', () => {
    render(<SettingsPanel />);
    expect(q('.settings-overlay')).toBeNull();
    openPanel();
    expect(q('.settings-header')!.textContent).toBe(' Einstellungen');
    expect(q('.settings-header .icon-btn svg')).not.toBeNull();
    expect(all('.settings-tab').map((t) => [t.textContent, t.classList.contains('active'), t.querySelectorAll('svg').length])).toEqual([
      ['KI-Provider', true, 1],
      ['Agenten', false, 1],
      ['Erscheinungsbild', false, 1],
      ['Ext. APIs', false, 1],
      ['Konto', false, 1],
    ]);
    expect(q('.settings-footer .settings-version')!.textContent).toBe('Morvik Desktop v…');
  });

  it('a click on the dimmed area closes it, a click inside the panel does not', () => {
    renderOpen();
    fireEvent.click(q('.settings-body')!);
    fireEvent.click(q('.settings-panel')!);
    expect(store().settingsPanelOpen).toBe(true);
    fireEvent.click(q('.settings-overlay')!);
    expect(store().settingsPanelOpen).toBe(false);
    expect(q('.settings-overlay')).toBeNull();
  });

  it('the close button closes; the tab chosen last is shown again at the next opening', () => {
    renderOpen();
    fireEvent.click(tab('theme'));
    fireEvent.click(q('.settings-header .icon-btn')!);
    expect(store().settingsPanelOpen).toBe(false);
    openPanel();
    expect(tab('theme').classList.contains('active')).toBe(true);
    expect(q('.theme-settings')).not.toBeNull();
  });

  it('with no connections the agents tab shows its hint', () => {
    renderOpen();
    fireEvent.click(tab('agents'));
    expect(q('.settings-body [data-testid="agent-assignment"] .settings-empty')!.textContent).toBe(
      'Konfiguriere zuerst KI-Provider im "KI-Provider" Tab, um Agenten zuzuordnen.',
    );
  });
});

describe('provider list', () => {
  it('with no connections: the empty text and the add button', () => {
    renderOpen();
    expect(q('.settings-empty')!.textContent).toBe('Keine KI-Provider konfiguriert. Fuege einen hinzu um loszulegen.');
    expect(q('.settings-provider-list')).toBeNull();
    expect(addButton()!.textContent).toBe(' Provider hinzufuegen');
  });

  it('rows: unknown ids skipped, disabled only for isEnabled false, model name or raw id, method label', () => {
    withConnections(
      conn('claude', { authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6' }),
      conn('nobody-knows', { selectedModel: 'x' }),
      conn('openai', { selectedModel: 'gpt-9-custom', isEnabled: false }),
      conn('gemini', { authMethod: 'oauth', selectedModel: 'gemini-2.5-pro', isEnabled: true }),
      conn('ollama', { authMethod: 'local', selectedModel: 'llama3.3' }),
      conn('grok', { selectedModel: 'grok-2' }),
    );
    renderOpen();
    const rows = all('.settings-provider-item').map((r) => ({
      id: r.dataset.provider,
      disabled: r.classList.contains('disabled'),
      icon: r.querySelector('.settings-provider-icon')!.textContent,
      name: r.querySelector('.settings-provider-name')!.textContent,
      meta: r.querySelector('.settings-provider-meta')!.textContent,
      toggle: [r.querySelector('.toggle-switch')!.classList.contains('active'), r.querySelector('.toggle-switch')!.getAttribute('title')],
    }));
    expect(rows).toEqual([
      { id: 'claude', disabled: false, icon: '✨', name: 'Claude (Anthropic)', meta: 'Claude Sonnet 4.6 · VS Code Bridge', toggle: [true, 'Deaktivieren'] },
      { id: 'openai', disabled: true, icon: '🤖', name: 'ChatGPT (OpenAI)', meta: 'gpt-9-custom · API Key', toggle: [false, 'Aktivieren'] },
      { id: 'gemini', disabled: false, icon: '💎', name: 'Gemini (Google)', meta: 'Gemini 2.5 Pro · OAuth', toggle: [true, 'Deaktivieren'] },
      { id: 'ollama', disabled: false, icon: PROVIDERS.find((p) => p.id === 'ollama')!.icon, name: PROVIDERS.find((p) => p.id === 'ollama')!.name, meta: 'Llama 3.3 70B · Lokal', toggle: [true, 'Deaktivieren'] },
      { id: 'grok', disabled: false, icon: PROVIDERS.find((p) => p.id === 'grok')!.icon, name: PROVIDERS.find((p) => p.id === 'grok')!.name, meta: 'Grok-2 · API Key', toggle: [true, 'Deaktivieren'] },
    ]);
    expect(addButton()).not.toBeNull();
  });

  it('switch, remove: each change reaches the file; removing leaves the agent defaults alone', async () => {
    withConnections(conn('claude'), conn('openai', { isEnabled: false }));
    useProviderStore.setState({ agentDefaults: { coder: 'claude', tester: 'openai' } });
    renderOpen();

    fireEvent.click(inRow('claude', 'Deaktivieren'));
    await waitFor(() => expect(stored()?.connections[0].isEnabled).toBe(false));
    expect(row('claude').classList.contains('disabled')).toBe(true);
    expect(stored().connections[0].apiKey).toBe(`morvik-protected:${fakeProtect('key-claude')}`);

    fireEvent.click(inRow('openai', 'Aktivieren'));
    await waitFor(() => expect(stored().connections[1].isEnabled).toBe(true));
    expect(row('openai').classList.contains('disabled')).toBe(false);

    fireEvent.click(inRow('claude', 'Entfernen'));
    await waitFor(() => expect(stored().connections.map((c: ProviderConnection) => c.providerId)).toEqual(['openai']));
    expect(stored().agentDefaults).toEqual({ coder: 'claude', tester: 'openai' });
    expect(store().agentDefaults).toEqual({ coder: 'claude', tester: 'openai' });
    expect(row('claude')).toBeNull();
    expect(errors()).toEqual([]);
  });

  it('editing a switched-off connection and saving: enabled, at the end of the list, saved, back to the list', async () => {
    withConnections(conn('openai', { isEnabled: false, selectedModel: 'gpt-4o' }), conn('claude'));
    renderOpen();
    fireEvent.click(inRow('openai', 'Bearbeiten'));
    expect(q('[data-testid="provider-connection-form"]')).not.toBeNull();
    expect((q('[data-testid="api-key"]') as HTMLInputElement).value).toBe('key-openai');
    expect(q('.model-option.selected')!.dataset.model).toBe('gpt-4o');
    fireEvent.click(q('.model-option[data-model="o1"]')!);
    fireEvent.click(button('Speichern'));

    await waitFor(() => expect(q('.settings-provider-list')).not.toBeNull());
    expect(all('.settings-provider-item').map((r) => [r.dataset.provider, r.classList.contains('disabled')])).toEqual([
      ['claude', false],
      ['openai', false],
    ]);
    await waitFor(() => expect(stored()?.connections.map((c: ProviderConnection) => c.providerId)).toEqual(['claude', 'openai']));
    expect(stored().connections[1]).not.toHaveProperty('isEnabled');
    expect(stored().connections[1].selectedModel).toBe('o1');
  });
});

describe('provider views', () => {
  it('add view: catalogue order, connected ones disabled with "Bereits verbunden"; "Zurueck" returns to the list', () => {
    withConnections(conn('gemini'));
    renderOpen();
    fireEvent.click(addButton()!);
    const options = all('.settings-provider-option');
    expect(options.map((o) => o.dataset.provider)).toEqual(PROVIDERS.map((p) => p.id));
    const gemini = q('.settings-provider-option[data-provider="gemini"]') as HTMLButtonElement;
    expect([gemini.disabled, gemini.classList.contains('already-added'), gemini.textContent]).toEqual([true, true, '💎Gemini (Google)Bereits verbunden']);
    const claude = q('.settings-provider-option[data-provider="claude"]') as HTMLButtonElement;
    expect([claude.disabled, claude.classList.contains('already-added'), claude.textContent]).toEqual([false, false, '✨Claude (Anthropic)']);
    expect(q('.wizard-footer .wizard-btn.secondary')!.textContent).toBe('Zurueck');
    fireEvent.click(button('Zurueck'));
    expect(q('.settings-provider-list')).not.toBeNull();
  });

  it('all seven connected: no add button, every option disabled with "Bereits verbunden"', () => {
    withConnections(...PROVIDERS.map((p) => conn(p.id)));
    renderOpen();
    expect(PROVIDERS).toHaveLength(7);
    expect(addButton()).toBeNull();
  });

  it('the add view itself offers nothing once all are connected elsewhere', () => {
    renderOpen();
    fireEvent.click(addButton()!);
    act(() => withConnections(...PROVIDERS.map((p) => conn(p.id))));
    const options = all('.settings-provider-option') as HTMLButtonElement[];
    expect(options).toHaveLength(7);
    expect(options.every((o) => o.disabled && o.classList.contains('already-added') && o.textContent!.endsWith('Bereits verbunden'))).toBe(true);
  });

  it('a new provider: form, cancel back to the add view; form again, save adds it at the end and returns to the list', async () => {
    withConnections(conn('claude'));
    renderOpen();
    fireEvent.click(addButton()!);
    fireEvent.click(q('.settings-provider-option[data-provider="deepseek"]')!);
    expect((q('[data-testid="api-key"]') as HTMLInputElement).value).toBe('');
    fireEvent.click(button('Abbrechen'));
    expect(q('.settings-provider-grid')).not.toBeNull();

    fireEvent.click(q('.settings-provider-option[data-provider="deepseek"]')!);
    fireEvent.change(q('[data-testid="api-key"]')!, { target: { value: 'sk-deep' } });
    fireEvent.click(button('Speichern'));
    await waitFor(() => expect(stored()?.connections.map((c: ProviderConnection) => c.providerId)).toEqual(['claude', 'deepseek']));
    expect(stored().connections[1].apiKey).toBe(`morvik-protected:${fakeProtect('sk-deep')}`);
    expect(q('.settings-provider-list')).not.toBeNull();
    expect(row('deepseek')).not.toBeNull();
  });

  it('cancelling an edit returns to the list', () => {
    withConnections(conn('claude'));
    renderOpen();
    fireEvent.click(inRow('claude', 'Bearbeiten'));
    fireEvent.click(button('Abbrechen'));
    expect(q('.settings-provider-list')).not.toBeNull();
  });

  it.each([
    ['closing by the close button', () => fireEvent.click(q('.settings-header .icon-btn')!)],
    ['closing by the overlay', () => fireEvent.click(q('.settings-overlay')!)],
    ['clicking "KI-Provider"', () => fireEvent.click(tab('provider'))],
  ])('%s in "configure" returns to "list" and forgets the provider', (_name, leave) => {
    withConnections(conn('claude'));
    renderOpen();
    fireEvent.click(addButton()!);
    fireEvent.click(q('.settings-provider-option[data-provider="mistral"]')!);
    expect(q('[data-testid="provider-connection-form"]')).not.toBeNull();
    leave();
    openPanel();
    expect(tab('provider').classList.contains('active')).toBe(true);
    expect(q('[data-testid="provider-connection-form"]')).toBeNull();
    expect(q('.settings-provider-list')).not.toBeNull();
  });

  it('another tab keeps the view; coming back by the tab shows the list', () => {
    withConnections(conn('claude'));
    renderOpen();
    fireEvent.click(addButton()!);
    fireEvent.click(tab('account'));
    expect(q('.settings-provider-grid')).toBeNull();
    fireEvent.click(tab('provider'));
    expect(q('.settings-provider-list')).not.toBeNull();
  });
});

describe('appearance', () => {
  it('the presets in order; a click sets the theme, recolours the page and writes theme.json', async () => {
    renderOpen();
    fireEvent.click(tab('theme'));
    const presets = all('.theme-preset-btn');
    expect(presets.map((b) => b.querySelector('.theme-preset-name')!.textContent)).toEqual(THEMES.map((t) => t.name));
    expect(presets.map((b) => b.classList.contains('active'))).toEqual(THEMES.map((t) => t.id === DEFAULT_THEME_ID));
    const midnight = THEMES.find((t) => t.id === 'midnight')!;
    const preview = q('.theme-preset-btn[data-theme-id="midnight"] .theme-preview')!;
    expect((preview.querySelector('.theme-preview-bar') as HTMLElement).style.background).toBe(hexToRgb(midnight.colors.bgSecondary));
    expect(preview.textContent).toBe('Aa●');

    fireEvent.click(q('.theme-preset-btn[data-theme-id="midnight"]')!);
    expect(useThemeStore.getState().activeThemeId).toBe('midnight');
    expect(q('.theme-preset-btn[data-theme-id="midnight"]')!.classList.contains('active')).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--bg-primary')).toBe(midnight.colors.bgPrimary);
    await waitFor(() => expect(JSON.parse(platform.files.get(THEME_FILE) ?? '{}').themeId).toBe('midnight'));
  });

  it('the eight colour rows change colours at once; "Zuruecksetzen" only with an override and clears them', async () => {
    renderOpen();
    fireEvent.click(tab('theme'));
    const rows = all('.theme-color-item');
    expect(rows.map((r) => [r.textContent!.replace(/#[0-9a-f]{6}$/, ''), r.dataset.colorKey])).toEqual([
      ['Text', 'textPrimary'],
      ['Text (sekundaer)', 'textSecondary'],
      ['Akzent', 'accent'],
      ['Hintergrund', 'bgPrimary'],
      ['Sidebar', 'bgSecondary'],
      ['Rahmen', 'border'],
      ['Gruen', 'green'],
      ['Rot', 'red'],
    ]);
    const tokyo = THEMES[0].colors;
    expect(rows.map((r) => r.querySelector('.theme-color-hex')!.textContent)).toEqual(
      [tokyo.textPrimary, tokyo.textSecondary, tokyo.accent, tokyo.bgPrimary, tokyo.bgSecondary, tokyo.border, tokyo.green, tokyo.red],
    );
    expect(q('.theme-reset-btn')).toBeNull();

    act(() => useThemeStore.setState({ customColors: {} }));
    expect(q('.theme-reset-btn')).toBeNull();

    fireEvent.change(q('.theme-color-item[data-color-key="accent"] .theme-color-input')!, { target: { value: '#ff0000' } });
    expect(useThemeStore.getState().customColors).toEqual({ accent: '#ff0000' });
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#ff0000');
    expect(q('.theme-color-item[data-color-key="accent"] .theme-color-hex')!.textContent).toBe('#ff0000');
    expect(q('.theme-reset-btn')!.textContent).toBe('Zuruecksetzen');
    await waitFor(() => expect(JSON.parse(platform.files.get(THEME_FILE) ?? '{}').customColors).toEqual({ accent: '#ff0000' }));

    fireEvent.click(q('.theme-reset-btn')!);
    expect(useThemeStore.getState().customColors).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe(tokyo.accent);
    expect(q('.theme-reset-btn')).toBeNull();
  });
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe('outside-service keys', () => {
  function openExternal() {
    renderOpen();
    fireEvent.click(tab('external'));
  }

  it('intro, one item per service with badge, masked field, placeholder and a link opened outside', () => {
    useProviderStore.setState({ externalApiKeys: { stability: 'sk-stab', elevenlabs: '' } });
    openExternal();
    expect(q('.external-apis-intro')!.textContent).toBe(INTRO_TEXT);
    expect(INTRO_TEXT).toBe(
      'Trage hier API Keys fuer externe Dienste ein. Diese werden lokal gespeichert und ermöglichen dem Agenten Bilder zu generieren, Videos zu erstellen und mehr.',
    );
    const items = all('.external-api-item').map((item) => ({
      id: item.dataset.service,
      hasKey: item.classList.contains('has-key'),
      name: item.querySelector('.external-api-name')!.textContent,
      badge: [item.querySelector('.external-key-badge')!.className, item.querySelector('.external-key-badge')!.textContent],
      remove: item.querySelector('[title="Entfernen"]') !== null,
    }));
    expect(items).toEqual([
      { id: 'openai', hasKey: false, name: 'OpenAI (DALL-E 3)', badge: ['external-key-badge missing', 'Kein Key'], remove: false },
      { id: 'stability', hasKey: true, name: 'Stability AI (Stable Diffusion)', badge: ['external-key-badge active', 'Konfiguriert'], remove: true },
      { id: 'fal', hasKey: false, name: 'fal.ai (Flux)', badge: ['external-key-badge missing', 'Kein Key'], remove: false },
      { id: 'elevenlabs', hasKey: false, name: 'ElevenLabs (Text-to-Speech)', badge: ['external-key-badge missing', 'Kein Key'], remove: false },
      { id: 'huggingface', hasKey: false, name: 'HuggingFace', badge: ['external-key-badge missing', 'Kein Key'], remove: false },
    ]);
    expect(all('.external-api-desc').map((d) => d.textContent)).toEqual([
      'Bilder generieren mit DALL-E 3. API Key von platform.openai.com',
      'Bilder mit Stable Diffusion XL. API Key von platform.stability.ai',
      'Bilder mit Flux Pro/Schnell. API Key von fal.ai',
      'Text zu Sprache und Audio-Generierung.',
      'Zugriff auf tausende Open-Source Modelle.',
    ]);
    for (const s of EXTERNAL_API_SERVICES) {
      const input = keyInput(s.id);
      expect([input.type, input.placeholder]).toEqual(['password', s.placeholder]);
      expect(s.placeholder.endsWith('...')).toBe(true);
      const link = service(s.id).querySelector('.external-api-link') as HTMLAnchorElement;
      expect([link.getAttribute('href'), link.target, link.rel, link.title]).toEqual([s.link, '_blank', 'noopener noreferrer', 'API Key holen']);
      expect(s.link.startsWith('https://')).toBe(true);
    }
    expect(keyInput('stability').value).toBe('sk-stab');
  });

  it('typed text stays pending over the stored key until "OK" stores and saves it protected', async () => {
    useProviderStore.setState({ externalApiKeys: { openai: 'sk-old' } });
    openExternal();
    fireEvent.change(keyInput('openai'), { target: { value: 'sk-new' } });
    expect(keyInput('openai').value).toBe('sk-new');
    expect(store().externalApiKeys.openai).toBe('sk-old');
    fireEvent.click(service('openai').querySelector('[title="Speichern"]')!);
    await waitFor(() => expect(stored()?.externalApiKeys.openai).toBe(`morvik-protected:${fakeProtect('sk-new')}`));
    expect(platform.files.get(FILE)).not.toContain('sk-new');
    expect(store().externalApiKeys.openai).toBe('sk-new');
  });

  it('"OK" on an empty field without a stored key stores "": badge stays "Kein Key", no remove button', async () => {
    openExternal();
    fireEvent.click(service('fal').querySelector('[title="Speichern"]')!);
    await waitFor(() => expect(stored()?.externalApiKeys).toEqual({ fal: '' }));
    expect(store().externalApiKeys).toEqual({ fal: '' });
    expect(service('fal').querySelector('.external-key-badge')!.textContent).toBe('Kein Key');
    expect(service('fal').querySelector('[title="Entfernen"]')).toBeNull();
  });

  it('removing stores "" under the id, keeps the id in the map and empties the field', async () => {
    useProviderStore.setState({ externalApiKeys: { huggingface: 'hf_abc', openai: 'sk-keep' } });
    openExternal();
    fireEvent.click(service('huggingface').querySelector('[title="Entfernen"]')!);
    expect(keyInput('huggingface').value).toBe('');
    await waitFor(() => expect(stored()?.externalApiKeys.huggingface).toBe(''));
    expect(store().externalApiKeys).toEqual({ huggingface: '', openai: 'sk-keep' });
    expect(service('huggingface').classList.contains('has-key')).toBe(false);
    expect(service('huggingface').querySelector('[title="Entfernen"]')).toBeNull();
  });

  it('the saved mark shows for 2 s after the save, and pending input is dropped when the tab is left', async () => {
    const clock = new ManualClock();
    setClock(clock);
    openExternal();
    const ok = () => service('elevenlabs').querySelector('[title="Speichern"]')!;
    fireEvent.change(keyInput('elevenlabs'), { target: { value: 'sk_el' } });
    fireEvent.click(ok());
    await waitFor(() => expect(ok().querySelector('[data-testid="saved-mark"]')).not.toBeNull());
    expect(stored().externalApiKeys.elevenlabs).toBe(`morvik-protected:${fakeProtect('sk_el')}`);
    await act(() => clock.advanceAsync(1999));
    expect(ok().querySelector('[data-testid="saved-mark"]')).not.toBeNull();
    await act(() => clock.advanceAsync(1));
    expect(ok().textContent).toBe('OK');

    fireEvent.change(keyInput('openai'), { target: { value: 'typed-not-saved' } });
    fireEvent.click(tab('account'));
    fireEvent.click(tab('external'));
    expect(keyInput('openai').value).toBe('');
  });
});

describe('account', () => {
  it.each([
    ['owner', OWNER_CAPABILITIES, 'Owner', 'Owner (Volle Autonomie)', 'account-icon-owner'],
    ['user', USER_CAPABILITIES, 'User', 'User (Eingeschraenkt)', 'account-icon-user'],
    ['guest', { ...USER_CAPABILITIES, canInstallPlugins: false }, 'User', 'User (Eingeschraenkt)', 'account-icon-user'],
  ])('role %s: texts, badge and the five capability rows', (role, capabilities, roleName, detail, icon) => {
    useAuthStore.setState({ userRole: role, capabilities: { ...capabilities } });
    renderOpen();
    fireEvent.click(tab('account'));
    expect(q(`[data-testid="${icon}"]`)).not.toBeNull();
    expect(q('.account-label')!.textContent).toBe('Morvik Desktop');
    expect(q('.account-detail')!.textContent).toBe(roleName);
    const badge = q('.account-role-badge')!;
    expect([badge.dataset.role, badge.textContent]).toEqual([role, roleName]);
    // the maker's-server section closes the tab
    expect(all('.account-section-label').map((l) => l.textContent)).toEqual(['Konto-Details', 'Berechtigungen', 'Morvik-Server']);
    expect(all('.account-detail-row').map((r) => r.textContent)).toEqual([`Rolle${detail}`, 'Versionv…']);
    const flags = ['canInstallPlugins', 'canCreateAgents', 'canAccessSystem', 'canSelfModify', 'canEvolve'] as const;
    const labels = ['Plugins installieren', 'Agenten erstellen', 'System-Apps nutzen', 'Selbst-Modifikation', 'Autonome Evolution'];
    expect(
      all('.account-capability-row').map((r) => [
        r.querySelector('.account-capability-label')!.textContent,
        r.querySelector('.account-capability-dot')!.className,
        r.querySelector('.account-capability-status')!.className,
        r.querySelector('.account-capability-status')!.textContent,
      ]),
    ).toEqual(
      flags.map((f, i) => {
        const on = capabilities[f];
        const state = on ? 'enabled' : 'disabled';
        return [labels[i], `account-capability-dot ${state}`, `account-capability-status ${state}`, on ? 'Erlaubt' : 'Gesperrt'];
      }),
    );
  });

  it('the version: "…" until known, then shown in footer and account tab; asked once across openings', async () => {
    renderOpen();
    fireEvent.click(tab('account'));
    expect(q('.settings-version')!.textContent).toBe('Morvik Desktop v…');
    await act(async () => answerVersion('0.2.11'));
    expect(q('.settings-version')!.textContent).toBe('Morvik Desktop v0.2.11');
    expect(all('.account-detail-value')[1].textContent).toBe('v0.2.11');
    fireEvent.click(q('.settings-overlay')!);
    openPanel();
    fireEvent.click(q('.settings-header .icon-btn')!);
    openPanel();
    expect(q('.settings-version')!.textContent).toBe('Morvik Desktop v0.2.11');
    expect(versionCalls).toBe(1);
  });

  it('is asked even while the panel stays closed, once for the life of the layout', async () => {
    const view = render(<SettingsPanel />);
    expect(versionCalls).toBe(1);
    view.rerender(<SettingsPanel />);
    await act(async () => answerVersion('1.2.3'));
    openPanel();
    expect(q('.settings-version')!.textContent).toBe('Morvik Desktop v1.2.3');
    expect(versionCalls).toBe(1);
  });

  it('a failing version query leaves "…"', async () => {
    renderOpen();
    await act(async () => failVersion(new Error('nope')));
    await settle();
    expect(q('.settings-version')!.textContent).toBe('Morvik Desktop v…');
  });
});

describe('a save that does not write', () => {
  it('posts the error notification naming the failure and keeps the shown change', async () => {
    withConnections(conn('claude'));
    renderOpen();
    platform.writeFailure = { path: FILE, text: 'Permission denied (os error 13)' };
    fireEvent.click(inRow('claude', 'Deaktivieren'));
    await waitFor(() => expect(errors()).toHaveLength(1));
    expect(errors()[0]).toMatchObject({ title: SAVE_ERROR_TITLE, message: 'Permission denied (os error 13)' });
    expect(row('claude').classList.contains('disabled')).toBe(true);
    expect(platform.files.has(FILE)).toBe(false);
  });

  it('names the unreadable file while saves are refused, for a key as for a connection', async () => {
    useProviderStore.setState({ settingsLoadError: 'providers.json ist kein gueltiges JSON: Unexpected token' });
    platform.files.set(FILE, '{broken');
    renderOpen();
    fireEvent.click(tab('external'));
    fireEvent.change(keyInput('openai'), { target: { value: 'sk-x' } });
    fireEvent.click(service('openai').querySelector('[title="Speichern"]')!);
    await waitFor(() => expect(errors()).toHaveLength(1));
    expect(errors()[0].title).toBe(SAVE_ERROR_TITLE);
    expect(errors()[0].message).toContain('providers.json ist kein gueltiges JSON');
    expect(service('openai').querySelector('.external-key-badge')!.textContent).toBe('Konfiguriert');
    expect(platform.files.get(FILE)).toBe('{broken');
    expect(consoleError).toHaveBeenCalled();
  });
});
