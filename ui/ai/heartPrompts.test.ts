import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { AGENT_ROLES, buildRolePrompt } from '../agents/agentRoles';
import { BASE_SYSTEM_PROMPT, HeartService, LEGAL_REFERENCE, type HeartPolicyDocument } from './heartService';

const HOME = '/home/tester';
const LEGAL = `${HOME}/.morvik/rechtsgrundlagen.md`;
let shell: MemoryShell;

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  setSettingOverrides({ NEW_PROJECTS_DIR: '/home/tester/projects' });
});
afterEach(() => {
  setTransport(null);
  resetSettingOverrides();
});

const ws = (name: string, type: string, local_paths: string[]): WorkspaceConfig => ({
  name,
  type,
  local_paths,
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
});

const headings = (text: string) => text.split('\n').filter((l) => /^=== .* ===$/.test(l));
const FIXED_BLOCKS = [
  '=== PFLICHT: BUILD-RUN-CHECK-FIX ===',
  '=== QUALITAET: WENIGER BUGS, KEINE SYNTAX-FEHLER ===',
  '=== PROJEKT-FUNKTIONEN SIND VERBINDLICH ===',
  '=== FUNKTIONS-REGISTER: MORVIK_SPEC.md ===',
  '=== SELBST-AUFGABEN + AUTONOM DURCHARBEITEN ===',
  '=== GEPLANTE AUFGABEN / AUTOMATISCHE CHECKS ===',
  '=== RECHTLICHES (nur bei Online-/oeffentlichen Projekten) ===',
];

