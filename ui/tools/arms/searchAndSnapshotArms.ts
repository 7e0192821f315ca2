// The arms of the code search, rename, log and watch tools and of the memory
// and snapshot tools, by tool name.
import { analyzeLog } from './analyzeLog';
import type { ToolArm } from './armTypes';
import { codeRename, codeSearch } from './codeTools';
import { fileWatch } from './fileWatch';
import { memorySave, memorySearch } from './memoryArms';
import { snapshotCreate, snapshotList, snapshotRestore } from './snapshotArms';

export const SEARCH_AND_SNAPSHOT_ARMS: Record<string, ToolArm> = {
  code_search: codeSearch,
  code_rename: codeRename,
  analyze_log: analyzeLog,
  file_watch: fileWatch,
  memory_save: memorySave,
  memory_search: memorySearch,
  snapshot_create: snapshotCreate,
  snapshot_restore: snapshotRestore,
  snapshot_list: snapshotList,
};
