// The security policy's verdict on a tool call, as the executor asks it.
// Until the policy service is part of the program every tool is yellow
// without approval.
export interface ToolClassification {
  level: string;
  requiresApproval: boolean;
  rule: string;
}

export function classifyToolCall(_toolName: string): ToolClassification {
  return { level: 'yellow', requiresApproval: false, rule: 'GG: KI-Pruefung erforderlich' };
}
