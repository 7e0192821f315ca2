// The one door through which an assistant's tool call acts on the machine:
// policy gate, write guards, remote routing, the tool's arm or a custom tool,
// the syntax check after local writes, screenshots on failure, side effects
// after success, and one audit record per call.
import { maskInputMember } from '../base/redact';
import { heartService } from '../ai/heartService';
import type { ToolCall, ToolResult } from '../ai/wire';
import { auditLog } from '../services/audit';
import { debugLog } from '../services/logger';
import { useActivityStore, type Diagnostic } from '../services/chat/activityStore';
import { liveDiagnostics } from '../services/panels/liveDiagnostics';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { ProjectConfig } from '../base/workspaceTypes';
import { AGENT_TOOL_NAMES } from './agentTools';
import type { ArmContext, ToolArm } from './arms/armTypes';
import { commandReport } from './commandReport';
import { customToolRegistry } from './customToolRegistry';
import { takeErrorScreenshots } from './errorScreenshots';
import { findProgramFile, programFileRefusalText, ProgramFileRefusal } from './programFiles';
import {
  isSensitiveFile,
  lastSegment,
  PROTECTED_RULE_PATTERNS,
  SECRET_PATTERNS,
} from './toolGuards';
import { applyToolSideEffects, MAX_DIAGNOSTICS } from './toolSideEffects';

export { getToolInputPreview } from './toolPreview';
export { triggerAutoKnowledge } from './autoKnowledge';

export const UNKNOWN_LEVEL = 'UNBEKANNT';
export const MASK = '***';
export const MAX_CHECK_LINES = 15;

/**
 * The arms built so far, by tool name: a piece of its own, loaded with the
 * first tool call (no start of the program needs them).
 */
let builtInArms: Promise<Record<string, ToolArm>> | null = null;

function loadArms(): Promise<Record<string, ToolArm>> {
  builtInArms ??= import('./armTable').then((m) => m.BUILT_IN_ARMS);
  return builtInArms;
}


const WRITE_TOOLS = new Set(['write_file', 'edit_file']);

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return String(err);
}

/** The input as the audit receives it: passwords (also a connection's) and a secret's value masked. */
export function auditInput(toolName: string, input: Record<string, unknown>): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...(input ?? {}) };
  for (const key of ['password', 'pfx_password']) if (key in copy) copy[key] = MASK;
  if (toolName === 'env_secret' && 'value' in copy) copy.value = MASK;
  for (const [key, value] of Object.entries(copy)) copy[key] = maskInputMember(toolName, key, value, MASK);
  return copy;
}

/**
 * What the log's "Tool Ende" line may show of a tool's output: nothing of
 * env_secret, whose output may hold a secret; the first 150 characters of
 * any other.
 */
export function toolOutputPreview(toolName: string, output: string): string {
  return toolName === 'env_secret' ? '' : output.slice(0, 150);
}

function statusOf(result: ToolResult): 'ok' | 'blocked' | 'error' {
  if (!result.isError) return 'ok';
  return result.output.startsWith('BLOCKIERT') ? 'blocked' : 'error';
}

function remoteServerOf(project: ProjectConfig | null): string | null {
  const loc = project?.location;
  if (loc && loc.type === 'remote' && loc.server_id) return loc.server_id;
  return null;
}

function customToolFolder(project: ProjectConfig | null): string | null {
  let folder: string | undefined;
  if (project?.location.type === 'local') folder = project.location.path;
  else folder = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0];
  return folder ? folder.replace(/\\/g, '/') : null;
}

function blocked(call: ToolCall, rule: string, reason: string, output: string): ToolResult {
  debugLog.securityBlock(rule, call.name, reason);
  return { toolCallId: call.id, output, isError: true };
}

function programFileBlocked(call: ToolCall, path: string): ToolResult {
  return blocked(call, 'GG_004', `Schreibzugriff auf Programmdatei: ${path}`, programFileRefusalText(path));
}

/**
 * The guards of writes; a refusal, or null when the write may run. A local
 * write to one of the program's own files is refused like a change of the
 * policy's rules.
 */
async function guardWrite(call: ToolCall, remote: boolean): Promise<ToolResult | null> {
  if (!WRITE_TOOLS.has(call.name)) return null;
  const input = call.input ?? {};
  const content = text(input.content) || text(input.new_string);
  if (PROTECTED_RULE_PATTERNS.some((p) => p.test(content))) {
    return blocked(
      call,
      'GG_004',
      'Heart-System Manipulation erkannt',
      'BLOCKIERT (GG_004): Heart-System Manipulation erkannt. Grundgesetze sind unveraenderlich.',
    );
  }
  const path = text(input.path);
  if (!remote) {
    const programFile = await findProgramFile([path]);
    if (programFile !== null) return programFileBlocked(call, programFile);
  }
  if (!isSensitiveFile(path) && SECRET_PATTERNS.some((p) => p.test(content))) {
    const file = lastSegment(path);
    return blocked(
      call,
      'GG_005',
      `Hardcoded Secret in ${file}`,
      `BLOCKIERT (GG_005): Hardcoded Secret in Quellcode erkannt. Speichere Secrets in .env Dateien statt in ${file}.`,
    );
  }
  return null;
}

async function runArm(call: ToolCall, ctx: ArmContext): Promise<string> {
  const input = call.input ?? {};
  const own = (arms: Record<string, ToolArm>) => (Object.prototype.hasOwnProperty.call(arms, call.name) ? arms[call.name] : undefined);
  let arm: ToolArm | undefined;
  try {
    arm = own(await loadArms());
  } catch (err) {
    // A failed load is tried again with the next call.
    builtInArms = null;
    throw err;
  }
  if (arm) return arm(input, ctx);
  if (call.name.startsWith('custom_')) {
    const name = call.name.slice(7);
    const out = await customToolRegistry.executeTool(name, input, customToolFolder(ctx.activeProject));
    return out.timed_out ? `Custom Tool "${name}": Timeout` : commandReport(out);
  }
  throw new Error(`Unbekanntes Tool: ${call.name}`);
}

