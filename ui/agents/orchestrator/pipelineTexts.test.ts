// What the steps read: the context text with every block, the tester's
// instruction with its hints, and when the web hint applies.
import { describe, expect, it } from 'vitest';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import type { TestRegistryEntry } from '../../tools/apptesting/testRegistry';
import { buildPipelineContextString, type PipelineContext } from './pipelineContext';
import { registryHint, testerMessage, WEB_HINT } from './pipelineMessages';

const workspace: WorkspaceConfig = {
  name: 'W',
  type: 'local',
  local_paths: [],
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
};

function context(over: Partial<PipelineContext> = {}): PipelineContext {
  return {
    task: 'Rechner',
    workspace,
    activeProject: { id: 'b1', name: 'Build: Rechner', location: { type: 'local', path: '/h/morvik-builds/b' }, knowledge_generated: false },
    projectKnowledge: '',
    createdFiles: [],
    modifiedFiles: [],
    reviewIssues: [],
    testResults: null,
    errorLog: [],
    researchNotes: [],
    retryCount: 0,
    ...over,
  };
}

const entry = (name: string, framework: string, category: string, success_rate: number) =>
  ({ name, framework, category, success_rate }) as TestRegistryEntry;

describe('the context text', () => {
  it('has only the task and the build folder at the start', () => {
    expect(buildPipelineContextString(context())).toBe('Aufgabe: Rechner\nBuild-Verzeichnis: /h/morvik-builds/b');
  });

  it('with every block', () => {
    const text = buildPipelineContextString(
      context({
        architectPlan: { tech_stack: ['node'] },
        createdFiles: ['a.js', 'a.test.js', 'a.js'],
        modifiedFiles: ['b.js'],
        reviewIssues: [{ severity: 'info', file: 'a.js' }],
        testResults: { passed: 1, total_tests: 2, all_passed: false, failures: [{ test_name: 't', error: 'e' }] },
        errorLog: ['e1', 'e2', 'e3', 'e4', 'e5', 'e6'],
        researchNotes: ['n1', 'n2'],
        retryCount: 2,
      }),
    );
    expect(text).toBe(
      [
        'Aufgabe: Rechner',
        'Build-Verzeichnis: /h/morvik-builds/b',
        '',
        'Architektur-Plan:',
        '{',
        '  "tech_stack": [',
        '    "node"',
        '  ]',
        '}',
        '',
        'Erstellte Dateien: a.js, a.test.js, a.js',
        '',
        'Geaenderte Dateien: b.js',
        '',
        'Review-Issues:',
        '[{"severity":"info","file":"a.js"}]',
        '',
        'Test-Ergebnisse: 1/2 bestanden',
        'Fehlgeschlagene Tests:',
        '[{"test_name":"t","error":"e"}]',
        '',
        'Fehler-Log (letzte 5):',
        'e2\n---\ne3\n---\ne4\n---\ne5\n---\ne6',
        '',
        'Recherche-Ergebnisse:',
        'n1\n---\nn2',
        '',
        'Debug-Versuch: 2',
      ].join('\n'),
    );
  });

  it('counts fewer than five errors as they are; a result without failures has no failure block', () => {
    const text = buildPipelineContextString(context({ testResults: { passed: 4, total_tests: 4, all_passed: true }, errorLog: ['nur einer'] }));
    expect(text).toBe('Aufgabe: Rechner\nBuild-Verzeichnis: /h/morvik-builds/b\n\nTest-Ergebnisse: 4/4 bestanden\n\nFehler-Log (letzte 1):\nnur einer');
  });
});

describe("the tester's instruction", () => {
  it('with web hint, the first three registry tests and the last three errors', () => {
    const hint = registryHint([
      entry('Login', 'playwright', 'browser', 90),
      entry('API', 'jest', 'integration', 75.5),
      entry('Summe', 'jest', 'unit', 100),
      entry('Vierter', 'jest', 'unit', 10),
    ]);
    const message = testerMessage(context({ createdFiles: ['src/App.tsx'], modifiedFiles: ['src/a.ts'], errorLog: ['f1', 'f2', 'f3', 'f4'] }), hint);
    expect(message).toBe(
      [
        'Schreibe und fuehre Tests aus fuer:',
        '',
        'Rechner',
        '',
        'Dateien: src/App.tsx, src/a.ts',
        '',
        WEB_HINT,
        '',
        'Vorhandene wiederverwendbare Tests in der Registry:',
        '- "Login" (playwright, browser, Erfolg: 90%)',
        '- "API" (jest, integration, Erfolg: 75.5%)',
        '- "Summe" (jest, unit, Erfolg: 100%)',
        'Du kannst diese als Vorlage nutzen oder eigene schreiben.',
        '',
        'Vorherige Fehler:',
        'f2',
        'f3',
        'f4',
      ].join('\n'),
    );
  });

  it('without files, hints or errors', () => {
    expect(testerMessage(context(), registryHint([]))).toBe('Schreibe und fuehre Tests aus fuer:\n\nRechner\n\nDateien: Siehe Projektverzeichnis');
  });

  it.each([
    ['a .tsx file', { createdFiles: ['src/Main.TSX'] }, true],
    ['a .vue file among the modified ones', { modifiedFiles: ['src/a.ts', 'src/View.vue'] }, true],
    ['"ui" inside the word "build"', { task: 'Rechner bauen und build pruefen' }, true],
    ['"Dashboard" in the task', { task: 'Ein Dashboard fuer Zahlen' }, true],
    ['no web file and no web word', { task: 'Rechner', createdFiles: ['src/rechner.ts', 'README.md'] }, false],
  ])('web hint for %s', (_name, over, expected) => {
    expect(testerMessage(context(over), '').includes(WEB_HINT)).toBe(expected);
  });
});
