// The 69 built-in tools an API-based assistant may call, in the order the
// provider sees them. Data only: the executor's arms give them effect.
// No schema carries a default; defaults are told in the descriptions and
// applied by the arms.
import type { AgentToolDefinition } from '../ai/wire';

type Property = { type: 'string' | 'number' | 'boolean'; description: string; enum?: string[] };

const str = (description: string, values?: string[]): Property =>
  values ? { type: 'string', description, enum: values } : { type: 'string', description };
const num = (description: string): Property => ({ type: 'number', description });
const bool = (description: string): Property => ({ type: 'boolean', description });

function tool(name: string, description: string, properties: Record<string, Property>, required: string[]): AgentToolDefinition {
  return { name, description, parameters: { type: 'object', properties, required } };
}

const PROJECT_PATH = 'Absolute path of the project folder';

export const HOSTING_ACTIONS = [
  'list_servers',
  'get_server',
  'create_server',
  'server_action',
  'list_server_types',
  'list_images',
  'list_locations',
  'check_domain',
  'list_domains',
  'register_domain',
  'get_domain',
  'list_dns_records',
  'add_dns_record',
  'delete_dns_record',
  'get_balance',
  'topup_balance',
  'list_invoices',
];

/** The marketplace's categories; "all" in a browse means no filter. */
export const MARKETPLACE_CATEGORIES: readonly string[] = ['testing', 'web', 'data', 'system', 'ai', 'communication', 'devops'];

