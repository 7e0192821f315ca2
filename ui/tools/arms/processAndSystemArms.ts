// The arms of the process and system tools, by tool name.
import type { ToolArm } from './armTypes';
import { processManage } from './processManage';
import { securityAudit } from './securityAudit';
import { systemMonitor } from './systemMonitor';

export const PROCESS_AND_SYSTEM_ARMS: Record<string, ToolArm> = {
  process_manage: processManage,
  security_audit: securityAudit,
  system_monitor: systemMonitor,
};
