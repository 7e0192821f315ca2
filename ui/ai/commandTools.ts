// Tool calls that run a program, a command line or a script of the model's
// choosing under another name than run_command. The security policy grades
// such a call at least as strictly as run_command. The test is by input,
// closed by default: an action that is not one of the tool's fixed command
// lines counts as running a command.

const text = (input: Record<string, unknown> | undefined, key: string): string => {
  const v = input?.[key];
  return v === undefined || v === null ? '' : String(v);
};

/** The actions whose command line the program fixes, per tool; any other action runs what the model chose. */
const FIXED_ACTIONS: Readonly<Record<string, { key: string; fixed: readonly string[] }>> = {
  process_manage: { key: 'action', fixed: ['list', 'kill', 'port_check', 'port_kill', 'stop_server'] },
  env_secret: { key: 'action', fixed: ['set', 'get', 'list', 'delete', 'export_env'] },
  // build and up run the Dockerfile and the compose file the model may have written
  docker_manage: { key: 'action', fixed: ['ps', 'images', 'down', 'logs', 'pull', 'stats'] },
  deploy: { key: 'strategy', fixed: ['git_pull', 'rsync'] },
  // install, add, update and the rest run the project's own install and build scripts
  package_manage: { key: 'action', fixed: ['audit', 'list', 'outdated'] },
  // test, screenshot and health start the project's own programs
  run_task: { key: 'task', fixed: ['detect'] },
};

/** Tools that always run what the model chose: a command, or the project's own test code. */
const ALWAYS = new Set(['auto_fix', 'run_tests']);

/**
 * A query the database client would partly take as its own command: sqlite3's
 * dot commands (".shell", ".system"), psql's and mysql's backslash commands
 * ("\!"), mysql's named commands that start programs or read command files,
 * and PostgreSQL's COPY to or from a program.
 */
const CLIENT_COMMAND = /\\|(^|[\n;])[ \t\r]*(\.|(system|pager|source|edit)\b)|\bprogram\b/i;

/** True when the call runs a program, a command line or a script that the model chose or wrote. */
export function runsChosenCommand(toolName: string, input?: Record<string, unknown>): boolean {
  if (toolName.startsWith('custom_') || ALWAYS.has(toolName)) return true;
  if (Object.prototype.hasOwnProperty.call(FIXED_ACTIONS, toolName)) {
    const { key, fixed } = FIXED_ACTIONS[toolName];
    return !fixed.includes(text(input, key));
  }
  switch (toolName) {
    case 'browser_test':
      return text(input, 'actions') !== '' || text(input, 'test_file') !== '';
    case 'marketplace_install':
      // the install's test run starts the downloaded script
      return text(input, 'test_after_install') !== 'false';
    case 'db_query':
      return CLIENT_COMMAND.test(text(input, 'query'));
    default:
      return false;
  }
}
