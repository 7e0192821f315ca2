// Keeping the test files of a passing build in the test registry, so that
// later builds with a similar stack are pointed to them.
import { debugLog } from '../../services/logger';
import type { TestRegistry } from '../../tools/apptesting/testRegistry';
import type { PipelineContext } from './pipelineContext';

const LOG_CATEGORY = 'orchestrator';
const TEST_FILE = /\.(test|spec)\.(ts|tsx|js|jsx|py)$/i;

/** The plan's `tech_stack` (its strings), or none. */
export function planTechStack(plan: unknown): string[] {
  if (plan === null || typeof plan !== 'object' || Array.isArray(plan)) return [];
  const stack = (plan as Record<string, unknown>).tech_stack;
  return Array.isArray(stack) ? stack.filter((t): t is string => typeof t === 'string') : [];
}

/** The created files that are test files, repeats included. */
export function testFilesOf(createdFiles: readonly string[]): string[] {
  return createdFiles.filter((file) => TEST_FILE.test(file));
}

function categoryOf(file: string): string {
  const lower = file.toLowerCase();
  if (lower.includes('browser')) return 'browser';
  if (lower.includes('integration')) return 'integration';
  return 'unit';
}

/**
 * Saves one registry entry per created test file, one after another. A
 * failure stops the saving and is logged as a warning; it never reaches the
 * caller.
 */
export async function saveTestsToRegistry(context: PipelineContext, registry: TestRegistry): Promise<void> {
  const files = testFilesOf(context.createdFiles);
  if (files.length === 0) return;
  const techStack = planTechStack(context.architectPlan);
  try {
    for (const file of files) {
      const fileName = file.split(/[\\/]/).pop() ?? file;
      const script = ['// Test aus Build-Pipeline generiert', `// Quelle: ${file}`, `// Task: ${context.task.slice(0, 100)}`].join('\n');
      const entry = registry.createTestFromOutput(`Auto: ${fileName}`, script, {
        category: categoryOf(file),
        techStack,
        framework: file.includes('.spec.') ? 'playwright' : 'jest',
        testType: 'template',
        tags: ['auto-generated', 'pipeline'],
      });
      await registry.saveTest(entry);
    }
    debugLog.info(LOG_CATEGORY, `${files.length} Tests in Registry gespeichert`);
  } catch (err) {
    debugLog.warn(LOG_CATEGORY, `Registry-Speicherung fehlgeschlagen: ${err instanceof Error ? err.message : String(err)}`);
  }
}
