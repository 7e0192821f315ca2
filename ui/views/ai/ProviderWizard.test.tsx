// The first-run wizard: the select step with the probe of the local model
// server (the loopback fake), the configure queue, the done step and saving
// into an in-memory home.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../../tests/fakes/anthropic.mjs';
import { startOllamaFake } from '../../../tests/fakes/ollama.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { useNotificationStore } from '../../services/notifications';
import { setTransport } from '../../platform';
import { resetProviderEndpoints, setProviderEndpoints } from '../../ai/endpoints';
import { loadProviderSettings, resetProviderStore, SAVE_ERROR_TITLE, useProviderStore } from '../../ai/providerStore';
import { PROVIDERS, type ProviderConnection } from '../../ai/providers';
import { resetDamagedFileReports } from '../../services/damagedFiles';
import { ProviderWizard } from './ProviderWizard';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from '../../platform/testing/memoryPlatform';

const FILE = '/home/tester/.morvik/providers.json';
let anthropic: FakeServer, ollama: FakeServer;
let platform: MemoryPlatform;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  [anthropic, ollama] = await Promise.all([startAnthropicFake(), startOllamaFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), ollama.stop()]);
});
beforeEach(() => {
  anthropic.reset();
  ollama.reset();
  setProviderEndpoints({ ANTHROPIC_BASE_URL: anthropic.url, OLLAMA_BASE_URL: ollama.url });
  platform = createMemoryPlatform();
  setTransport(platform.transport);
  resetProviderStore();
  useProviderStore.getState().setWizardOpen(true);
  useNotificationStore.setState({ notifications: [] });
  resetDamagedFileReports();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  ollama.releaseHeld();
  resetProviderEndpoints();
  setTransport(null);
  consoleError.mockRestore();
});

const store = () => useProviderStore.getState();
const card = (id: string) => document.querySelector(`.wizard-provider-card[data-provider="${id}"]`) as HTMLElement;
const cardName = (id: string) => card(id).querySelector('.provider-card-name')!.textContent;
const cardDesc = (id: string) => card(id).querySelector('.provider-card-desc')!.textContent;
const selectedIds = () => [...document.querySelectorAll('.wizard-provider-card.selected')].map((e) => e.getAttribute('data-provider'));
const footerButton = () => document.querySelector('.wizard-footer .wizard-btn.primary') as HTMLButtonElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const heading = () => document.querySelector('.wizard-modal h2')?.textContent;
const remaining = () => document.querySelector('.wizard-remaining')?.textContent ?? null;

const connection = (providerId: string): ProviderConnection => ({ providerId, authMethod: 'api_key', apiKey: 'k', selectedModel: 'm', isConnected: true });

async function probeDone(): Promise<void> {
  await waitFor(() => expect(document.querySelector('.provider-badge.searching')).toBeNull());
}

function model(name: string) {
  return { name, model: name, size: 1_000_000, modified_at: '2026-01-01T00:00:00Z', digest: 'd' };
}

