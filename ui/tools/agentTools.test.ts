// The catalogue: names and order, schema rules, and that every name reaches
// an arm of the executor (on the real back end) rather than "Unbekanntes Tool".
import { mkdirSync, mkdtempSync, symlinkSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { AGENT_ROLES, getToolsForRole } from '../agents/agentRoles';
import { AGENT_TOOLS } from './agentTools';
import { executeTool } from './toolExecutor';
import { setSystemMonitor } from './arms/systemMonitor';
import { watcherService } from '../views/panels/watcherService';

const EXPECTED_ORDER = [
  'read_file', 'write_file', 'edit_file', 'run_command', 'list_directory', 'create_workspace', 'web_search',
  'browser_test', 'powershell_remote', 'manage_iis', 'manage_service', 'manage_certificate', 'start_build',
  'create_tool', 'list_custom_tools', 'delete_custom_tool', 'sync_custom_tools', 'git_status', 'git_commit',
  'git_diff', 'git_branch', 'git_log', 'git_push', 'auto_fix', 'snapshot_create', 'snapshot_restore',
  'snapshot_list', 'file_watch', 'db_query', 'db_schema', 'api_test', 'code_search', 'code_rename',
  'docker_manage', 'deploy', 'memory_save', 'memory_search', 'screenshot', 'generate_image', 'create_video',
  'generate_svg', 'text_to_speech', 'run_tests', 'package_manage', 'process_manage', 'security_audit', 'ask_user',
  'create_project', 'analyze_log', 'env_secret', 'system_monitor', 'desktop_screenshot', 'ui_detect_elements',
  'ui_interact', 'detect_runtimes', 'run_task', 'marketplace_browse', 'marketplace_install', 'marketplace_publish',
  'tech_news', 'set_auto_login', 'clear_auto_login', 'hosting', 'codebase_map', 'codebase_query',
  'codebase_index', 'schedule_task', 'list_scheduled_tasks', 'remove_scheduled_task',
];

type Schema = { type: string; properties: Record<string, { type: string; description: string; enum?: string[] }>; required: string[] };
const schema = (name: string) => AGENT_TOOLS.find((t) => t.name === name)!.parameters as unknown as Schema;

describe('AGENT_TOOLS', () => {
  it('holds the 69 distinct names in order', () => {
    expect(AGENT_TOOLS.map((t) => t.name)).toEqual(EXPECTED_ORDER);
    expect(new Set(AGENT_TOOLS.map((t) => t.name)).size).toBe(69);
  });

  it('keeps every schema an object whose required keys are properties, without defaults', () => {
    for (const t of AGENT_TOOLS) {
      const s = schema(t.name);
      expect(s.type, t.name).toBe('object');
      for (const key of s.required) expect(Object.keys(s.properties), `${t.name}.${key}`).toContain(key);
      for (const [key, p] of Object.entries(s.properties)) {
        expect(key, t.name).toMatch(/^[a-z]+(_[a-z]+)*$/);
        expect(['string', 'number', 'boolean'], `${t.name}.${key}`).toContain(p.type);
        expect(p.description, `${t.name}.${key}`).not.toBe('');
        expect(p, `${t.name}.${key}`).not.toHaveProperty('default');
      }
      expect(t.description, t.name).not.toBe('');
    }
  });

  it('has exactly the ten tools without required inputs and three without inputs', () => {
    expect(AGENT_TOOLS.filter((t) => schema(t.name).required.length === 0).map((t) => t.name)).toEqual([
      'browser_test', 'list_custom_tools', 'desktop_screenshot', 'detect_runtimes', 'marketplace_browse',
      'clear_auto_login', 'codebase_map', 'codebase_index', 'list_scheduled_tasks', 'remove_scheduled_task',
    ]);
    expect(AGENT_TOOLS.filter((t) => Object.keys(schema(t.name).properties).length === 0).map((t) => t.name)).toEqual([
      'list_custom_tools', 'clear_auto_login', 'list_scheduled_tasks',
    ]);
  });

  it('has sixteen number inputs and one boolean', () => {
    const kinds = (kind: string) =>
      AGENT_TOOLS.flatMap((t) => Object.entries(schema(t.name).properties).filter(([, p]) => p.type === kind).map(([k]) => `${t.name}.${k}`));
    expect(kinds('number')).toHaveLength(16);
    expect(kinds('boolean')).toEqual(['schedule_task.enabled']);
  });

  it.each([
    ['edit_file', 'Use read_file first to see the current content.'],
    ['start_build', 'Do NOT use for simple single-file tasks or quick edits - handle those yourself.'],
    ['run_tests', 'Use this after every code change to verify correctness.'],
    ['system_monitor', 'Use this to actually stop alerts — NOT just saying "disabled" in chat.'],
    ['hosting', 'Auth laeuft automatisch ueber den Agent-Token.'],
    ['set_auto_login', 'Danach clear_auto_login aufrufen um das Passwort aus der Registry zu entfernen.'],
    ['list_scheduled_tasks', 'Nutze das um zu pruefen ob ein Task schon existiert (bevor du einen doppelten anlegst) oder um den Status deiner autonomen Loops zu sehen.'],
  ])('%s carries its rule text', (name, rule) => {
    expect(AGENT_TOOLS.find((t) => t.name === name)!.description).toContain(rule);
  });

  // What an input's description tells the model must be what the arm does with it.
  it.each<[string, string, string[], string[]]>([
    ['docker_manage', 'container', ['logs', 'exec'], ['image']],
    ['docker_manage', 'command', ['exec', 'build', 'pull', 'image', 'docker compose build', 'docker compose pull'], []],
    ['docker_manage', 'path', ['~/'], []],
    ['schedule_task', 'workspace', ['Arbeitsordner', 'Pfad', 'aktiven Projekts'], ['der aktive)']],
  ])('%s.%s names %j', (tool, key, named, notClaimed) => {
    const text = schema(tool).properties[key].description;
    for (const word of named) expect(text).toContain(word);
    for (const word of notClaimed) expect(text).not.toContain(word);
  });

  it('tells that run_command runs in /bin/sh with a 10-minute time-out', () => {
    const d = AGENT_TOOLS[3].description;
    expect(d).toContain('/bin/sh');
    expect(d).toContain('10 minutes');
    expect(d).not.toContain('cmd.exe');
  });
});

describe('getToolsForRole', () => {
  it.each([
    ['quality_checker', ['read_file', 'run_command', 'list_directory', 'web_search', 'browser_test']],
    [
      'devops',
      ['read_file', 'write_file', 'edit_file', 'run_command', 'list_directory', 'web_search', 'powershell_remote',
        'manage_iis', 'manage_service', 'manage_certificate'],
    ],
  ] as const)('%s gets its tools in catalogue order', (role, names) => {
    const tools = getToolsForRole(AGENT_ROLES[role]);
    expect(tools.map((t) => t.name)).toEqual(names);
    expect(tools[0]).toBe(AGENT_TOOLS[0]);
  });
});

/** What the built arms answer for an empty input. */
const EMPTY_INPUT_TEXT: Record<string, string> = {
  read_file: 'path is required',
  write_file: 'path is required',
  list_directory: 'path is required',
  edit_file: 'path and old_string are required',
  run_command: 'command is required',
  auto_fix: 'path and command are required',
  run_tests: 'path is required',
  package_manage: 'path and action are required',
  create_project: 'template, name, path sind erforderlich',
  git_status: 'path is required',
  git_commit: 'path is required',
  git_diff: 'path is required',
  git_branch: 'path is required',
  git_log: 'path is required',
  git_push: 'path is required',
  code_search: 'path and query are required',
  code_rename: 'path, old_name, and new_name are required',
  analyze_log: 'path is required',
  env_secret: 'Unbekannte env_secret Aktion: ',
  file_watch: 'path is required',
  memory_save: 'title and content are required',
  memory_search: 'query is required',
  snapshot_create: 'path is required',
  snapshot_restore: 'snapshot_id is required',
  snapshot_list: 'path is required',
  codebase_map: 'Kein Projektpfad (path) angegeben und kein aktives Projekt gesetzt',
  codebase_query: 'Kein Projektpfad (path) angegeben und kein aktives Projekt gesetzt',
  codebase_index: 'Kein Projektpfad (path) angegeben und kein aktives Projekt gesetzt',
  create_tool: 'name, description, script_filename and script_content are required',
  delete_custom_tool: 'name is required',
  marketplace_install: 'tool_name is required',
  marketplace_publish: 'tool_name is required',
  db_query: 'connection, query, and type are required',
  db_schema: 'connection and type are required',
  docker_manage: 'Unbekannte Docker-Action: ',
  deploy: 'server_id, path, and strategy are required',
  web_search: 'query is required',
  api_test: 'url is required',
  screenshot: 'url is required',
  hosting: 'action is required',
  process_manage: 'Unbekannte process_manage Aktion: ',
  security_audit: 'path is required',
  run_task: 'project_path is required',
  powershell_remote: 'server_id is required',
  manage_iis: 'server_id is required',
  manage_service: 'server_id is required',
  manage_certificate: 'server_id is required',
  ui_detect_elements: 'window_title is required',
  ui_interact: 'window_title is required',
  set_auto_login: 'username und password sind erforderlich',
  // the command's refusal: the host has no display, and no display manager in its (empty) configuration folder
  desktop_screenshot: 'Screenshot fehlgeschlagen: Keine Verbindung zur grafischen Oberflaeche (DISPLAY=)',
  clear_auto_login:
    'Automatische Anmeldung ist auf diesem System nicht verfuegbar: kein unterstuetzter Anzeige-Manager (GDM oder LightDM) gefunden',
  generate_image: 'prompt is required',
  create_video: 'action and output are required',
  text_to_speech: 'text is required',
  create_workspace: 'name and project_path are required',
  start_build: 'task is required',
  ask_user: 'question is required',
  schedule_task: 'name is required',
  remove_scheduled_task: 'Task nicht gefunden - id/name mit list_scheduled_tasks pruefen',
};

/** What arms that need no input answer, as a success, for an empty input (no server set, no custom tools). */
const EMPTY_INPUT_ANSWER: Record<string, string | RegExp> = {
  list_custom_tools: 'Keine Custom Tools vorhanden. Erstelle neue mit create_tool.',
  sync_custom_tools: 'Full Sync: 0 vom Server importiert, 0 zum Server gepusht',
  marketplace_browse: 'Keine Tools gefunden.',
  // trending, with the API's address on a closed loopback port
  tech_news: 'GitHub Trending konnte nicht geladen werden',
  // the scheduler's file in the temporary data folder does not exist yet
  list_scheduled_tasks: 'Keine wiederkehrenden Tasks eingerichtet.',
  system_monitor: 'Desktop Monitor: AKTIV\nPrueft Git-Repos, laufende Prozesse und Log-Dateien alle 5 Minuten.',
  // the machine's own interpreters
  detect_runtimes: /^## Erkannte Runtimes\n\n🐍 \*\*Python:\*\* \S+\n🟢 \*\*Node\.js:\*\* \S+\n\n_Gecacht in ~\/\.morvik\/runtime-cache\.json_$/u,
  // the custom template with an empty description
  generate_svg: [
    '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">',
    '  <rect width="200" height="200" fill="#1a1b26"/>',
    '  <text x="100" y="100" text-anchor="middle" font-size="16" font-family="Arial,sans-serif" fill="#7aa2f7"></text>',
    '</svg>',
  ].join('\n'),
};

/**
 * Arms that run a whole task for an empty input, with what their answer
 * shows: browser_test tests http://localhost:3000, where nothing listens.
 */
const EMPTY_INPUT_RUN: Record<string, RegExp> = {
  browser_test: /\[stderr\] TEST FEHLGESCHLAGEN: .*http:\/\/localhost:3000\/[\s\S]*\[exit code: 1\]$/,
};

describe('dispatch of every catalogue name', () => {
  let host: CommandHost;
  beforeAll(async () => {
    // The automatic logon of this machine is never touched: an empty folder stands for the display manager's.
    host = await startCommandHost({
      env: { MORVIK_AUTOLOGIN_CONFIG_DIR: mkdtempSync(join(tmpdir(), 'morvik-autologin-')), npm_config_offline: 'true' },
    });
    const server = createServer();
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    const port = (server.address() as AddressInfo).port;
    await new Promise<void>((r) => server.close(() => r()));
    setSettingOverrides({ GITHUB_API_URL: `http://127.0.0.1:${port}`, RUNTIME_CACHE_FILE: `${host.home}/.morvik/runtime-cache.json` });
    // browser_test works in NEW_PROJECTS_DIR (no workspace is active), with the tests' Playwright
    const projects = join(host.home, 'projects');
    mkdirSync(projects);
    symlinkSync(join(REPO_ROOT, 'tests', 'tools', 'node_modules'), join(projects, 'node_modules'));
    setSettingOverrides({ GITHUB_API_URL: `http://127.0.0.1:${port}`, NEW_PROJECTS_DIR: projects });
    setSystemMonitor(watcherService);
  });
  afterAll(async () => {
    resetSettingOverrides();
    setSystemMonitor(null);
    await host.stop();
  });

  it('reaches an arm, never "Unbekanntes Tool"', async () => {
    for (const name of EXPECTED_ORDER) {
      const result = await executeTool({ id: name, name, input: {} }, null);
      expect(result.output, name).not.toContain('Unbekanntes Tool');
      const missing = Object.prototype.hasOwnProperty.call(EMPTY_INPUT_TEXT, name) ? EMPTY_INPUT_TEXT[name] : undefined;
      const answer = Object.prototype.hasOwnProperty.call(EMPTY_INPUT_ANSWER, name) ? EMPTY_INPUT_ANSWER[name] : undefined;
      if (answer instanceof RegExp) expect(result, name).toMatchObject({ output: expect.stringMatching(answer), isError: false });
      else if (answer) expect(result, name).toMatchObject({ output: answer, isError: false });
      const run = Object.prototype.hasOwnProperty.call(EMPTY_INPUT_RUN, name) ? EMPTY_INPUT_RUN[name] : undefined;
      if (run) {
        expect(result.isError, name).toBe(false);
        expect(result.output, name).toMatch(run);
      } else if (answer) expect(result, name).toMatchObject({ output: answer, isError: false });
      else {
        expect(missing, `${name}: its answer to an empty input`).toBeDefined();
        expect(result.output, name).toBe(`Fehler: ${missing}`);
      }
    }
  }, 180_000);
});