export const AGENT_TOOLS: readonly AgentToolDefinition[] = Object.freeze([
  // 1
  tool(
    'read_file',
    'Read the content of a file. For a remote project the file is read on the project\'s server over SSH. Returns the text, cut to 50,000 characters.',
    { path: str('Absolute path of the file to read') },
    ['path'],
  ),
  // 2
  tool(
    'write_file',
    'Write text to a file, replacing its content. Missing parent folders are created. For a remote project the file is written on the project\'s server. Returns a confirmation with the path.',
    { path: str('Absolute path of the file to write'), content: str('The complete new content of the file') },
    ['path', 'content'],
  ),
  // 3
  tool(
    'edit_file',
    'Replace the first occurrence of a text in a file with a new text, taken literally; later occurrences stay. Fails when the old text does not occur. Use read_file first to see the current content.',
    {
      path: str('Absolute path of the file to edit'),
      old_string: str('The exact text to replace (its first occurrence)'),
      new_string: str('The text to put in its place (empty deletes it)'),
    },
    ['path', 'old_string', 'new_string'],
  ),
  // 4
  tool(
    'run_command',
    'Run a command line in /bin/sh (sh -c) on this Linux machine, or in the server\'s shell when the project is remote. Returns standard output, standard error ("[stderr] ...") and the exit code. The command has a time-out of 10 minutes; for longer work start the process in the background.',
    {
      command: str('The command line to run'),
      cwd: str('Working folder (default: the shell\'s current folder)'),
    },
    ['command'],
  ),
  // 5
  tool(
    'list_directory',
    'List the entries of a folder: folders first as "[DIR] name", then files with their size in bytes. For a remote project the folder is listed on the project\'s server.',
    { path: str('Absolute path of the folder') },
    ['path'],
  ),
  // 6
  tool(
    'create_workspace',
    'Create a new local workspace with one project in the given folder, switch the UI to it and move the current chat over. Use this ALWAYS when creating a new project - creates the workspace, project folder, and switches the UI to the new workspace automatically.',
    {
      name: str('Name of the new workspace and project'),
      project_path: str('Absolute path of the project folder, for example a folder under the user\'s projects folder'),
    },
    ['name', 'project_path'],
  ),
  // 7
  tool(
    'web_search',
    'Search the web and return the results with title, address and snippet.',
    {
      query: str('The search query'),
      max_results: num('Number of results (default 5, max 10)'),
    },
    ['query'],
  ),
  // 8
  tool(
    'browser_test',
    'Run a browser test with Playwright (installed when missing): open a page, run actions or a test file, take a screenshot, and report console errors. Returns the test output and "Screenshot gespeichert: <path>.png".',
    {
      url: str('Address of the page to test'),
      actions: str('Playwright actions to run on the page (JavaScript statements using `page`)'),
      test_file: str('Path of an existing Playwright test file to run instead'),
      screenshot_name: str('File name of the screenshot without extension (default: test-result)'),
    },
    [],
  ),
  // 9
  tool(
    'powershell_remote',
    'Run PowerShell commands on a Windows server of the workspace over SSH. Returns the output and the exit code.',
    {
      server_id: str('Id of the server in the workspace'),
      command: str('The PowerShell command(s) to run'),
      timeout_ms: num('Time-out in milliseconds (default 30000)'),
    },
    ['server_id', 'command'],
  ),
  // 10
  tool(
    'manage_iis',
    'Administer IIS on a Windows server over SSH: sites, bindings, application pools, iisreset.',
    {
      server_id: str('Id of the server in the workspace'),
      operation: str('What to do', [
        'list_sites',
        'get_site',
        'start_site',
        'stop_site',
        'restart_site',
        'list_bindings',
        'add_binding',
        'remove_binding',
        'list_app_pools',
        'recycle_app_pool',
        'iisreset',
      ]),
      site_name: str('Name of the site, for example "Default Web Site"'),
      binding: str('Binding as protocol/ip:port:host, for example https/*:443:www.example.com'),
      certificate_hash: str('Thumbprint of the certificate for an https binding'),
      app_pool: str('Name of the application pool'),
    },
    ['server_id', 'operation'],
  ),
  // 11
  tool(
    'manage_service',
    'Administer Windows services on a server over SSH: list, status, start, stop, restart, set the start type.',
    {
      server_id: str('Id of the server in the workspace'),
      operation: str('What to do', ['list', 'status', 'start', 'stop', 'restart', 'set_startup']),
      service_name: str('Name of the service (required for all operations but list)'),
      startup_type: str('Start type for set_startup (default: Auto)', ['Auto', 'Manual', 'Disabled']),
    },
    ['server_id', 'operation'],
  ),
  // 12
  tool(
    'manage_certificate',
    'Administer the machine certificate store of a Windows server over SSH: list, details, import .pfx or .cer, bind to a site, check expiry, create a CSR.',
    {
      server_id: str('Id of the server in the workspace'),
      operation: str('What to do', ['list', 'details', 'import_pfx', 'import_cer', 'bind_to_site', 'check_expiry', 'create_csr']),
      thumbprint: str('Thumbprint of the certificate'),
      pfx_path: str('Path of the .pfx file on the server'),
      pfx_password: str('Password of the .pfx file'),
      cer_path: str('Path of the .cer file on the server'),
      site_name: str('Name of the IIS site'),
      hostname: str('Host name for the binding or the CSR'),
      csr_details: str('Subject fields of the CSR as a JSON object with organization, unit, city, state and country (default country: AT), for example {"organization": "Example", "city": "Wien"}'),
    },
    ['server_id', 'operation'],
  ),
  // 13
  tool(
    'start_build',
    'Start the multi-agent build pipeline (architect, coder, reviewer, tester, debugger, quality checker) for a larger task. Do NOT use for simple single-file tasks or quick edits - handle those yourself.',
    { task: str('The complete task for the build pipeline') },
    ['task'],
  ),
  // 14
  tool(
    'create_tool',
    'Create a custom tool: a script in its own folder with a tool.json manifest. Script kinds: PowerShell (run.ps1, run with pwsh when it is installed), Python (run.py, python3), Node.js (run.js) or Batch (run.bat, run by /bin/sh on this Linux machine). parameters_schema is a JSON schema text of the form {"type":"object","properties":{"name":{"type":"string","description":"..."}},"required":["name"]}. The parameters reach the script as environment variables TOOL_PARAM_ followed by the upper-cased parameter name, and TOOL_PARAMS holds the whole JSON. The tool is then offered as custom_<name>.\n\nSELBST-ERWEITERUNG: Wenn dir fuer eine Aufgabe eine Faehigkeit fehlt und der Marktplatz (marketplace_browse) nichts Passendes hat, BAU dir selbst ein Tool statt aufzugeben oder "kann ich nicht" zu sagen. Danach optional mit marketplace_publish fuer andere Desktop-Instanzen teilen.',
    {
      name: str('Name of the tool (lower snake case)'),
      description: str('What the tool does'),
      parameters_schema: str('JSON schema of the parameters, as text (default "{}")'),
      script_filename: str('File name of the script: run.ps1, run.py, run.js or run.bat'),
      script_content: str('The complete script'),
    },
    ['name', 'description', 'parameters_schema', 'script_filename', 'script_content'],
  ),
  // 15
  tool('list_custom_tools', 'List all custom tools with their script and description.', {}, []),
  // 16
  tool('delete_custom_tool', 'Delete a custom tool and its folder.', { name: str('Name of the custom tool') }, ['name']),
  // 17
  tool(
    'sync_custom_tools',
    'Synchronise the custom tools with the maker\'s service: "pull" copies tools from the server to this machine (server to local), "push" sends the local tools to the server (local to server), "full" does both.',
    { direction: str('Direction of the synchronisation (default: full)', ['pull', 'push', 'full']) },
    ['direction'],
  ),
  // 18
  tool(
    'git_status',
    'Show the current branch and the changed, staged and untracked files of a git repository. Use this before committing to see what changed.',
    { path: str('Path of the repository') },
    ['path'],
  ),
  // 19
  tool(
    'git_commit',
    'Stage files and commit. Without a message one is generated from the staged changes.',
    {
      path: str('Path of the repository'),
      message: str('Commit message (default: generated from the diff summary)'),
      files: str('Space-separated files to stage (default: "." for all)'),
    },
    ['path'],
  ),
  // 20
  tool(
    'git_diff',
    'Show a diff: unstaged changes, staged changes, or against a commit or branch.',
    {
      path: str('Path of the repository'),
      target: str('"staged", a commit or a branch (default: unstaged changes)'),
      file: str('Limit the diff to one file'),
    },
    ['path'],
  ),
  // 21
  tool(
    'git_branch',
    'List, create, switch, delete or merge branches.',
    {
      path: str('Path of the repository'),
      action: str('What to do', ['list', 'create', 'switch', 'delete', 'merge']),
      name: str('Name of the branch (for all actions but list)'),
    },
    ['path', 'action'],
  ),
  // 22
  tool(
    'git_log',
    'Show recent commits (one line each, with decorations).',
    {
      path: str('Path of the repository'),
      count: num('Number of commits (default: 20)'),
      branch: str('Branch to show (default: the current one)'),
    },
    ['path'],
  ),
  // 23
  tool(
    'git_push',
    'Push commits to a remote.',
    {
      path: str('Path of the repository'),
      remote: str('Remote name (default: origin)'),
      branch: str('Branch to push (default: the current one)'),
      set_upstream: str('"true" to set the upstream (git push -u)'),
    },
    ['path'],
  ),
  // 24
  tool(
    'auto_fix',
    'Run a build or check command repeatedly; after each failure read the files named in the errors and report them for fixing, until the command passes or the same errors come back.',
    {
      path: str(PROJECT_PATH),
      command: str('The build or check command, for example "npm run build"'),
      max_iterations: num('Maximum number of runs (default: 5)'),
    },
    ['path', 'command'],
  ),
  // 25
  tool(
    'snapshot_create',
    'Save the current content of files so that they can be restored later. Always create a snapshot before large refactoring or risky changes.',
    {
      path: str(PROJECT_PATH),
      files: str('Comma-separated files to save (default: "." = the files changed since the last commit)'),
      label: str('Label of the snapshot (default: Manueller Snapshot)'),
    },
    ['path', 'label'],
  ),
  // 26
  tool('snapshot_restore', 'Restore the files of a snapshot.', { snapshot_id: str('Id of the snapshot (see snapshot_list)') }, ['snapshot_id']),
  // 27
  tool('snapshot_list', 'List the snapshots of a project with id, label, date and files.', { path: str(PROJECT_PATH) }, ['path']),
  // 28
  tool(
    'file_watch',
    'Watch a folder for new, changed and removed files: start a watch, check what changed since the last check, show the status, stop it.',
    {
      path: str('Folder to watch'),
      action: str('What to do', ['start', 'stop', 'status', 'check']),
      pattern: str('File pattern, stored and shown with the watch (default: *)'),
    },
    ['path', 'action'],
  ),
  // 29
  tool(
    'db_query',
    'Run SQL through the database\'s command-line client (sqlite3, psql or mysql) and return its output.',
    {
      connection: str('Database file for sqlite, or the connection string or database name for postgresql and mysql'),
      query: str('The SQL statement'),
      type: str('Kind of database', ['sqlite', 'postgresql', 'mysql']),
    },
    ['connection', 'query', 'type'],
  ),
  // 30
  tool(
    'db_schema',
    'Show the tables of a database, or the schema of one table.',
    {
      connection: str('Database file for sqlite, or the connection string or database name'),
      type: str('Kind of database', ['sqlite', 'postgresql', 'mysql']),
      table: str('Table to describe (default: list all tables)'),
    },
    ['connection', 'type'],
  ),
  // 31
  tool(
    'api_test',
    'Send one HTTP request with curl and report the status code, the time taken and the response body.',
    {
      url: str('Address of the request'),
      method: str('HTTP method (default: GET)', ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']),
      headers: str('Headers as a JSON object text, for example {"Authorization": "Bearer ..."}'),
      body: str('Request body'),
      timeout: num('Time-out in seconds (default: 30)'),
    },
    ['url', 'method'],
  ),
  // 32
  tool(
    'code_search',
    'Search code with grep: symbols, definitions, references, imports, regular expressions or TODO comments.',
    {
      path: str('Folder to search'),
      query: str('What to search for'),
      type: str('Kind of search (default: regex)', ['symbol', 'definition', 'reference', 'import', 'regex', 'todo']),
      file_pattern: str('Limit to files matching a pattern, for example *.ts'),
    },
    ['path', 'query', 'type'],
  ),
  // 33
  tool(
    'code_rename',
    'Rename a symbol in all files of a project, after a snapshot of the affected files.',
    {
      path: str(PROJECT_PATH),
      old_name: str('The current name'),
      new_name: str('The new name'),
      file_pattern: str('Limit to files matching a pattern, for example *.ts'),
    },
    ['path', 'old_name', 'new_name'],
  ),
  // 34
  tool(
    'docker_manage',
    'Run docker and docker compose: list containers and images, build, start and stop compose projects, show logs, run a command in a container, pull images, show stats.',
    {
      action: str('What to do', ['ps', 'images', 'build', 'up', 'down', 'logs', 'exec', 'pull', 'stats']),
      path: str('Folder the docker line runs in: the project folder with the Dockerfile or compose file ("~/" is the home folder)'),
      container: str('Container name, for logs and exec'),
      command: str(
        'For exec: the command to run in the container. For build: the image name to tag (without it: docker compose build). For pull: the image to pull (without it: docker compose pull)',
      ),
      compose_file: str('Compose file name (default: docker-compose.yml)'),
    },
    ['action'],
  ),
  // 35
  tool(
    'deploy',
    'Deploy a project to a server of the workspace: git pull with dependency installation, rsync from the local copy, or a list of script lines; then optionally restart a service.',
    {
      server_id: str('Id of the server in the workspace'),
      path: str('Path of the project on the server'),
      strategy: str('How to deploy', ['git_pull', 'rsync', 'script']),
      commands: str('Script lines for the "script" strategy, one per line'),
      restart_service: str('Service to restart afterwards'),
    },
    ['server_id', 'path', 'strategy'],
  ),
  // 36
  tool(
    'memory_save',
    'Save a long-term memory entry that later conversations can recall.',
    {
      type: str('Kind of entry (default: context)', ['decision', 'context', 'preference', 'pattern', 'error_solution']),
      title: str('Short title'),
      content: str('What to remember'),
      tags: str('Comma-separated tags'),
    },
    ['type', 'title', 'content'],
  ),
  // 37
  tool(
    'memory_search',
    'Search long-term memory for entries about a topic. Use this at the start of tasks to recall previous context.',
    { query: str('What to look for') },
    ['query'],
  ),
  // 38
  tool(
    'screenshot',
    'Take a screenshot of a web page with Playwright and read its title and first heading.',
    {
      url: str('Address of the page'),
      selector: str('CSS selector of an element to capture'),
      name: str('File name without extension (default: screenshot)'),
      width: num('Viewport width (default: 1280)'),
      height: num('Viewport height (default: 720)'),
    },
    ['url'],
  ),
  // 39
  tool(
    'generate_image',
    'Generate an image through an outside image service, or a local placeholder picture when no key is set.',
    {
      prompt: str('Description of the image'),
      style: str('Style (default: realistic)', ['realistic', 'illustration', 'logo', 'icon', 'pixel-art', '3d-render', 'watercolor', 'sketch']),
      size: str('Size (default: 1024x1024)', ['256x256', '512x512', '1024x1024', '1792x1024', '1024x1792']),
      provider: str('Image service', ['dall-e', 'stable-diffusion', 'flux', 'local']),
      save_path: str('Where to save the image'),
    },
    ['prompt'],
  ),
  // 40
  tool(
    'create_video',
    'Make or edit videos with ffmpeg: slideshow from pictures, trim, merge, add text, convert, thumbnail.',
    {
      action: str('What to do', ['slideshow', 'trim', 'merge', 'add_text', 'convert', 'thumbnail']),
      inputs: str('Input files or a glob pattern, comma-separated'),
      output: str('Output file'),
      options: str('Options as a JSON object text, for example {"fps": 1, "duration": 3, "start": "00:00:00", "end": "00:01:00", "text": "..."}'),
    },
    ['action', 'output'],
  ),
  // 41
  tool(
    'generate_svg',
    'Build a simple SVG graphic (logo, icon, chart, diagram, badge, banner) and return or save it.',
    {
      type: str('Kind of graphic (default: custom)', ['logo', 'icon', 'chart', 'diagram', 'badge', 'banner', 'custom']),
      description: str('What the graphic shows (text, values)'),
      width: num('Width (default: 200)'),
      height: num('Height (default: 200)'),
      colors: str('Colours as a JSON object text with primary, secondary and background (default {"primary":"#7aa2f7","secondary":"#9ece6a","background":"#1a1b26"})'),
      save_path: str('Where to save the SVG'),
    },
    ['type', 'description'],
  ),
  // 42
  tool(
    'text_to_speech',
    'Speak a text through an online speech service and play it. Voices: de-AT-JonasNeural (default), de-AT-IngridNeural, de-DE-ConradNeural, en-US-GuyNeural, en-US-JennyNeural.',
    {
      text: str('The text to speak'),
      voice: str('Voice (default: de-AT-JonasNeural)'),
      speed: str('Speed change, for example "-20%", "+10%", "+30%" (default: +0%)'),
    },
    ['text'],
  ),
  // 43
  tool(
    'run_tests',
    'Run a project\'s tests and count passes and failures. The framework is detected when "auto". Use this after every code change to verify correctness.',
    {
      path: str(PROJECT_PATH),
      framework: str('Test framework (default: auto)', ['jest', 'vitest', 'pytest', 'cargo', 'go', 'mocha', 'auto']),
      filter: str('Run only tests matching this name'),
      watch: str('"true" for watch mode'),
    },
    ['path'],
  ),
  // 44
  tool(
    'package_manage',
    'Run the project\'s package manager: install, add, remove, update, audit, list, outdated. Use this instead of run_command for dependency management — it handles lock files, virtual envs, and provides structured output.',
    {
      path: str(PROJECT_PATH),
      action: str('What to do', ['install', 'add', 'remove', 'update', 'audit', 'list', 'outdated']),
      packages: str('Space-separated package names'),
      manager: str('Package manager (default: auto)', ['npm', 'pip', 'cargo', 'composer', 'auto']),
      dev: str('"true" for a development dependency'),
    },
    ['path', 'action'],
  ),
  // 45
  tool(
    'process_manage',
    'List and end processes, check and free ports, start and stop servers.',
    {
      action: str('What to do', ['list', 'kill', 'port_check', 'port_kill', 'start_server', 'stop_server']),
      name: str('Process name'),
      pid: num('Process id'),
      port: num('Port number'),
      command: str('Start command for start_server'),
      path: str('Working folder for start_server'),
    },
    ['action'],
  ),
  // 46
  tool(
    'security_audit',
    'Scan a project for hard-coded secrets, vulnerable packages, plain HTTP addresses and debug code.',
    {
      path: str(PROJECT_PATH),
      checks: str('Comma-separated checks: secrets, deps, http, debug, or all (default: secrets,deps,http,debug)'),
    },
    ['path'],
  ),
  // 47
  tool(
    'ask_user',
    'Ask the user a question and wait for the answer. Do NOT use this for things you can figure out yourself.',
    {
      question: str('The question'),
      context: str('Why you ask'),
      placeholder: str('Hint shown in the answer field'),
    },
    ['question'],
  ),
  // 48
  tool(
    'create_project',
    'Create a new project from a template. Use this at the start of every new project.',
    {
      template: str('Template', [
        'react-vite-ts',
        'react-tauri',
        'fastapi',
        'django-rest',
        'node-express-ts',
        'python-cli',
        'rust-cli',
        'react-native-expo',
        'static-html',
      ]),
      name: str('Project name'),
      path: str('Parent folder, for example the user\'s projects folder'),
      options: str('Further options as a JSON object text'),
    },
    ['template', 'name', 'path'],
  ),
  // 49
  tool(
    'analyze_log',
    'Group the error lines of a log file by pattern and count them.',
    {
      path: str('Path of the log file'),
      level: str('Lowest level to include (default: error)', ['debug', 'info', 'warning', 'error', 'critical']),
      last_n: num('Read only the last n lines (default: 1000, 0 = all)'),
      pattern: str('Only lines matching this regular expression'),
      top: num('Number of groups to show (default: 10)'),
    },
    ['path'],
  ),
  // 50
  tool(
    'env_secret',
    'Keep per-workspace secrets in the vault (~/.morvik/vault/) and hand them to commands as environment variables or export them to a .env file. Secrets never belong in source code.',
    {
      action: str('What to do', ['set', 'get', 'list', 'delete', 'inject', 'export_env']),
      key: str('Name of the secret'),
      value: str('Value of the secret (for set)'),
      workspace: str('Workspace (default: the active one)'),
      command: str('Command to run with the secrets as environment (for inject)'),
      path: str('Folder of the .env file (for export_env); working folder of the command (for inject)'),
    },
    ['action'],
  ),
  // 51
  tool(
    'system_monitor',
    'Switch the background watcher and its alerts on or off, for a time or until morning, or show its status. Use this to actually stop alerts — NOT just saying "disabled" in chat.',
    {
      action: str('What to do (default: status)', ['status', 'enable', 'disable', 'disable_until_morning', 'disable_for']),
      minutes: num('Minutes for disable_for (default: 60)'),
    },
    ['action'],
  ),
  // 52
  tool(
    'desktop_screenshot',
    'Take a screenshot of the desktop or of one window. Default file: ~/.morvik/screenshots/tests/screenshot_{timestamp}.png.',
    {
      window_title: str('Title (or part of it) of the window to capture (default: the whole desktop)'),
      output_path: str('Where to save the PNG'),
    },
    [],
  ),
  // 53
  tool(
    'ui_detect_elements',
    'List the UI elements of a window with type, name, state and position.',
    {
      window_title: str('Title (or part of it) of the window'),
      element_type: str('Kind of element. Default: all', ['button', 'edit', 'text', 'checkbox', 'combobox', 'list', 'menu', 'all']),
    },
    ['window_title'],
  ),
  // 54
  tool(
    'ui_interact',
    'Click, type into or focus a UI element of a window.',
    {
      window_title: str('Title (or part of it) of the window'),
      action: str('What to do (default: click)', ['click', 'type', 'focus']),
      element_name: str('Name of the element'),
      input_text: str('Text to type'),
    },
    ['window_title', 'action'],
  ),
  // 55
  tool(
    'detect_runtimes',
    'List the installed runtimes and developer tools with their versions.',
    { force_refresh: str('"true" to detect again instead of using the cache') },
    [],
  ),
  // 56
  tool(
    'run_task',
    'Test or analyse an app with the app-testing service: run its tests, take screenshots, detect its capabilities or check its health.',
    {
      project_path: str('Path of the project, for example a folder under the user\'s projects folder'),
      task: str('What to do (default: test)', ['test', 'screenshot', 'detect', 'health']),
      channel_id: str('Hub channel to report to'),
    },
    ['project_path', 'task'],
  ),
  // 57
  tool(
    'marketplace_browse',
    'Browse the Morvik Tool Marketplace by category or search text.\n\nPROAKTIV NUTZEN: Sobald eine Aufgabe eine Faehigkeit braucht, die du NICHT als eingebautes oder Custom-Tool hast, rufe ZUERST marketplace_browse auf - bevor du dem User sagst, du koenntest etwas nicht. Passendes Tool gefunden -> marketplace_install. Nichts Passendes -> baue selbst eins mit create_tool.',
    {
      category: str('Category (default: all)', ['all', ...MARKETPLACE_CATEGORIES]),
      query: str('Search text'),
    },
    [],
  ),
  // 58
  tool(
    'marketplace_install',
    'Install a tool from the Morvik Tool Marketplace as a custom tool, and test it afterwards.',
    {
      tool_name: str('Name of the tool'),
      test_after_install: str('"false" to skip the test after installing'),
    },
    ['tool_name'],
  ),
  // 59
  tool(
    'marketplace_publish',
    'Publish one of your custom tools to the Morvik Tool Marketplace.',
    {
      tool_name: str('Name of the custom tool'),
      category: str('Category', [...MARKETPLACE_CATEGORIES]),
      tags: str('Comma-separated tags'),
    },
    ['tool_name', 'category'],
  ),
  // 60
  tool(
    'tech_news',
    'Tech news: trending repositories, status of the AI providers, or the npm vulnerabilities of the current project.',
    {
      topic: str('Topic (default: trending)', ['trending', 'updates', 'security', 'releases', 'news']),
      language: str('Programming language filter'),
      limit: num('Number of entries (default: 10)'),
    },
    ['topic'],
  ),
  // 61
  tool(
    'set_auto_login',
    'Richtet die automatische Anmeldung des Systems fuer einen Benutzer ein (fuer Tests, die nach einem Neustart weiterlaufen). Danach clear_auto_login aufrufen um das Passwort aus der Registry zu entfernen.',
    {
      username: str('Benutzername'),
      password: str('Passwort des Benutzers'),
      domain: str('Domaene (optional)'),
    },
    ['username', 'password'],
  ),
  // 62
  tool(
    'clear_auto_login',
    'Entfernt die automatische Anmeldung und das gespeicherte Passwort. Sollte nach dem automatischen Login aufgerufen werden.',
    {},
    [],
  ),
  // 63
  tool(
    'hosting',
    `Verwaltet Hetzner Cloud Server und Domains ueber den Dienst des Herstellers (Pfad "/api/v1/hosting/"). Die Preise enthalten die Marge des Herstellers und werden vom Guthaben des Kontos abgebucht. Aktionen: ${HOSTING_ACTIONS.join(', ')}. Beispiel: create_server mit name "web-1" oder register_domain mit domain_name "example.com". Auth laeuft automatisch ueber den Agent-Token.`,
    {
      action: str('Aktion', HOSTING_ACTIONS),
      server_id: str('Server-Id'),
      name: str('Name des neuen Servers'),
      server_type: str('Servertyp, zum Beispiel cx22'),
      image: str('Image, zum Beispiel ubuntu-24.04'),
      location: str('Standort (Standard: fsn1)'),
      ssh_keys: str('SSH-Schluessel, durch Kommas getrennt'),
      server_action_type: str('Aktion fuer server_action', ['start', 'stop', 'restart', 'rebuild', 'delete']),
      domain_name: str('Domain, zum Beispiel example.com'),
      years: str('Laufzeit in Jahren'),
      record_type: str('DNS-Eintragstyp', ['A', 'AAAA', 'CNAME', 'MX', 'TXT', 'NS', 'SRV']),
      record_name: str('Name des DNS-Eintrags'),
      record_value: str('Wert des DNS-Eintrags'),
      record_ttl: str('TTL des DNS-Eintrags in Sekunden'),
      record_id: str('Id des DNS-Eintrags'),
      amount: str('Betrag fuer topup_balance'),
    },
    ['action'],
  ),
  // 64
  tool(
    'codebase_map',
    'Kompakte Uebersicht ueber die Dateien und Symbole des Projekts. TOKEN-SPAREN: Nutze das ZUERST um dich zu orientieren, statt viele Dateien komplett zu lesen. Baut den Graphen automatisch beim ersten Aufruf.',
    { path: str('Projektpfad (Standard: das aktive Projekt)') },
    [],
  ),
  // 65
  tool(
    'codebase_query',
    'Sucht Dateien und Symbole im Symbolgraphen des Projekts. TOKEN-SPAREN: So findest du gezielt die richtige Stelle und liest dann nur diese eine Datei, statt das ganze Projekt durchzugehen.',
    {
      query: str('Gesuchter Name oder Begriff'),
      path: str('Projektpfad (Standard: das aktive Projekt)'),
    },
    ['query'],
  ),
  // 66
  tool(
    'codebase_index',
    'Baut den Symbolgraphen des Projekts (neu) auf und speichert ihn im Projekt.',
    { path: str('Projektpfad (Standard: das aktive Projekt)') },
    [],
  ),
  // 67
  tool(
    'schedule_task',
    'Legt einen wiederkehrenden autonomen Task im lokalen Planer an: der Prompt wird im angegebenen Intervall ausgefuehrt. WICHTIG: Wenn der User einen wiederkehrenden/zeitlichen Auftrag will, MUSST du dieses Tool AUFRUFEN (ausfuehren) - NICHT nur in Textform ankuendigen oder beschreiben. Ein nur angekuendigter Task ohne echten Aufruf existiert nicht. Rufe es sofort auf fuer jede dauerhafte Ueberwachung oder jeden wiederkehrenden Job. Beispiele: "Pruefe jede Stunde ob die Website erreichbar ist", "Schau alle 30 Minuten nach neuen Fehlern im Log", "Fasse jeden Morgen die offenen Aufgaben zusammen". Der prompt muss eine VOLLSTAENDIGE, eigenstaendige Anweisung sein - er laeuft spaeter ohne den aktuellen Gespraechskontext (also alles Noetige reinschreiben: was pruefen, worauf achten, was bei Fehler/Bug tun).',
    {
      name: str('Kurzer Name des Tasks'),
      prompt: str('Vollstaendige Anweisung, die bei jedem Lauf ausgefuehrt wird'),
      interval_minutes: num('Intervall in Minuten'),
      workspace: str('Arbeitsordner (Pfad), in dem der prompt bei jedem Lauf ausgefuehrt wird (Standard: Pfad des aktiven Projekts)'),
      enabled: bool('Sofort aktiv (Standard: true)'),
    },
    ['name', 'prompt', 'interval_minutes'],
  ),
  // 68
  tool(
    'list_scheduled_tasks',
    'Listet die wiederkehrenden Tasks mit Intervall, Status und letzten Laeufen. Nutze das um zu pruefen ob ein Task schon existiert (bevor du einen doppelten anlegst) oder um den Status deiner autonomen Loops zu sehen.',
    {},
    [],
  ),
  // 69
  tool(
    'remove_scheduled_task',
    'Entfernt einen wiederkehrenden Task, angegeben ueber seine Id oder seinen Namen.',
    {
      id: str('Id des Tasks'),
      name: str('Name des Tasks'),
    },
    [],
  ),
]);

/** Names of all built-in tools, in catalogue order. */
export const AGENT_TOOL_NAMES: readonly string[] = AGENT_TOOLS.map((t) => t.name);
