// The start dialog over the real provider store: first assignment, the quick
// buttons, the retry limit and the ways to cancel.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import type { ProviderConnection } from '../../ai/providers';
import { OrchestratorConfigDialog } from './OrchestratorConfigDialog';
import { initialAssignment } from './roleAssignment';

const ROLES = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher', 'quality_checker'];

const conn = (providerId: string, fields: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: `key-${providerId}`,
  selectedModel: 'm',
  isConnected: true,
  ...fields,
});

function show(connections: ProviderConnection[], agentDefaults: Record<string, string> = {}) {
  useProviderStore.setState({ connections, agentDefaults });
  const onStart = vi.fn();
  const onCancel = vi.fn();
  render(<OrchestratorConfigDialog onStart={onStart} onCancel={onCancel} />);
  return { onStart, onCancel };
}

const selects = () => [...document.querySelectorAll<HTMLSelectElement>('.orch-agent-select')];
const shown = () => Object.fromEntries(selects().map((s, i) => [ROLES[i], s.value]));
const startButton = () => screen.getByText('Pipeline starten').closest('button')!;

beforeEach(() => resetProviderStore());
afterEach(() => {
  cleanup();
  resetProviderStore();
});

describe('first assignment', () => {
  const every = (id: string) => Object.fromEntries(ROLES.map((r) => [r, id]));
  it.each<{ name: string; connections: ProviderConnection[]; defaults: Record<string, string>; expected: Record<string, string> }>([
    {
      name: 'an available default wins over the benchmark; the quality checker gets the first available',
      connections: [conn('openai'), conn('claude')],
      defaults: { coder: 'openai' },
      expected: { ...every('claude'), coder: 'openai', quality_checker: 'openai' },
    },
    {
      name: 'a default that is not available is ignored',
      connections: [conn('claude'), conn('gemini', { apiKey: '' })],
      defaults: { researcher: 'gemini', coder: 'deepseek' },
      expected: every('claude'),
    },
    {
      name: 'the editor bridge counts as available without a key',
      connections: [conn('deepseek'), conn('claude', { authMethod: 'vscode_bridge', apiKey: undefined })],
      defaults: {},
      expected: { ...every('claude'), quality_checker: 'deepseek' },
    },
    {
      name: 'providers without benchmark values: the first available one',
      connections: [conn('localai'), conn('other')],
      defaults: {},
      expected: every('localai'),
    },
  ])('$name', ({ connections, defaults, expected }) => {
    show(connections, defaults);
    expect(shown()).toEqual(expected);
  });

  it('without any usable provider: no options, start disabled, every role on "claude"', () => {
    const connections = [conn('openai', { apiKey: '' }), conn('claude', { apiKey: undefined })];
    const { onStart } = show(connections);
    expect(selects()).toHaveLength(7);
    expect(document.querySelectorAll('.orch-agent-select option')).toHaveLength(0);
    expect(startButton().disabled).toBe(true);
    fireEvent.click(startButton());
    expect(onStart).not.toHaveBeenCalled();
    expect(screen.queryByText('Alle:')!.parentElement!.querySelectorAll('.orch-quick-btn')).toHaveLength(1);
    expect(initialAssignment([], connections, {})).toEqual(Object.fromEntries(ROLES.map((r) => [r, 'claude'])));
  });
});

describe('rows', () => {
  it('label options with the catalogue name and score, and draw the chosen score', () => {
    show([conn('claude', { authMethod: 'vscode_bridge', apiKey: undefined }), conn('openai'), conn('localai')]);
    const rows = [...document.querySelectorAll('.orch-agent-row')];
    expect(rows.map((r) => r.querySelector('.orch-agent-name')!.textContent)).toEqual([
      'Architekt',
      'Programmierer',
      'Code-Reviewer',
      'Tester',
      'Debugger',
      'Web-Researcher',
      'Quality-Checker',
    ]);
    const options = [...rows[0].querySelectorAll('option')].map((o) => o.textContent);
    // Claude through the editor bridge: 97 plus 5, at most 100.
    expect(options).toEqual(['Claude (Anthropic) (100)', 'ChatGPT (OpenAI) (88)', 'localai (0)']);
    expect((rows[0].querySelector('.orch-agent-score-bar') as HTMLElement).style.width).toBe('100%');
    expect(rows[0].querySelector('.orch-agent-score-label')!.textContent).toBe('100/100');
    // The quality checker has no benchmark value: the bridge's 5 points, and 0 for the others.
    expect(rows[6].querySelector('.orch-agent-score-label')!.textContent).toBe('5/100');
    expect([...rows[6].querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Claude (Anthropic) (5)', 'ChatGPT (OpenAI) (0)', 'localai (0)']);
    act(() => {
      fireEvent.change(selects()[1], { target: { value: 'openai' } });
    });
    expect(rows[1].querySelector('.orch-agent-score-label')!.textContent).toBe('90/100');
    expect((rows[1].querySelector('.orch-agent-score-bar') as HTMLElement).style.width).toBe('90%');
  });
});

describe('quick buttons and start', () => {
  it('"Auto (Benchmark)" drops the defaults and leaves no role without a provider', () => {
    const { onStart } = show([conn('gemini'), conn('claude')], { architect: 'gemini', quality_checker: 'claude' });
    expect(shown().architect).toBe('gemini');
    const auto = screen.getByText('Auto (Benchmark)');
    expect(auto.getAttribute('title')).toBe('Benchmark-basierte Auto-Zuordnung');
    fireEvent.click(auto);
    fireEvent.click(startButton());
    expect(onStart).toHaveBeenCalledWith(
      { architect: 'claude', coder: 'claude', reviewer: 'claude', tester: 'claude', debugger: 'claude', researcher: 'gemini', quality_checker: 'gemini' },
      5,
    );
  });

  it('"Alle:" puts all seven roles on one provider; the retry limit is one of its choices', () => {
    const { onStart } = show([conn('claude'), conn('deepseek')]);
    const quick = [...document.querySelectorAll('.orch-selector-quick > *')].map((e) => e.textContent);
    expect(quick).toEqual(['Auto (Benchmark)', '|', 'Alle:', 'Claude', 'DeepSeek']);
    fireEvent.click(screen.getByText('DeepSeek'));
    const retry = document.querySelector<HTMLSelectElement>('.orch-retry-select')!;
    expect([...retry.options].map((o) => o.value)).toEqual(['1', '2', '3', '5', '8', '10']);
    expect(retry.value).toBe('5');
    expect(retry.closest('label')!.textContent).toMatch(/^Max Error-Loop Retries:/);
    fireEvent.change(retry, { target: { value: '8' } });
    fireEvent.click(startButton());
    expect(onStart).toHaveBeenCalledWith(Object.fromEntries(ROLES.map((r) => [r, 'deepseek'])), 8);
  });
});

describe('cancel', () => {
  it.each([
    ['the backdrop', () => document.querySelector('.orch-selector-overlay')!, 1],
    ['the close button', () => screen.getByLabelText('Schliessen'), 1],
    ['"Abbrechen"', () => screen.getByText('Abbrechen'), 1],
    ['a click inside the panel', () => document.querySelector('.orch-selector-panel')!, 0],
    ['a click on a row', () => document.querySelector('.orch-agent-row')!, 0],
  ])('%s', (_what, target, times) => {
    const { onCancel, onStart } = show([conn('claude')]);
    expect(screen.getByText('Multi-Agent Konfiguration')).toBeTruthy();
    fireEvent.click(target());
    expect(onCancel).toHaveBeenCalledTimes(times);
    expect(onStart).not.toHaveBeenCalled();
  });
});