describe('select step', () => {
  it('shows the logo, the texts and one card per catalogue entry with its method badges', async () => {
    render(<ProviderWizard />);
    const logo = screen.getByAltText('Morvik') as HTMLImageElement;
    expect(logo.getAttribute('src')).toBe('/morvik.svg');
    expect(heading()).toBe('Willkommen bei Morvik Desktop');
    expect(screen.getByText('Waehle die KI-Provider die du verbinden moechtest.')).toBeTruthy();
    const cards = [...document.querySelectorAll('.wizard-provider-card')];
    expect(cards.map((c) => c.getAttribute('data-provider'))).toEqual(PROVIDERS.map((p) => p.id));
    expect([...card('claude').querySelectorAll('.auth-badge')].map((b) => [b.textContent, b.classList.contains('highlight')])).toEqual([
      ['VS Code / Claude Code', true],
      ['API Key', false],
    ]);
    expect([...card('gemini').querySelectorAll('.auth-badge')].map((b) => b.textContent)).toEqual(['API Key', 'Google Login']);
    expect(card('openai').querySelector('.provider-card-icon')!.textContent).toBe('🤖');
    await probeDone();
  });

  it('the probe shows "Suche..." then "Erkannt", the model line, preselects the local provider and records the status', async () => {
    ollama.script({ hold: true }, 'tags');
    render(<ProviderWizard />);
    await waitFor(() => expect(ollama.requests).toHaveLength(1));
    expect(cardName('ollama')).toBe('Ollama (Lokal) Suche...');
    expect(selectedIds()).toEqual([]);
    expect(footerButton().textContent).toBe('Weiter (0 ausgewaehlt)');
    expect(footerButton().disabled).toBe(true);

    ollama.releaseHeld();
    await probeDone();
    expect(cardName('ollama')).toBe('Ollama (Lokal)Erkannt');
    expect(cardDesc('ollama')).toBe('2 Modelle installiert: Llama 3.3, Qwen 2.5-coder');
    expect(selectedIds()).toEqual(['ollama']);
    expect(footerButton().textContent).toBe('Weiter (1 ausgewaehlt)');
    expect(store().ollamaDetected).toBe(true);
    expect(store().ollamaModels).toEqual(['llama3.3:70b', 'qwen2.5-coder:7b']);
    expect(ollama.requests.map((r) => r.path)).toEqual(['/api/tags', '/api/version']);
  });

  it.each([
    [[model('phi3:mini')], '1 Modell installiert: Phi 3'],
    [[model('a1'), model('b2'), model('c3')], '3 Modelle installiert: A 1, B 2, C 3'],
    [[model('gemma2'), model('mistral:7b'), model('llama3'), model('codellama')], '4 Modelle installiert: Gemma 2, Mistral, Llama 3...'],
    [[], 'Lokale KI - Kostenlos, offline, privat. Ollama muss installiert sein.'],
  ])('models %#: %s', async (models, text) => {
    ollama.script({ models }, 'tags');
    render(<ProviderWizard />);
    await probeDone();
    expect(cardDesc('ollama')).toBe(text);
    expect(cardName('ollama')).toBe('Ollama (Lokal)Erkannt');
  });

  it('no server: no badge, the catalogue text, nothing selected', async () => {
    ollama.script({ status: 500 }, 'tags');
    render(<ProviderWizard />);
    await probeDone();
    expect(cardName('ollama')).toBe('Ollama (Lokal)');
    expect(cardDesc('ollama')).toBe(PROVIDERS.find((p) => p.id === 'ollama')!.description);
    expect(selectedIds()).toEqual([]);
    expect(store().ollamaDetected).toBe(false);
  });

  it('a probe finishing after the user chose cards only adds the local provider', async () => {
    ollama.script({ hold: true }, 'tags');
    render(<ProviderWizard />);
    await waitFor(() => expect(ollama.requests).toHaveLength(1));
    fireEvent.click(card('claude'));
    fireEvent.click(card('gemini'));
    fireEvent.click(card('openai'));
    fireEvent.click(card('openai'));
    expect(selectedIds()).toEqual(['claude', 'gemini']);
    ollama.releaseHeld();
    await probeDone();
    expect(selectedIds()).toEqual(['claude', 'gemini', 'ollama']);
    expect(footerButton().textContent).toBe('Weiter (3 ausgewaehlt)');
  });

  it('connected providers show "Verbunden", have no check box and cannot be chosen; a connected local server is not preselected', async () => {
    store().addConnection(connection('claude'));
    store().addConnection(connection('ollama'));
    render(<ProviderWizard />);
    await probeDone();
    for (const id of ['claude', 'ollama']) {
      expect(card(id).classList.contains('connected')).toBe(true);
      expect(card(id).querySelector('.provider-card-check')).toBeNull();
      fireEvent.click(card(id));
    }
    expect(cardName('claude')).toBe('Claude (Anthropic)Verbunden');
    expect(cardName('ollama')).toBe('Ollama (Lokal)VerbundenErkannt');
    expect(card('openai').querySelector('.provider-card-check')).not.toBeNull();
    expect(selectedIds()).toEqual([]);
  });

  it('with connections and nothing selected, "Weiter" goes straight to the done step', async () => {
    ollama.script({ status: 500 }, 'tags');
    store().addConnection(connection('openai'));
    render(<ProviderWizard />);
    await probeDone();
    expect(footerButton().textContent).toBe('Weiter');
    fireEvent.click(card('mistral'));
    expect(footerButton().textContent).toBe('Weiter (1 ausgewaehlt)');
    fireEvent.click(card('mistral'));
    fireEvent.click(button('Weiter'));
    expect(heading()).toBe('Setup abgeschlossen!');
    expect(screen.getByText('1 KI-Provider verbunden. Du kannst jederzeit weitere hinzufuegen.')).toBeTruthy();
  });

  it('has no close control', async () => {
    render(<ProviderWizard />);
    await probeDone();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Weiter (1 ausgewaehlt)']);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    fireEvent.click(document.querySelector('.wizard-overlay')!);
    expect(screen.getByTestId('provider-wizard')).toBeTruthy();
    expect(store().wizardOpen).toBe(true);
  });
});

