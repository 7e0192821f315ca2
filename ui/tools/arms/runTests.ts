// run_tests: picks the project's test command, runs it and counts passes and
// failures in its output.
import { invoke } from '../../platform';
import { testLines } from '../../platform/commandLines';
import { truncateToolOutput } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { runLine, slashed } from './localLines';

export const TEST_TIMEOUT_MS = 120_000;

interface PackageJson {
  dependencies?: Record<string, unknown>;
  devDependencies?: Record<string, unknown>;
  scripts?: Record<string, unknown>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** package.json of the root: a missing file counts as empty; one that is not JSON fails. */
async function readPackageJson(root: string): Promise<PackageJson> {
  let text: string;
  try {
    text = await invoke('read_file_content', { path: `${root}/package.json` });
  } catch {
    return {};
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    throw new Error(`package.json ist kein gueltiges JSON: ${err instanceof Error ? err.message : String(err)}`);
  }
  return isObject(parsed) ? (parsed as PackageJson) : {};
}

const has = (record: unknown, key: string): boolean => isObject(record) && Object.prototype.hasOwnProperty.call(record, key);

/** The test command for a framework and a filter (empty: none). */
export async function chooseTestCommand(root: string, framework: string, f: string): Promise<string> {
  if (framework === 'auto' || framework === 'jest') {
    const pkg = await readPackageJson(root);
    if (has(pkg.devDependencies, 'vitest') || has(pkg.dependencies, 'vitest')) return testLines.vitest(f);
    if (isObject(pkg.scripts) && pkg.scripts.test) return f ? testLines.npmPattern(f) : testLines.npmPassWithNoTests();
  }
  if (framework === 'pytest' || framework === 'auto') return testLines.pytest(f);
  if (framework === 'cargo') return testLines.cargo(f);
  if (framework === 'go') return testLines.go(f);
  return f ? testLines.npmPattern(f) : testLines.npm();
}

function count(text: string, word: 'passed' | 'failed', fallback: string): string {
  const direct = new RegExp(`(\\d+)\\s+${word}`, 'i').exec(text);
  if (direct) return direct[1];
  const summary = new RegExp(`Tests:.*?(\\d+)\\s*${word}`, 'is').exec(text);
  return summary ? summary[1] : fallback;
}

/** Passed ("?" when the output names none) and failed ("0" when none). */
export function testCounts(text: string): { passed: string; failed: string } {
  return { passed: count(text, 'passed', '?'), failed: count(text, 'failed', '0') };
}

export const runTests: ToolArm = async (input) => {
  const root = slashed(inputText(input, 'path'));
  if (!root) throw new Error('path is required');
  const framework = inputText(input, 'framework') || 'auto';
  const command = await chooseTestCommand(root, framework, inputText(input, 'filter'));
  const out = await runLine(command, root, TEST_TIMEOUT_MS);
  const combined = `${out.stdout}\n${out.stderr}`.trim();
  const { passed, failed } = testCounts(combined);
  const verdict = out.exit_code === 0 ? 'PASSED' : 'FAILED';
  return `Tests: ${verdict} | ${passed} bestanden, ${failed} fehlgeschlagen\nBefehl: ${command}\n\n${truncateToolOutput(combined)}`;
};