describe('buildSystemPrompt', () => {
  const cases: Array<{ label: string; workspace: WorkspaceConfig; knowledge?: string; line: string; withKnowledge: boolean }> = [
    { label: 'general, knowledge dropped', workspace: ws('Allgemein', 'local', ['/x']), knowledge: 'WISSEN', line: 'Kein Projekt ausgewaehlt', withKnowledge: false },
    { label: 'GENERAL in capitals', workspace: ws('GENERAL', 'local', []), line: 'Kein Projekt ausgewaehlt', withKnowledge: false },
    { label: 'empty name', workspace: ws('', 'local', []), knowledge: 'WISSEN', line: 'Kein Projekt ausgewaehlt', withKnowledge: false },
    {
      label: 'local with two paths and knowledge',
      workspace: ws('Shop', 'local', ['/p/a', '/p/b']),
      knowledge: 'WISSEN\nzweite Zeile',
      line: 'Bestehende Projekt-Pfade (nur fuer Aenderungen an bestehenden Projekten): /p/a, /p/b',
      withKnowledge: true,
    },
    { label: 'local, empty knowledge', workspace: ws('Shop', 'local', ['/p/a']), knowledge: '', line: 'Bestehende Projekt-Pfade', withKnowledge: false },
    {
      label: 'server workspace',
      workspace: ws('Srv', 'server', []),
      knowledge: 'WISSEN',
      line: 'Kein Projekt-Pfad gesetzt - erstelle neue Projekte unter /home/tester/projects/',
      withKnowledge: true,
    },
  ];
  it.each(cases)('$label', ({ workspace, knowledge, line, withKnowledge }) => {
    const service = new HeartService();
    const text = service.buildSystemPrompt(workspace, knowledge);
    expect(text.startsWith(`${BASE_SYSTEM_PROMPT}\n\n=== AKTUELLER KONTEXT ===\nWorkspace: "${workspace.name}" (${workspace.type})\n`)).toBe(true);
    const ctx = text.slice(BASE_SYSTEM_PROMPT.length).split('\n');
    expect(ctx[4].startsWith(line), ctx[4]).toBe(true);
    const after = withKnowledge ? ['=== PROJEKT-WISSEN (auto-generiert) ===', ...FIXED_BLOCKS] : FIXED_BLOCKS;
    expect(headings(text.slice(BASE_SYSTEM_PROMPT.length))).toEqual(['=== AKTUELLER KONTEXT ===', ...after]);
    if (withKnowledge) expect(text).toContain(`\n\n=== PROJEKT-WISSEN (auto-generiert) ===\n${knowledge}\n\n=== PFLICHT: BUILD-RUN-CHECK-FIX ===\nNach`);
    expect(text).toContain('\n\n=== GEPLANTE AUFGABEN / AUTOMATISCHE CHECKS ===\nEine');
    expect(text.endsWith('\n')).toBe(false);
  });

  it('starts with the held policy text once loaded', () => {
    const service = new HeartService();
    service.herz = 'SERVER-POLICY';
    expect(service.buildSystemPrompt(ws('Shop', 'local', ['/a'])).startsWith('SERVER-POLICY\n\n=== AKTUELLER KONTEXT ===\n')).toBe(true);
  });

  it('names the "~" path before ensureLegalReference and the full one after; the file is written once', async () => {
    const service = new HeartService();
    expect(service.buildSystemPrompt(ws('Shop', 'local', ['/a']))).toContain('"~/.morvik/rechtsgrundlagen.md"');
    expect(await service.ensureLegalReference()).toBe(LEGAL);
    expect(shell.readFile(LEGAL)).toBe(LEGAL_REFERENCE);
    expect(shell.dirMode(`${HOME}/.morvik`)).toBe(0o700);
    expect(service.buildSystemPrompt(ws('Shop', 'local', ['/a']))).toContain(`"${LEGAL}"`);
    expect(service.getLegalRefPath()).toBe(LEGAL);

    shell.writeFile(LEGAL, `${LEGAL_REFERENCE}\n## Eigene Ergaenzung\n`);
    const writes = shell.callsOf('plugin:fs|write_text_file').length;
    expect(await new HeartService().ensureLegalReference()).toBe(LEGAL);
    expect(shell.callsOf('plugin:fs|write_text_file').length).toBe(writes);
    expect(shell.readFile(LEGAL)).toContain('Eigene Ergaenzung');
  });

  it('keeps the "~" path when the home folder is not available', async () => {
    shell.failAlways('plugin:path|resolve_directory', 'kein Home');
    const service = new HeartService();
    expect(await service.ensureLegalReference()).toBe('~/.morvik/rechtsgrundlagen.md');
  });

  it('keeps the base prompt and legal texts free of umlauts, with the project folder three times', () => {
    new HeartService().buildSystemPrompt(ws('Shop', 'local', []));
    for (const text of [BASE_SYSTEM_PROMPT, LEGAL_REFERENCE, new HeartService().buildFromServerData({})]) {
      expect(text.replace(/[→§]/g, '')).toMatch(/^[\x00-\x7f]*$/);
    }
    expect(BASE_SYSTEM_PROMPT.split('/home/tester/projects/<projektname>').length - 1).toBe(3);
    expect(BASE_SYSTEM_PROMPT.endsWith('Tools werden proaktiv erstellt, nicht erst nach einem Fehler.')).toBe(true);
    expect(headings(BASE_SYSTEM_PROMPT)).toEqual([
      '=== MULTI-AGENT BUILD PIPELINE ===',
      '=== ZUGANGSDATEN SPEICHERN ===',
      '=== GRUNDGESETZE (unveraenderlich) ===',
      '=== SECURITY LEVELS fuer Tool-Ausfuehrung ===',
      '=== VERHALTENSREGELN ===',
      '=== PROJEKT-ERSTELLUNG ===',
      '=== QUALITAETSSICHERUNG ===',
      '=== BESTEHENDE PROJEKTE ===',
      '=== FEHLENDE TOOLS & DEPENDENCIES ===',
      '=== PROAKTIVE TOOL-ERSTELLUNG ===',
    ]);
  });
});

