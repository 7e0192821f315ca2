// Saving a passing build's test files into the real test registry (in-memory
// shell): which files count, their framework and category, repeats, failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { debugLog } from '../../services/logger';
import { TestRegistry } from '../../tools/apptesting/testRegistry';
import type { PipelineContext } from './pipelineContext';
import { saveTestsToRegistry } from './pipelineTestSaving';

const INDEX = '/home/tester/.morvik/test-registry/index.json';
const TASK = `Rechner ${'x'.repeat(120)}`;

let shell: MemoryShell;
let registry: TestRegistry;

function context(createdFiles: string[], architectPlan: unknown = { tech_stack: ['node', 7, 'jest'] }): PipelineContext {
  return {
    task: TASK,
    workspace: {} as WorkspaceConfig,
    activeProject: { id: 'b', name: 'Build', location: { type: 'local', path: '/b' }, knowledge_generated: false },
    projectKnowledge: '',
    architectPlan,
    createdFiles,
    modifiedFiles: [],
    reviewIssues: [],
    testResults: null,
    errorLog: [],
    researchNotes: [],
    retryCount: 0,
  };
}

const index = (): Array<Record<string, unknown>> => JSON.parse(shell.readFile(INDEX) ?? '[]');

beforeEach(() => {
  setClock(new ManualClock());
  shell = new MemoryShell();
  setTransport(shell.transport);
  registry = new TestRegistry();
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

describe('saveTestsToRegistry', () => {
  it.each([
    ['a test file written twice gives two entries', ['/b/src/sum.test.ts', '/b/src/sum.ts', '/b/src/sum.test.ts'], [
      ['Auto: sum.test.ts', 'jest', 'unit', '/b/src/sum.test.ts'],
      ['Auto: sum.test.ts', 'jest', 'unit', '/b/src/sum.test.ts'],
    ]],
    ['framework and category from the path', ['/b/e2e/Browser/login.spec.tsx', 'C:\\b\\integration\\api.TEST.js', '/b/t/calc.test.py'], [
      ['Auto: login.spec.tsx', 'playwright', 'browser', '/b/e2e/Browser/login.spec.tsx'],
      ['Auto: api.TEST.js', 'jest', 'integration', 'C:\\b\\integration\\api.TEST.js'],
      ['Auto: calc.test.py', 'jest', 'unit', '/b/t/calc.test.py'],
    ]],
    ['no test files, no entries', ['/b/src/test.ts', '/b/src/a.testing.ts', '/b/sum.test.rb', '/b/README.md'], []],
  ])('%s', async (_name, files, expected) => {
    const info = vi.spyOn(debugLog, 'info');
    await saveTestsToRegistry(context(files), registry);
    const saved = index();
    const script = (source: string) => `// Test aus Build-Pipeline generiert\n// Quelle: ${source}\n// Task: ${TASK.slice(0, 100)}`;
    expect(saved.map((e) => [e.name, e.framework, e.category, e.script])).toEqual(expected.map(([name, fw, cat, source]) => [name, fw, cat, script(source)]));
    for (const e of saved) expect(e).toMatchObject({ tech_stack: ['node', 'jest'], test_type: 'template', tags: ['auto-generated', 'pipeline'] });
    expect(new Set(saved.map((e) => e.id)).size).toBe(saved.length);
    const counted = info.mock.calls.filter(([category, text]) => category === 'orchestrator' && /Tests in Registry gespeichert$/.test(text));
    expect(counted.map(([, text]) => text)).toEqual(expected.length > 0 ? [`${expected.length} Tests in Registry gespeichert`] : []);
  });

  it('without a plan the entries have no stack', async () => {
    await saveTestsToRegistry(context(['/b/a.test.js'], null), registry);
    expect(index()[0].tech_stack).toEqual([]);
  });

  it('a failing save stops the saving with a warning and never rejects', async () => {
    shell.fail('write_file_content', 'Datentraeger voll', { path: INDEX });
    const warn = vi.spyOn(debugLog, 'warn');
    await saveTestsToRegistry(context(['/b/a.test.js', '/b/b.test.js']), registry);
    expect(warn).toHaveBeenCalledWith('orchestrator', 'Registry-Speicherung fehlgeschlagen: Datentraeger voll');
    expect(shell.readFile(INDEX)).toBeUndefined();
  });
});
