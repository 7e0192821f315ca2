// The verdict of a test run and its Markdown report for the assistant.
import type { TestStep } from './testRunTypes';

/** The share of passed steps a run needs. */
export const PASS_SHARE = 0.6;
const REPORT_OUTPUT_CHARS = 150;

export const passedCount = (steps: readonly TestStep[]): number => steps.filter((s) => s.success).length;

/** Passed when at least 60 % of the steps passed; a run without steps passes. */
export function runPassed(steps: readonly TestStep[]): boolean {
  return passedCount(steps) >= PASS_SHARE * steps.length;
}

/** One line per step, "✓" or "✗", its name and its output: the summary the capability record keeps. */
export function stepSummary(steps: readonly TestStep[]): string {
  return steps.map((s) => `${s.success ? '✓' : '✗'} ${s.name}: ${s.output}`).join('\n');
}

/** The report of a run; `tool` names the test tool the run created. */
export function buildHubReport(
  task: string,
  appType: string,
  steps: readonly TestStep[],
  screenshots: readonly string[],
  durationMs: number,
  tool: string | null,
): string {
  const lines = [
    `## Test-Ergebnis: ${runPassed(steps) ? '✅ Bestanden' : '❌ Fehlgeschlagen'}`,
    `**Aufgabe:** ${task}`,
    `**App-Typ:** ${appType} | **Dauer:** ${(durationMs / 1000).toFixed(1)}s | **Schritte:** ${passedCount(steps)}/${steps.length} OK`,
    '',
    '### Schritte',
  ];
  for (const s of steps) {
    lines.push(`${s.success ? '✅' : '❌'} **${s.name}** (${s.duration_ms}ms)`);
    lines.push(`   ${s.output.slice(0, REPORT_OUTPUT_CHARS).replace(/\r\n|\r|\n/g, ' ')}`);
  }
  if (screenshots.length > 0) {
    lines.push('', '### Screenshots');
    for (const path of screenshots) lines.push(`📸 \`${path}\``);
    lines.push('_Screenshots können via `read_file()` mit Claude Vision analysiert werden_');
  }
  if (tool) {
    lines.push('', '### 🛠 Custom Tool erstellt', `Tool \`${tool}\` wurde gespeichert und kann wiederverwendet werden.`);
  }
  return lines.join('\n');
}
