// The custom tool a test run leaves behind: "test_{project}", a Python
// script that runs the project's main.py with --help, so the assistant can
// check the project again with one call.
import { getClock, isoUtc } from '../../base/clock';
import { pythonStringLiteral } from '../../platform/commandLines';
import { customToolRegistry } from '../customToolRegistry';
import type { TestStep } from './testRunTypes';

/** The tool's parameters: none. */
const NO_PARAMETERS = { type: 'object', properties: {}, required: [] };

/** The project's part of the tool name: its folder name, every character but A-Z, a-z, 0-9 and "_" made "_", lower-cased. */
export function testToolBase(projectPath: string): string {
  const folder = projectPath.slice(projectPath.lastIndexOf('/') + 1);
  return folder.replace(/[^A-Za-z0-9_]/g, '_').toLowerCase() || 'project';
}

/** A value for a comment line: a line break in it would end the comment and make the rest code. */
const commentText = (value: string): string => value.replace(/[\r\n]+/g, ' ');

/** The tool's script; the same for every app type. */
export function testToolScript(projectPath: string, appType: string): string {
  return [
    `# Auto-generiert von TestingService am ${isoUtc(getClock().now())}`,
    `# Projekt: ${commentText(projectPath)}`,
    `# App-Typ: ${commentText(appType)}`,
    'import subprocess',
    'import sys',
    '',
    `PROJECT = ${pythonStringLiteral(projectPath)}`,
    '',
    'result = subprocess.run(',
    '    [sys.executable, "main.py", "--help"],',
    '    cwd=PROJECT,',
    '    capture_output=True,',
    '    text=True,',
    '    timeout=10,',
    ')',
    'print(result.stdout or result.stderr or "OK")',
    '',
  ].join('\n');
}

/**
 * Creates the project's test tool unless one of its name exists; answers the
 * tool's name, or null when nothing was created.
 */
export async function createProjectTestTool(projectPath: string, appType: string, steps: readonly TestStep[]): Promise<string | null> {
  try {
    const base = testToolBase(projectPath);
    const name = `test_${base}`;
    if ((await customToolRegistry.getAll()).some((t) => t.name === name)) return null;
    const passed = steps.filter((s) => s.success).map((s) => s.name);
    await customToolRegistry.createTool(
      name,
      `Testet ${base} (${appType}). Bekannte OK-Schritte: ${passed.length > 0 ? passed.join(', ') : 'keine'}`,
      NO_PARAMETERS,
      `${name}.py`,
      testToolScript(projectPath, appType),
    );
    return name;
  } catch {
    return null;
  }
}
