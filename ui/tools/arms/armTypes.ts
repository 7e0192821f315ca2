// The shape of one tool arm: it reads its input defensively and answers the
// output text, or throws an error whose message becomes the failure text.
import type { ProjectConfig } from '../../base/workspaceTypes';

export interface ArmContext {
  /** The server of a remote project, or null when the call runs locally. */
  serverId: string | null;
  activeProject: ProjectConfig | null;
}

export type ToolArm = (input: Record<string, unknown>, ctx: ArmContext) => Promise<string>;

/** A missing or null value counts as empty; anything else becomes its text. */
export function inputText(input: Record<string, unknown>, key: string): string {
  const v = input?.[key];
  return v === undefined || v === null ? '' : String(v);
}

/** The first `n` UTF-16 units of a text, without half of a surrogate pair at the end. */
export function firstUnits(text: string, n: number): string {
  const cut = text.slice(0, n);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}