describe('buildFromServerData', () => {
  const doc: HeartPolicyDocument = {
    grundgesetze: {
      GG_C: { priority: 3, name: 'Drei', description: 'D3', enforcement: ['c'] },
      GG_A: { priority: 1, name: 'Eins', description: 'D1', enforcement: ['a1', 'a2'] },
      GG_B: { priority: 2, name: 'Zwei', description: 'D2', enforcement: [] },
      GG_A2: { priority: 1, name: 'EinsB', description: 'D1b', enforcement: [] },
    },
    heart_rules: { HR_1: { grundgesetz: 'GG_A', name: 'Regel', description: 'Beschreibung' } },
    security_levels: { green: { name: 'GRUEN', description: 'auto', examples: ['lesen', 'suchen'] } },
  };

  it('renders laws by priority (document order on ties), rules and levels', () => {
    const text = new HeartService().buildFromServerData(doc);
    expect(text).toContain(
      [
        '=== GRUNDGESETZE (unveraenderlich) ===',
        '',
        'GG_A - Eins:',
        'D1',
        '- a1',
        '- a2',
        '',
        'GG_A2 - EinsB:',
        'D1b',
        '',
        'GG_B - Zwei:',
        'D2',
        '',
        'GG_C - Drei:',
        'D3',
        '- c',
        '',
        '=== HEART RULES ===',
        '',
        'HR_1 (GG_A): Regel - Beschreibung',
        '',
        '=== SECURITY LEVELS fuer Tool-Ausfuehrung ===',
        '',
        'GRUEN:',
        'auto',
        'Beispiele: lesen, suchen',
        '',
        '=== VERHALTENSREGELN ===',
      ].join('\n'),
    );
    expect(text).toContain('Schreibe sicheren Code - keine Injection-Luecken, keine Secrets im Code');
    expect(text.endsWith('\n')).toBe(false);
    expect(headings(text).slice(-6)).toEqual([
      '=== VERHALTENSREGELN ===',
      '=== PROJEKT-ERSTELLUNG ===',
      '=== QUALITAETSSICHERUNG ===',
      '=== PROAKTIVE TOOL-ERSTELLUNG ===',
      '=== BESTEHENDE PROJEKTE ===',
      '=== FEHLENDE TOOLS & DEPENDENCIES ===',
    ]);
  });

  it('keeps the law heading without laws and leaves out absent sections', () => {
    const text = new HeartService().buildFromServerData({});
    expect(text).toContain('=== GRUNDGESETZE (unveraenderlich) ===\n\n=== VERHALTENSREGELN ===');
    expect(text).not.toContain('=== HEART RULES ===');
    expect(text).not.toContain('=== SECURITY LEVELS');
  });

  it.each([
    ['a law without enforcement', { grundgesetze: { G: { priority: 1, name: 'n', description: 'd' } } }],
    ['a level without examples', { security_levels: { red: { name: 'ROT', description: 'd' } } }],
    ['a rule that is no object', { heart_rules: { R: 'text' } }],
    ['laws that are no object', { grundgesetze: ['x'] }],
  ])('rejects %s', (_label, document) => {
    expect(() => new HeartService().buildFromServerData(document as HeartPolicyDocument)).toThrow();
  });
});

describe('agent roles', () => {
  it('builds the reviewer prompt with its heading between base prompt and template', () => {
    expect(buildRolePrompt('reviewer', 'BASIS', 'KONTEXT')).toBe(
      `BASIS\n\n=== AGENT-ROLLE: CODE-REVIEWER ===\n\n${AGENT_ROLES.reviewer.systemPromptTemplate}\n\n=== AKTUELLER PIPELINE-KONTEXT ===\n\nKONTEXT`,
    );
    expect(() => buildRolePrompt('hacker', 'B', 'K')).toThrow();
  });

  it('defines eight roles with single-code-point icons and templates that open with the role', () => {
    const roles = Object.values(AGENT_ROLES);
    expect(roles.map((r) => r.role)).toEqual(['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher', 'quality_checker', 'devops']);
    for (const r of roles) {
      expect([...r.icon], r.role).toHaveLength(1);
      expect(r.systemPromptTemplate.split('\n')[0]).toBe(`Du bist der ${r.name.toUpperCase()}-Agent in einem Multi-Agent Entwicklungssystem.`);
    }
    expect(roles.map((r) => r.maxIterations)).toEqual([15, 25, 10, 20, 20, 10, 15, 20]);
  });
});