describe('configure and done', () => {
  it('claude and ollama: claude first with "+ 1 weiteres", then ollama; both saved; done; start', async () => {
    render(<ProviderWizard />);
    await probeDone();
    fireEvent.click(card('claude'));
    fireEvent.click(button('Weiter (2 ausgewaehlt)'));

    expect(heading()).toBe('Claude (Anthropic)');
    expect(document.querySelector('.provider-icon-large')!.textContent).toBe('✨');
    expect(screen.getByText(PROVIDERS[0].description)).toBeTruthy();
    expect(remaining()).toBe('+ 1 weiteres');
    fireEvent.click(screen.getByRole('tab', { name: 'API Key' }));
    fireEvent.change(screen.getByTestId('api-key'), { target: { value: 'sk-ant-wizard' } });
    fireEvent.click(button('Testen'));
    await waitFor(() => expect(screen.getByTestId('test-result').textContent).toBe('Verbindung erfolgreich!'));
    fireEvent.click(button('Speichern'));

    await waitFor(() => expect(heading()).toBe('Ollama (Lokal)'));
    expect(remaining()).toBeNull();
    expect(button('Ueberspringen')).toBeTruthy();
    fireEvent.click(button('Speichern'));

    await waitFor(() => expect(heading()).toBe('Setup abgeschlossen!'));
    expect(screen.getByText('2 KI-Provider verbunden. Du kannst jederzeit weitere hinzufuegen.')).toBeTruthy();
    expect(store().connections.map((c) => [c.providerId, c.isConnected])).toEqual([
      ['claude', true],
      ['ollama', false],
    ]);
    let file = JSON.parse(platform.files.get(FILE)!);
    expect(file.connections.map((c: ProviderConnection) => c.providerId)).toEqual(['claude', 'ollama']);
    expect(file.connections[0].apiKey).toBe('morvik-protected:' + fakeProtect('sk-ant-wizard'));
    expect(file.wizardCompleted).toBe(false);

    fireEvent.click(button('Morvik Desktop starten'));
    expect(store().wizardCompleted).toBe(true);
    expect(store().wizardOpen).toBe(false);
    await waitFor(() => expect(JSON.parse(platform.files.get(FILE)!).wizardCompleted).toBe(true));
    file = JSON.parse(platform.files.get(FILE)!);
    expect(file.connections).toHaveLength(2);
  });

  it('three selected: the remainder line counts down in catalogue order', async () => {
    ollama.script({ status: 500 }, 'tags');
    render(<ProviderWizard />);
    await probeDone();
    for (const id of ['grok', 'openai', 'deepseek']) fireEvent.click(card(id));
    fireEvent.click(button('Weiter (3 ausgewaehlt)'));
    const seen: Array<[string | undefined, string | null]> = [];
    for (let i = 0; i < 3; i++) {
      seen.push([heading(), remaining()]);
      fireEvent.click(button('Ueberspringen'));
    }
    expect(seen).toEqual([
      ['ChatGPT (OpenAI)', '+ 2 weitere'],
      ['DeepSeek', '+ 1 weiteres'],
      ['Grok (xAI)', null],
    ]);
    expect(heading()).toBe('Setup abgeschlossen!');
  });

  it('skipping everything on a first run ends with the text for no providers', async () => {
    render(<ProviderWizard />);
    await probeDone();
    fireEvent.click(card('gemini'));
    fireEvent.click(button('Weiter (2 ausgewaehlt)'));
    fireEvent.click(button('Ueberspringen'));
    fireEvent.click(button('Ueberspringen'));
    expect(heading()).toBe('Setup abgeschlossen!');
    expect(screen.getByText('Keine Provider verbunden. Du kannst spaeter ueber die Einstellungen Provider hinzufuegen.')).toBeTruthy();
    expect(store().connections).toEqual([]);
    expect(platform.files.has(FILE)).toBe(false);
    fireEvent.click(button('Morvik Desktop starten'));
    await waitFor(() => expect(platform.files.has(FILE)).toBe(true));
    expect(JSON.parse(platform.files.get(FILE)!)).toMatchObject({ connections: [], wizardCompleted: true });
  });

  it('a save that fails shows an error notification, the wizard goes on and an unreadable file is kept', async () => {
    platform.dirs.add('/home/tester/.morvik');
    platform.files.set(FILE, '{"connections": [');
    await loadProviderSettings();
    expect(store().settingsLoadError).not.toBeNull();
    ollama.script({ status: 500 }, 'tags');
    render(<ProviderWizard />);
    await probeDone();
    fireEvent.click(card('openai'));
    fireEvent.click(button('Weiter (1 ausgewaehlt)'));
    fireEvent.change(screen.getByTestId('api-key'), { target: { value: 'sk-x' } });
    fireEvent.click(button('Speichern'));
    await waitFor(() => expect(heading()).toBe('Setup abgeschlossen!'));
    const notes = useNotificationStore.getState().notifications;
    expect(notes.map((n) => [n.type, n.title])).toEqual([
      ['warning', `Beschaedigte Datei: ${FILE}`],
      ['error', SAVE_ERROR_TITLE],
    ]);
    expect(notes[1].message).toMatch(/^providers\.json ist kein gueltiges JSON: .* - die Datei wird nicht ueberschrieben$/);
    await act(async () => fireEvent.click(button('Morvik Desktop starten')));
    await waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(3));
    expect(platform.files.get(FILE)).toBe('{"connections": [');
  });
});
