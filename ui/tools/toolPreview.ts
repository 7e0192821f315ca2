// The one-line summary of a tool call's input shown beside a running tool.
import { lastSegment } from './toolGuards';

type Input = Record<string, unknown>;

const t = (input: Input, key: string): string => {
  const v = input?.[key];
  return v === undefined || v === null ? '' : String(v);
};
const first = (text: string, n: number) => text.slice(0, n);
/** The value, or the fallback when the value is empty. */
const or = (text: string, fallback: string) => (text ? text : fallback);

const PREVIEWS: Record<string, (i: Input) => string> = {};
function rows(names: string[], fn: (i: Input) => string): void {
  for (const n of names) PREVIEWS[n] = fn;
}

rows(['read_file', 'write_file', 'edit_file', 'list_directory', 'git_status', 'git_log', 'snapshot_list'], (i) =>
  lastSegment(t(i, 'path')),
);
rows(['run_command', 'powershell_remote'], (i) => first(t(i, 'command'), 60));
rows(['start_build'], (i) => first(t(i, 'task'), 60));
rows(['browser_test'], (i) => first(or(t(i, 'url'), or(t(i, 'test_file'), 'Visual Test')), 50));
rows(['web_search'], (i) => first(t(i, 'query'), 50));
rows(['create_workspace'], (i) => t(i, 'name'));
rows(['manage_iis'], (i) => first(`${t(i, 'operation')} ${t(i, 'site_name')}`.trim(), 50));
rows(['manage_service'], (i) => first(`${t(i, 'operation')} ${t(i, 'service_name')}`.trim(), 50));
rows(['manage_certificate'], (i) => first(`${t(i, 'operation')} ${or(t(i, 'site_name'), t(i, 'hostname'))}`.trim(), 50));
rows(['create_tool', 'delete_custom_tool'], (i) => first(t(i, 'name'), 40));
rows(['marketplace_install', 'marketplace_publish'], (i) => first(t(i, 'tool_name'), 40));
rows(['list_custom_tools'], () => 'Alle Custom Tools');
rows(['sync_custom_tools'], (i) => or(t(i, 'direction'), 'full'));
rows(['schedule_task'], (i) => first(t(i, 'name'), 50));
rows(['list_scheduled_tasks'], () => 'Wiederkehrende Tasks');
rows(['remove_scheduled_task'], (i) => first(or(t(i, 'name'), t(i, 'id')), 40));
rows(['git_commit'], (i) => first(or(t(i, 'message'), 'Auto-Commit'), 50));
rows(['git_diff'], (i) => first(or(t(i, 'target'), 'unstaged'), 30));
rows(['git_branch'], (i) => first(`${t(i, 'action')} ${t(i, 'name')}`.trim(), 40));
rows(['git_push'], (i) => `${or(t(i, 'remote'), 'origin')} ${t(i, 'branch')}`.trim());
rows(['auto_fix'], (i) => first(t(i, 'command'), 50));
rows(['snapshot_create'], (i) => first(t(i, 'label'), 40));
rows(['snapshot_restore'], (i) => first(t(i, 'snapshot_id'), 30));
rows(['file_watch'], (i) => `${t(i, 'action')} ${lastSegment(t(i, 'path'))}`.trim());
rows(['db_query'], (i) => first(t(i, 'query'), 50));
rows(['db_schema'], (i) => first(or(t(i, 'table'), 'Alle Tabellen'), 40));
rows(['api_test'], (i) => `${or(t(i, 'method'), 'GET')} ${first(t(i, 'url'), 40)}`);
rows(['code_search'], (i) => `${t(i, 'type')}: ${first(t(i, 'query'), 30)}`);
rows(['code_rename'], (i) => `${t(i, 'old_name')} → ${t(i, 'new_name')}`);
rows(['docker_manage'], (i) => first(`${t(i, 'action')} ${t(i, 'container')}`.trim(), 40));
rows(['deploy'], (i) => `${t(i, 'strategy')} → ${lastSegment(t(i, 'path'))}`);
rows(['memory_save'], (i) => first(t(i, 'title'), 40));
rows(['memory_search'], (i) => first(t(i, 'query'), 40));
rows(['screenshot'], (i) => first(t(i, 'url'), 50));
rows(['desktop_screenshot'], (i) => first(or(t(i, 'window_title'), 'Desktop'), 40));
rows(['ui_detect_elements', 'ui_interact'], (i) => first(t(i, 'window_title'), 40));
rows(['run_task'], (i) => `${or(t(i, 'task'), 'test')}: ${lastSegment(t(i, 'project_path'))}`);
rows(['marketplace_browse'], (i) => or(t(i, 'category'), 'all'));

/** Pure; never fails for a missing key. */
export function getToolInputPreview(toolName: string, input: Record<string, unknown>): string {
  const fn = Object.prototype.hasOwnProperty.call(PREVIEWS, toolName) ? PREVIEWS[toolName] : undefined;
  if (fn) return fn(input ?? {});
  if (toolName.startsWith('custom_')) return first(toolName.slice(7), 40);
  return toolName;
}