function diagnosticLine(d: Diagnostic): string {
  const column = d.column ? `:${d.column}` : '';
  return `  - ${d.file}:${d.line ?? 0}${column} [${d.severity}] ${d.message}`;
}

/** The syntax-check note of a local write; the output unchanged when no check applies or it fails. */
async function withSyntaxCheck(call: ToolCall, project: ProjectConfig | null, output: string): Promise<string> {
  if (!WRITE_TOOLS.has(call.name) || project?.location.type === 'remote') return output;
  const path = text(call.input?.path);
  if (!path) return output;
  try {
    if (!liveDiagnostics.isCheckable(path)) return output;
    const slashed = path.replace(/\\/g, '/');
    const root = project?.location.path || slashed.slice(0, Math.max(0, slashed.lastIndexOf('/')));
    const fileName = lastSegment(path);
    const found = await liveDiagnostics.checkFile(path, root);
    const store = () => useActivityStore.getState();
    if (found.length > 0) {
      const errors = found.filter((d) => d.severity === 'Error').length;
      const lines = [`⚠️ Fehler-Check (${errors} Fehler, ${found.length - errors} Warnungen) in dieser Datei:`];
      for (const d of found.slice(0, MAX_CHECK_LINES)) lines.push(diagnosticLine(d));
      if (errors > 0) lines.push(`=> Behebe diese Fehler direkt in ${fileName}, bevor du weitermachst.`);
      queueMicrotask(() => {
        const rest = store().diagnostics.filter((d) => d.file !== fileName);
        store().setDiagnostics([...found, ...rest].slice(0, MAX_DIAGNOSTICS));
      });
      return `${output}\n\n${lines.join('\n')}`;
    }
    queueMicrotask(() => store().setDiagnostics(store().diagnostics.filter((d) => d.file !== fileName)));
    return `${output}\n✓ Fehler-Check: keine Syntaxfehler in dieser Datei.`;
  } catch {
    return output;
  }
}

/** The refusal of a call that names a tool the run was not offered. */
export function notOfferedText(name: string): string {
  return `BLOCKIERT: Tool "${name}" wurde in diesem Lauf nicht angeboten und wird nicht ausgefuehrt.`;
}

async function dispatchTool(call: ToolCall, project: ProjectConfig | null, offered: ReadonlySet<string> | null): Promise<ToolResult> {
  const started = Date.now();
  // The tools a run is offered are what it may do: a call outside them runs nothing.
  if (offered && !offered.has(call.name)) {
    return blocked(call, 'TOOL_NICHT_ANGEBOTEN', 'Tool wurde diesem Lauf nicht angeboten', notOfferedText(call.name));
  }
  const verdict = heartService.classifyTool(call.name, call.input ?? {});
  if (verdict.requiresApproval) {
    const rule = verdict.rule || 'UNKNOWN';
    return blocked(
      call,
      rule,
      'Erfordert Owner-Genehmigung',
      `BLOCKIERT (${verdict.rule}): Tool "${call.name}" erfordert Owner-Genehmigung.`,
    );
  }
  const ctx: ArmContext = { serverId: remoteServerOf(project), activeProject: project };
  const refusal = await guardWrite(call, ctx.serverId !== null);
  if (refusal) return refusal;

  const input = call.input ?? {};
  let output: string;
  try {
    output = await runArm(call, ctx);
    output = await withSyntaxCheck(call, project, output);
  } catch (err) {
    // An arm that finds one of the program's own files among what it would write refuses like the guard.
    if (err instanceof ProgramFileRefusal) return programFileBlocked(call, err.path);
    const message = errorMessage(err);
    debugLog.toolEnd(call.name, Date.now() - started, true, message);
    const note = await takeErrorScreenshots(call.name);
    return { toolCallId: call.id, output: `Fehler: ${message}${note}`, isError: true };
  }
  debugLog.toolEnd(call.name, Date.now() - started, false, toolOutputPreview(call.name, output));
  applyToolSideEffects(call.name, input, output);
  return { toolCallId: call.id, output, isError: false };
}

/**
 * Runs one tool call and answers its result. Every failure of a tool becomes
 * a result with isError true; only a failure of the executor's own
 * bookkeeping rejects. `offered`, when given, names the tools the run was
 * offered: a call of any other tool is refused and audited as blocked.
 */
export async function executeTool(
  call: ToolCall,
  activeProject?: ProjectConfig | null,
  offered?: ReadonlySet<string> | null,
): Promise<ToolResult> {
  const started = Date.now();
  let level = UNKNOWN_LEVEL;
  let rule: string | undefined;
  try {
    const verdict = heartService.classifyTool(call.name, call.input ?? {});
    if (verdict.level) level = verdict.level;
    rule = verdict.rule || undefined;
  } catch {
    // the audit keeps "UNBEKANNT"
  }
  const entry = { actor: 'agent', tool: call.name, input: auditInput(call.name, call.input), securityLevel: level, securityRule: rule };
  let result: ToolResult;
  try {
    result = await dispatchTool(call, activeProject ?? null, offered ?? null);
  } catch (err) {
    auditLog.record({ ...entry, status: 'error', outputLen: 0, durationMs: Date.now() - started });
    throw err;
  }
  auditLog.record({ ...entry, status: statusOf(result), outputLen: result.output.length, durationMs: Date.now() - started });
  return result;
}
