// Command lines that the front end hands to `execute_command` (run by
// /bin/sh -c) or to a server's shell over SSH. Every data value put into a
// line (a path, a name, a message, a pattern) is one argument quoted for the
// interpreter that reads it, so that no character in it changes what the line
// does; only inputs that are command lines by purpose run as given.

/** Programs this platform runs for the tools. */
export const PROGRAMS = {
  shell: '/bin/sh',
  screenshot: 'import',
  monitors: 'xrandr',
} as const;

/**
 * One argument for a POSIX shell: single quotes, a quote inside written '\''.
 * Any text, the empty one included, comes out as exactly one word.
 */
export function quoteSh(value: string): string {
  return `'${String(value).replace(/'/g, `'\\''`)}'`;
}

/** One argument for PowerShell: single quotes, a quote inside doubled. */
export function quotePowerShell(value: string): string {
  return `'${String(value).replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
}

// ---- Lines of the git, command, build, test, package and project tools ----

/**
 * This platform's names for the programs the tools name: Debian calls its
 * Python interpreter python3 and ships no program named python; a virtual
 * environment keeps its programs in bin, not Scripts.
 */
export const PROGRAM_NAMES = {
  python: 'python3',
  pip: 'pip',
  venvPip: 'venv/bin/pip',
} as const;

/** Where a line sends output it discards. */
export const NULL_DEVICE = '/dev/null';

const PLAIN_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

/**
 * One argument for a POSIX shell, left bare when it holds only characters the
 * shell takes literally, otherwise quoted as `quoteSh` does.
 */
export function shArg(value: string): string {
  const v = String(value);
  return PLAIN_WORD.test(v) ? v : quoteSh(v);
}

/**
 * Runs `line` in `folder`: the line stops when the folder cannot be entered,
 * so nothing meant for that folder runs in another one.
 */
export function inFolder(folder: string, line: string): string {
  return `cd -- ${shArg(folder)} && {\n${line}\n}`;
}

/**
 * inFolder for a folder given as on a shell: a leading "~/" (or "~" alone)
 * means the login's home ("$HOME" of the shell that runs the line, here or on
 * a server); the rest stays one quoted word.
 */
export function inLoginFolder(folder: string, line: string): string {
  if (folder !== '~' && !folder.startsWith('~/')) return inFolder(folder, line);
  const rest = folder.slice(2);
  return `cd -- "$HOME"${rest ? `/${shArg(rest)}` : ''} && {\n${line}\n}`;
}

/**
 * Quoting keeps a value one argument, but a program still reads an argument
 * beginning with "-" as an option. Values that stand in a program's positional
 * place are refused in that case.
 */
export function refuseOptionLike(value: string, what: string): void {
  if (value.startsWith('-')) throw new Error(`${what} darf nicht mit "-" beginnen: ${value}`);
}

const args = (values: readonly string[]): string => values.map(shArg).join(' ');

/** The test commands of `run_tests`; f is the filter (empty: none). */
export const testLines = {
  vitest(f: string): string {
    if (f) refuseOptionLike(f, 'Test-Filter');
    return f ? `npx vitest run --reporter=verbose ${shArg(f)}` : 'npx vitest run --reporter=verbose';
  },
  /** The filter is the value of one option here, so it may begin with "-". */
  npmPattern: (f: string): string => `npm test -- ${shArg(`--testPathPattern=${f}`)}`,
  npmPassWithNoTests: (): string => 'npm test -- --passWithNoTests',
  npm: (): string => 'npm test',
  pytest(f: string): string {
    if (f) refuseOptionLike(f, 'Test-Filter');
    return f ? `${PROGRAM_NAMES.python} -m pytest ${shArg(f)} -v` : `${PROGRAM_NAMES.python} -m pytest -v`;
  },
  cargo(f: string): string {
    if (f) refuseOptionLike(f, 'Test-Filter');
    return f ? `cargo test ${shArg(f)}` : 'cargo test';
  },
  go: (f: string): string => (f ? `go test ./... -run ${shArg(f)}` : 'go test ./...'),
};

export type PackageManager = 'npm' | 'pip' | 'cargo' | 'composer';

/**
 * The line of `package_manage` for a manager, an action and the package names.
 * Package names and the action stand in positional places: one beginning with
 * "-" is refused.
 */
export function packageLine(manager: PackageManager, action: string, packages: readonly string[], dev: boolean): string {
  refuseOptionLike(action, 'Aktion');
  for (const p of packages) refuseOptionLike(p, 'Paketname');
  const p = args(packages);
  const withP = (line: string): string => (p ? `${line} ${p}` : line);
  const pip = PROGRAM_NAMES.pip;
  if (manager === 'composer') return withP(`composer ${shArg(action)}`).trim();
  const table: Record<PackageManager, Record<string, () => string>> = {
    npm: {
      install: () => 'npm install',
      add: () => withP(dev ? 'npm install --save-dev' : 'npm install'),
      remove: () => withP('npm uninstall'),
      update: () => withP('npm update'),
      audit: () => 'npm audit',
      list: () => 'npm list --depth=0',
      outdated: () => 'npm outdated',
    },
    pip: {
      install: () => `${pip} install -r requirements.txt`,
      add: () => withP(`${pip} install`),
      remove: () => withP(`${pip} uninstall -y`),
      update: () => (p ? `${pip} install --upgrade ${p}` : `${pip} list --outdated`),
      audit: () => `pip-audit 2>${NULL_DEVICE} || safety check 2>${NULL_DEVICE} || echo pip-audit not installed`,
      list: () => `${pip} list`,
      outdated: () => `${pip} list --outdated`,
    },
    cargo: {
      install: () => 'cargo build',
      add: () => withP('cargo add'),
      remove: () => withP('cargo remove'),
      update: () => withP('cargo update'),
      audit: () => `cargo audit 2>${NULL_DEVICE} || echo cargo-audit not installed`,
      list: () => 'cargo tree --depth=1',
      outdated: () => `cargo outdated 2>${NULL_DEVICE} || echo cargo-outdated not installed`,
    },
    composer: {},
  };
  const forms = table[manager];
  const form = Object.prototype.hasOwnProperty.call(forms, action) ? forms[action] : undefined;
  if (form) return form();
  return `${manager === 'pip' ? pip : manager} ${shArg(action)}`;
}

/** One command of a project template; `cwd` is the folder it runs in, or null. */
export interface TemplateStep {
  line: string;
  cwd: string | null;
}

export const PROJECT_TEMPLATES = [
  'react-vite-ts',
  'react-tauri',
  'fastapi',
  'django-rest',
  'node-express-ts',
  'python-cli',
  'rust-cli',
  'react-native-expo',
  'static-html',
] as const;

/**
 * The commands that create a project from a template: n is the project name,
 * t the project folder, parent the folder it lies in. Null for an unknown
 * template. A name or folder beginning with "-" is refused: the programs would
 * read it as an option. A name holding "/", "\" or ".." is refused too: the
 * project would land in another folder than the one given ("../../x").
 */
export function templateSteps(template: string, n: string, t: string, parent: string): TemplateStep[] | null {
  if (!(PROJECT_TEMPLATES as readonly string[]).includes(template)) return null;
  if (/[/\\]|\.\./.test(n)) throw new Error(`Projektname darf kein "/", "\\" oder ".." enthalten: ${n}`);
  refuseOptionLike(n, 'Projektname');
  refuseOptionLike(t, 'Projektordner');
  const py = PROGRAM_NAMES.python;
  const mkdir: TemplateStep = { line: `mkdir -p -- ${shArg(t)}`, cwd: null };
  const inT = (line: string): TemplateStep => ({ line, cwd: t });
  switch (template) {
    case 'react-vite-ts':
      return [{ line: `npm create vite@latest ${shArg(n)} -- --template react-ts`, cwd: parent }, inT('npm install')];
    case 'react-tauri':
      return [{ line: `npm create tauri-app@latest ${shArg(n)} -- --template react-ts`, cwd: parent }, inT('npm install')];
    case 'fastapi':
      return [
        mkdir,
        { line: `${py} -m venv ${shArg(`${t}/venv`)}`, cwd: null },
        // always quoted: a bare first word holding "=" could be read as an assignment
        { line: `${quoteSh(`${t}/${PROGRAM_NAMES.venvPip}`)} install fastapi uvicorn`, cwd: null },
      ];
    case 'django-rest':
      return [
        { line: `django-admin startproject ${shArg(n)} ${shArg(t)}`, cwd: null },
        inT(`${py} -m pip install djangorestframework`),
      ];
    case 'node-express-ts':
      return [
        mkdir,
        inT('npm init -y'),
        inT('npm install express'),
        inT('npm install -D typescript ts-node @types/express @types/node'),
      ];
    case 'rust-cli':
      return [{ line: `cargo new ${shArg(n)} --bin`, cwd: parent }];
    case 'react-native-expo':
      return [{ line: `npx create-expo-app ${shArg(n)} --template blank-typescript`, cwd: parent }];
    default: // python-cli, static-html
      return [mkdir];
  }
}

/**
 * The first commit of a new project. `--allow-empty` gives a template that
 * only creates its folder its first commit as well.
 */
export function initialCommitLine(template: string): string {
  return `git init && git add . && git commit --allow-empty -m ${shArg(`Initial commit (${template} template)`)}`;
}

export const TAILWIND_LINE = 'npm install -D tailwindcss postcss autoprefixer && npx tailwindcss init -p';

// ---- Lines of the workbench panels ----

/** A program with its arguments, each one quoted word: `git 'add' '--' 'a b'`. */
export function programLine(program: string, args: readonly string[]): string {
  return [program, ...args].map(quoteSh).join(' ');
}

/**
 * Lists the files under the working folder, recursively, as paths relative to
 * it joined with "/", at most `limit` of them, leaving out every path that
 * contains "node_modules", "__pycache__" or ".git" (in any case). POSIX tools
 * only.
 */
export function fileListingLine(limit: number): string {
  const max = Math.max(0, Math.floor(limit));
  return (
    "find . -type f -print | sed 's|^\\./||' | " +
    'grep -v -i -F -e node_modules -e __pycache__ -e .git | ' +
    `head -n ${max}`
  );
}

// ---- Lines of the file explorer's run-command detection ----

/**
 * Listings that print bare names, one per line, in the folder they run in.
 * An empty listing prints nothing to standard output.
 */
export const explorerLines = {
  /** The ".py" files of the folder. */
  pythonFiles: (): string => 'ls -1d -- *.py',
  /** The same, with the complaint about no match discarded. */
  pythonFilesQuiet: (): string => `ls -1d -- *.py 2>${NULL_DEVICE}`,
  /** The executable files directly in dist/ (programs of this platform carry no ".exe"). */
  distPrograms: (): string =>
    `for f in dist/*; do [ -f "$f" ] && [ -x "$f" ] && printf '%s\\n' "\${f#dist/}"; done 2>${NULL_DEVICE}; true`,
};

/** The run command of a program found in dist/: its path below the project, quoted. */
export function distProgramCommand(name: string): string {
  return quoteSh(`dist/${name}`);
}

/** A Python script started by the interpreter, its file name one argument. */
export function pythonScriptCommand(script: string, ...args: string[]): string {
  return [PROGRAM_NAMES.python, shArg(script), ...args].join(' ');
}

const MODULE_NAME = /^[A-Za-z0-9_.]+$/;

/**
 * A Python module started with "-m". Only names of letters, digits, "_" and
 * "." are taken: a name read from a project file that holds anything else
 * gives null, so no text of such a file becomes shell syntax.
 */
export function pythonModuleCommand(module: string): string | null {
  return MODULE_NAME.test(module) ? `${PROGRAM_NAMES.python} -m ${module}` : null;
}

// ---- Lines of the direct commands ----

/** Programs of this system that stand for the app keywords of the direct commands. */
export const APP_PROGRAMS: Readonly<Record<string, string>> = {
  excel: 'localc',
  winword: 'lowriter',
  notepad: 'gedit',
  chrome: 'chromium',
  firefox: 'firefox',
  explorer: 'nautilus',
  wt: 'x-terminal-emulator',
  code: 'code',
};

/** The exit code of an app start line whose program is not on PATH. */
export const APP_NOT_FOUND_EXIT = 127;

/**
 * Starts a program detached from the caller (its own session, no terminal,
 * output discarded), with the file as its one argument when given; the line
 * returns at once. The program is looked up on PATH first: the detached start
 * would succeed before the lookup, so a missing program ends the line with
 * APP_NOT_FOUND_EXIT instead. The program and the file are one quoted word
 * each, after "--", so a leading "-" is never read as an option.
 */
export function appStartLine(program: string, file?: string): string {
  const words = [program, ...(file ? [file] : [])].map(quoteSh).join(' ');
  const lookup = `command -v -- ${quoteSh(program)} >${NULL_DEVICE} 2>&1 || exit ${APP_NOT_FOUND_EXIT}`;
  return `${lookup}; setsid -f -- ${words} >${NULL_DEVICE} 2>&1 <${NULL_DEVICE}`;
}

/** Seconds a direct text search may take. */
export const TEXT_SEARCH_SECONDS = 60;

/**
 * Recursive, case-insensitive text search printing file names and line
 * numbers; the query follows -e and the folder follows --, so neither can be
 * read as an option.
 */
export function textSearchLine(query: string, folder: string): string {
  return `timeout ${TEXT_SEARCH_SECONDS} grep -r -i -n -e ${quoteSh(query)} -- ${quoteSh(folder)}`;
}

// ---- Lines of the checkers (live diagnostics and the self-diagnosis) ----

/**
 * A path in an operand's place: one beginning with "-" gets "./" in front, so
 * that no checker reads it as an option.
 */
export function operand(path: string): string {
  return path.startsWith('-') ? `./${path}` : path;
}

/**
 * The interpreters the Python check tries, in order: this platform's name for
 * Python, then the plain name some systems use instead.
 */
export const PYTHON_CHECKERS = [PROGRAM_NAMES.python, 'python'] as const;

/** The checkers of single files and of a TypeScript project; every value one quoted word. */
export const checkerLines = {
  pyCompile: (interpreter: string, path: string): string => programLine(interpreter, ['-m', 'py_compile', operand(path)]),
  /** `--no-install`: only an ESLint the project has is run, nothing is downloaded. */
  eslint: (path: string): string => programLine('npx', ['--no-install', 'eslint', '--format', 'json', operand(path)]),
  nodeCheck: (path: string): string => programLine('node', ['--check', operand(path)]),
  tscProject: (): string => programLine('npx', ['--no-install', 'tsc', '--noEmit']),
};

/** The programs of the self-diagnosis, run in the program's own working folder. */
export const selfCheckLines = {
  lintArgs: (autofix: boolean): string[] => ['run', '--silent', 'lint', ...(autofix ? ['--', '--fix'] : [])],
  /** `--no-install`: the type check never downloads a package named "tsc". */
  typeCheckArgs: (): string[] => ['--no-install', 'tsc', '--noEmit'],
  /** A program with its arguments, in `folder` (relative to the working folder) when one is given. */
  line(program: string, args: readonly string[], folder = ''): string {
    const line = programLine(program, args);
    return folder && folder !== '.' ? inFolder(folder, line) : line;
  },
};

// ---- Lines of the code search and rename tools ----

/** The file patterns `code_rename` searches when it is given none. */
export const RENAME_INCLUDES = ['*.ts', '*.tsx', '*.js', '*.jsx', '*.py', '*.rs'] as const;

/** The text as an extended regular expression that matches only itself. */
export function escapeEre(text: string): string {
  return String(text).replace(/[.[\]()*+?{}|^$\\]/g, '\\$&');
}

const includeArgs = (patterns: readonly string[]): string => patterns.map((p) => quoteSh(`--include=${p}`)).join(' ');

/**
 * grep over a folder, recursive, colour off, its error output discarded. The
 * pattern is one argument after `-e` and the folder one after `--`, so neither
 * is ever read as an option (a pattern "-f/etc/passwd" is searched for, not a
 * file of patterns).
 */
function grepLine(options: string, includes: readonly string[], pattern: string, folder: string): string {
  const inc = includes.length > 0 ? ` ${includeArgs(includes)}` : '';
  return `grep ${options} --color=never${inc} -E -e ${quoteSh(pattern)} -- ${quoteSh(folder)} 2>${NULL_DEVICE}`;
}

export const grepLines = {
  /** Matching lines with their file and line number. */
  search: (pattern: string, folder: string, filePattern: string): string =>
    grepLine('-rn', filePattern ? [filePattern] : [], pattern, folder),
  /** The files that hold `name` literally as a whole word. */
  filesWithWord: (name: string, folder: string, filePattern: string): string =>
    grepLine('-rl', filePattern ? [filePattern] : RENAME_INCLUDES, `\\b${escapeEre(name)}\\b`, folder),
};

/** The files changed since the last commit, one per line. */
export const CHANGED_FILES_LINE = 'git diff --name-only HEAD';

// ---- Lines of the package and template panels ----

/** The names of a folder's entries, one per line, hidden ones included. */
export const FOLDER_LISTING_LINE = 'ls -1A';

/** The package managers the package panel runs. */
export type PanelPackageManager = 'npm' | 'yarn' | 'pnpm' | 'pip';

/**
 * The package panel's lines. Every package name is one argument; a name
 * beginning with "-" is refused before any line is built (the managers would
 * read it as an option, and names also come from the project's own files).
 */
export const packagePanelLines = {
  outdated(manager: PanelPackageManager): string {
    if (manager === 'pip') return `${PROGRAM_NAMES.pip} list --outdated --format=json`;
    if (manager === 'pnpm') return 'pnpm outdated --format=json';
    return `${manager} outdated --json`;
  },
  installedPip: (): string => `${PROGRAM_NAMES.pip} list --format=json`,
  audit: (manager: 'npm' | 'yarn' | 'pnpm'): string => `${manager} audit --json`,
  install(manager: PanelPackageManager, name: string, dev: boolean): string {
    refuseOptionLike(name, 'Paketname');
    const n = shArg(name);
    if (manager === 'yarn') return dev ? `yarn add ${n} --dev` : `yarn add ${n}`;
    if (manager === 'pnpm') return dev ? `pnpm add ${n} --save-dev` : `pnpm add ${n}`;
    if (manager === 'pip') return `${PROGRAM_NAMES.pip} install ${n}`;
    return `npm install ${n} ${dev ? '--save-dev' : '--save'}`;
  },
  update(manager: PanelPackageManager, name: string): string {
    refuseOptionLike(name, 'Paketname');
    const n = shArg(name);
    if (manager === 'yarn') return `yarn upgrade ${n} --latest`;
    if (manager === 'pnpm') return `pnpm update ${n} --latest`;
    if (manager === 'pip') return `${PROGRAM_NAMES.pip} install --upgrade ${n}`;
    return `npm install ${shArg(`${name}@latest`)}`;
  },
  remove(manager: PanelPackageManager, name: string): string {
    refuseOptionLike(name, 'Paketname');
    const n = shArg(name);
    if (manager === 'yarn') return `yarn remove ${n}`;
    if (manager === 'pnpm') return `pnpm remove ${n}`;
    if (manager === 'pip') return `${PROGRAM_NAMES.pip} uninstall ${n} -y`;
    return `npm uninstall ${n}`;
  },
  /** The audit fix as the panel labels it and runs it. */
  auditFix(manager: PanelPackageManager | 'cargo' | null): string {
    if (manager === 'yarn') return 'yarn audit fix';
    if (manager === 'pnpm') return 'pnpm audit --fix';
    return 'npm audit fix';
  },
};

/** The template panel's lines. */
export const templatePanelLines = {
  /** Creates a folder with its missing parents; an existing folder is no failure. */
  makeFolder: (path: string): string => makeFolderLine(path),
  /** Prints each of the paths that exists, one per line. */
  existingPaths: (paths: readonly string[]): string =>
    `for f in ${paths.map(quoteSh).join(' ')}; do [ -e "$f" ] && printf '%s\\n' "$f"; done; true`,
  /** A new virtual environment "venv" in the working folder. */
  venv: (): string => `${PROGRAM_NAMES.python} -m venv venv`,
  /** A scaffolder of the npm registry at one version (`name@version` stays one argument). */
  scaffolder: (runner: 'npm create' | 'npx', name: string, version: string, rest: string): string =>
    `${runner} ${shArg(`${name}@${version}`)} ${rest}`,
};
/**
 * Creates a folder with any missing parents; an existing folder is no
 * failure. The path is one argument, never an option.
 */
export function makeFolderLine(folder: string): string {
  return `mkdir -p -- ${quoteSh(folder)}`;
}

// ---- Lines of the process panel and the watcher ----

/** A TCP port as the lines below take it: a whole number from 1 to 65535. */
export function isTcpPort(port: unknown): port is number {
  return typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535;
}

/**
 * Ends, with SIGKILL, exactly the processes listening on that TCP port (IPv4
 * and IPv6); error output is discarded. `ss` filters by the port number itself,
 * so port 3000 never matches a listener on 30001. Null, and nothing to run,
 * when the value is not a TCP port.
 */
export function stopPortLine(port: number): string | null {
  if (!isTcpPort(port)) return null;
  return (
    `ss -Hltnp ${quoteSh(`sport = :${port}`)} 2>${NULL_DEVICE} | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u | ` +
    `while read -r pid; do kill -9 "$pid" 2>${NULL_DEVICE}; done`
  );
}

/**
 * Prints one line per socket listening on that TCP port and nothing when none
 * listens. Null when the value is not a TCP port.
 */
export function portListeningLine(port: number): string | null {
  if (!isTcpPort(port)) return null;
  return `ss -Hltn ${quoteSh(`sport = :${port}`)}`;
}

/** The git lines of the watcher; `since` is a commit the watcher saw before. */
export const watcherGitLines = {
  head: (): string => 'git rev-parse --short HEAD',
  newCommits(since: string): string {
    refuseOptionLike(since, 'Commit');
    return `git log ${shArg(`${since}..HEAD`)} --oneline`;
  },
  status: (): string => 'git status --porcelain',
};

// ---- Lines of the self-bridge ----

/**
 * Creates a folder with its parents; the folder itself, when this line
 * creates it, is readable and writable by the user alone. A folder that is
 * already there keeps its permissions.
 */
export function privateFolderLine(folder: string): string {
  return `mkdir -p -m 700 -- ${quoteSh(folder)}`;
}

/** Removes a file; a file that is not there is no failure. */
export function removeFileLine(file: string): string {
  return `rm -f -- ${quoteSh(file)}`;
}

// ---- Lines of the deployment, container and database tools ----

/** The lines `deploy` runs on the server, in the project's path (see `inFolder`). */
export const deployLines = {
  gitPull: (): string => 'git pull',
  /** Prints "npm" when the folder holds package.json. */
  hasPackageJson: (): string => 'test -f package.json && echo npm',
  /** Prints "pip" when the folder holds requirements.txt. */
  hasRequirements: (): string => 'test -f requirements.txt && echo pip',
  npmInstall: (): string => 'npm install --production',
  pipInstall: (): string => `${PROGRAM_NAMES.pip} install -r requirements.txt`,
  /** A value holding a blank is a command line by purpose; a bare name is a systemd unit. */
  restart: (service: string): string => (service.includes(' ') ? service : `sudo systemctl restart ${shArg(service)}`),
};

/** The options every `ssh` start gets: never a prompt, a new host key taken, a bounded connect. */
export const SSH_BATCH_OPTIONS = ['-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=accept-new', '-o', 'ConnectTimeout=10'] as const;

/**
 * One argument inside rsync's `-e` value: rsync splits that value at blanks
 * and keeps what stands in single quotes together, a quote written twice.
 */
export function quoteRsyncArg(value: string): string {
  return `'${String(value).replace(/'/g, "''")}'`;
}

export interface RsyncDeployInput {
  /** The local copy; its contents go over. */
  source: string;
  user: string;
  host: string;
  port: number;
  /** Private key file, already expanded (no shell reads "~" inside `-e`). */
  keyFile: string;
  /** The project's folder on the server. */
  target: string;
}

const withSlash = (p: string): string => (p.endsWith('/') ? p : `${p}/`);

/**
 * rsync of the local copy into the server path, leaving out node_modules, .git
 * and __pycache__, over ssh with the server's key and port. "--" ends rsync's
 * options, so neither end is read as one.
 */
export function rsyncDeployLine(input: RsyncDeployInput): string {
  const ssh = ['ssh', ...SSH_BATCH_OPTIONS, '-i', quoteRsyncArg(input.keyFile), '-p', String(input.port)].join(' ');
  const excludes = ['node_modules', '.git', '__pycache__'].map((e) => `--exclude ${shArg(e)}`).join(' ');
  const source = withSlash(input.source.replace(/\\/g, '/'));
  const target = `${input.user}@${input.host}:${withSlash(input.target)}`;
  return `rsync -avz ${excludes} -e ${quoteSh(ssh)} -- ${shArg(source)} ${shArg(target)}`;
}

// ---- Lines of the web tools (HTTP request, trending repositories, npm audit) ----

/** curl's write-out after the body: status and total time, each behind its marker. */
export const HTTP_WRITE_OUT = '\\n---HTTP_STATUS:%{http_code}---\\nTIME_TOTAL:%{time_total}s';

export interface HttpRequestLine {
  url: string;
  method: string;
  /** Seconds; curl's --max-time. */
  maxTimeSeconds: number;
  headers: ReadonlyArray<readonly [string, string]>;
  /** Sent as it is; null: no body. */
  body: string | null;
}

/**
 * One HTTP request with curl, the response body followed by the write-out
 * block. Every value is one argument. curl would read a local file for a
 * header or body beginning with "@", take an address beginning with "-" as an
 * option and fetch file:// addresses: the body goes as --data-raw (never read
 * from a file), a header name beginning with "@" is refused, the address
 * follows --url, and only http and https are spoken, redirects included.
 */
export function httpRequestLine(req: HttpRequestLine): string {
  const words = ['curl', '-s', '-w', HTTP_WRITE_OUT, '-X', req.method, '--max-time', String(req.maxTimeSeconds)];
  for (const [name, value] of req.headers) {
    if (name.startsWith('@')) throw new Error(`Header-Name darf nicht mit "@" beginnen: ${name}`);
    words.push('-H', `${name}: ${value}`);
  }
  if (req.body !== null) words.push('--data-raw', req.body);
  words.push('--proto', '=http,https', '--proto-redir', '=http,https', '--url', req.url);
  return words.map(shArg).join(' ');
}

/** A plain GET of an address with curl, the body on standard output. */
export function httpGetLine(url: string): string {
  return `curl -s --url ${shArg(url)}`;
}

/** npm's audit report as JSON in `folder`, its error output discarded. */
export function npmAuditLine(folder: string): string {
  return inFolder(folder, `npm audit --json 2>${NULL_DEVICE}`);
}
// ---- Lines of the process and security-audit tools ----

/**
 * procps' kill program. The shell's built-in kill of /bin/sh (dash) does not
 * take "--", the program does.
 */
export const KILL_PROGRAM = '/bin/kill';

/**
 * One table of every process: the header line, then per process its pid
 * (right-aligned), its state (one letter, "Z" for a process that has ended
 * and was not yet collected by its parent), its name as the kernel keeps it
 * (at most 15 characters, padded to 15) and its command line.
 */
export const PROCESS_TABLE_LINE = 'ps -e -o pid=PID -o s=S -o comm=NAME -o args=COMMAND';

/**
 * A process id as `kill` takes it: a whole number above 0 (0 and -1 would
 * mean the caller's process group and every process).
 */
export function isProcessId(pid: unknown): pid is number {
  return typeof pid === 'number' && Number.isSafeInteger(pid) && pid > 0;
}

/** Ends the processes with SIGKILL. Null, and nothing to run, when the list is empty or holds anything but process ids. */
export function killLine(pids: readonly number[]): string | null {
  if (pids.length === 0 || !pids.every(isProcessId)) return null;
  return `${KILL_PROGRAM} -9 -- ${pids.join(' ')}`;
}

/**
 * The TCP sockets of any state (IPv4 and IPv6) whose local port is the port,
 * one line each with their processes; nothing when there are none. Null when
 * the value is not a TCP port.
 */
export function portSocketsLine(port: number): string | null {
  if (!isTcpPort(port)) return null;
  return `ss -Htanp ${quoteSh(`sport = :${port}`)}`;
}

/**
 * Ends with SIGKILL every process holding a TCP socket whose local port is
 * the port: its listeners and the connections they accepted, never a program
 * that is merely connected to that port somewhere. Ends non-zero when `ss`
 * fails or a process could not be ended (the reason on standard error). Null
 * when the value is not a TCP port.
 */
export function killPortLine(port: number): string | null {
  const sockets = portSocketsLine(port);
  if (sockets === null) return null;
  return [
    `out=$(${sockets}) || exit $?`,
    'rc=0',
    `for p in $(printf '%s\\n' "$out" | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); do ${KILL_PROGRAM} -9 -- "$p" || rc=1; done`,
    'exit $rc',
  ].join('\n');
}

/**
 * Starts a command line (run as given: it is one by purpose) through the
 * shell in a session of its own, detached, its streams on the null device, in
 * `folder` when one is given; the line returns at once.
 */
export function detachedStartLine(command: string, folder: string): string {
  const line = `setsid -f -- ${PROGRAMS.shell} -c ${quoteSh(command)} >${NULL_DEVICE} 2>&1 <${NULL_DEVICE}`;
  return folder ? inFolder(folder, line) : line;
}

/** The files the security audit searches. */
export const AUDIT_CODE_FILES = ['*.ts', '*.js', '*.py'] as const;
export const AUDIT_SECRET_FILES = [...AUDIT_CODE_FILES, '*.env'] as const;

/** How the audit's grep reads its pattern: extended (POSIX) or Perl-compatible. */
export type AuditPatternKind = 'extended' | 'perl';

export interface AuditSearch {
  pattern: string;
  kind: AuditPatternKind;
  includes: readonly string[];
  /** File names never searched besides everything under node_modules. */
  excludes: readonly string[];
  /** Only the matching text of each match, the file name ended by a NUL byte ("file\0line:match"); else "file:line:text". */
  onlyMatch: boolean;
  /** At most this many lines are printed. */
  limit: number;
}

/**
 * A recursive, case-insensitive search of the root for the security audit,
 * leaving out node_modules; error output discarded. The pattern is one
 * argument after `-e` and the root one after `--`.
 */
export function auditSearchLine(search: AuditSearch, root: string): string {
  const words = [
    'grep -r -i -n --color=never',
    search.onlyMatch ? '-o -Z' : '',
    ...search.includes.map((p) => quoteSh(`--include=${p}`)),
    '--exclude-dir=node_modules',
    ...search.excludes.map((p) => quoteSh(`--exclude=${p}`)),
    search.kind === 'perl' ? '-P' : '-E',
    `-e ${quoteSh(search.pattern)}`,
    `-- ${quoteSh(root)}`,
  ].filter(Boolean);
  return `${words.join(' ')} 2>${NULL_DEVICE} | head -n ${Math.max(1, Math.floor(search.limit))}`;
}

/** npm's audit of the project as JSON, its error output discarded (run in the project folder). */
export const NPM_AUDIT_LINE = `npm audit --json 2>${NULL_DEVICE}`;

// ---- Lines of the app test runs ----

/**
 * Prints only the HTTP status code of a GET of `url`, the body discarded;
 * "000" when nothing answers.
 */
export function httpStatusLine(url: string): string {
  return `curl -s -o ${NULL_DEVICE} -w '%{http_code}' ${quoteSh(url)}`;
}

/** The Python program `python` (a path) with plain words after it: `'/usr/bin/python3' main.py --help`. */
export function pythonRunLine(python: string, ...words: string[]): string {
  return [quoteSh(python), ...words.map(shArg)].join(' ');
}

/** Imports the modules named by its arguments one after another; the first that fails ends it with the interpreter's error. */
export const IMPORT_CHECK_PROGRAM = ['import sys', 'for name in sys.argv[1:]:', '    __import__(name)'].join('\n');

/** Runs the import check with each module name one argument of the program (never program text). */
export function pythonImportCheckLine(python: string, modules: readonly string[]): string {
  return [quoteSh(python), '-c', quoteSh(IMPORT_CHECK_PROGRAM), ...modules.map(quoteSh)].join(' ');
}

/**
 * Puts the folder named by its argument first on the module search path,
 * calls `load` of its `config` module and prints "OK: " with the first five
 * keys of the mapping it returns.
 */
export const CONFIG_CHECK_PROGRAM = [
  'import sys',
  'sys.path.insert(0, sys.argv[1])',
  'from config import load',
  'print("OK: " + str(list(load().keys())[:5]))',
].join('\n');

/** Runs the configuration check for `folder`, the folder one argument of the program. */
export function pythonConfigCheckLine(python: string, folder: string): string {
  return [quoteSh(python), '-c', quoteSh(CONFIG_CHECK_PROGRAM), quoteSh(folder)].join(' ');
}

/**
 * Every regular file below `folder` whose name ends in ".exe" (case-sensitive),
 * one full path per line, in name order.
 */
export function exeFilesLine(folder: string): string {
  return `find ${quoteSh(operand(folder))} -type f -name '*.exe' -print | LC_ALL=C sort`;
}

/** A Python string literal of `value` (JSON's escaping is valid Python). */
export function pythonStringLiteral(value: string): string {
  return JSON.stringify(value);
}

// ---- The hub assistant ----

/** The folder listing that opens the hub assistant's project context (run in the project folder). */
export const PROJECT_LISTING_LINE = 'ls -la';

/**
 * What the hub assistant's prompt tells the agent about this platform: its
 * name and the command lines it names for starting a program in the
 * background, reading its log and finding its process. The agent's lines run
 * under sh.
 */
export const HUB_PROMPT_PLATFORM = {
  name: 'Linux',
  backgroundStart: 'nohup python3 main.py > app.log 2>&1 &',
  readLog: 'cat <logfile>',
  findProcess: 'pgrep -af <name>',
} as const;

// ---- Lines of the media tools (placeholder picture, image download, ffmpeg, speech) ----

/**
 * Draws the placeholder picture and prints its path. Its arguments: the text
 * to draw, the target file, the font file (the default font when that one
 * cannot be loaded). The target's folder is created.
 */
export const PLACEHOLDER_IMAGE_PROGRAM = [
  'import os, sys',
  'from PIL import Image, ImageDraw, ImageFont',
  'text, path, font_path = sys.argv[1], sys.argv[2], sys.argv[3]',
  "img = Image.new('RGB', (1024, 1024), '#1a1b26')",
  'draw = ImageDraw.Draw(img)',
  'try:',
  '    font = ImageFont.truetype(font_path, 32)',
  'except Exception:',
  '    font = ImageFont.load_default()',
  "draw.text((50, 480), text, fill='#7aa2f7', font=font)",
  "draw.text((50, 520), 'Generated by Morvik Desktop', fill='#565f89', font=font)",
  'folder = os.path.dirname(path)',
  'if folder:',
  '    os.makedirs(folder, exist_ok=True)',
  'img.save(path)',
  'print(path)',
].join('\n');

/** The placeholder picture: the program run by Python with the texts as arguments. */
export function placeholderImageLine(text: string, path: string, fontFile: string): string {
  return programLine(PROGRAM_NAMES.python, ['-c', PLACEHOLDER_IMAGE_PROGRAM, text, path, fontFile]);
}

/**
 * Downloads an address to a file with curl. Only http and https are spoken,
 * the address follows --url (never read as an option), and an error status
 * fails the line instead of saving the error page as the file.
 */
export function imageDownloadLine(url: string, file: string): string {
  return ['curl', '-s', '--fail', '-o', file, '--proto', '=http,https', '--url', url].map(shArg).join(' ');
}

/**
 * ffmpeg with its arguments, each one word; existing outputs are overwritten
 * (-y) and the banner is left out, so that an error comes first on standard
 * error.
 */
export function ffmpegLine(args: readonly string[]): string {
  return ['ffmpeg', '-y', '-hide_banner', ...args].map(shArg).join(' ');
}

/**
 * ffmpeg drawing a text on a video. A text inside a filter description would
 * end its value at a quote or a colon and could add filters, so it goes to a
 * file of a private temporary folder, read by drawtext with expansion off
 * (drawn as written); the folder is removed afterwards and the line ends
 * with ffmpeg's exit code.
 */
export function videoTextLine(input: string, text: string, output: string): string {
  const filter =
    'drawtext=textfile=$dir/text.txt:expansion=none:fontsize=48:fontcolor=white:x=(w-text_w)/2:y=h-80';
  return [
    'dir=$(mktemp -d) || exit 1',
    `printf '%s' ${quoteSh(text)} >"$dir/text.txt"`,
    `ffmpeg -y -hide_banner -i ${shArg(input)} -vf "${filter}" ${shArg(output)}`,
    'rc=$?',
    'rm -rf -- "$dir"',
    'exit $rc',
  ].join('\n');
}

/**
 * The list file of ffmpeg's concat input: one `file '<path>'` line per path,
 * a quote inside a path written '\'' (the list file's own quoting).
 */
export function concatListText(paths: readonly string[]): string {
  return paths.map((p) => `file '${p.replace(/'/g, `'\\''`)}'\n`).join('');
}

/**
 * Speaks a text into an MP3 file with the edge_tts package and prints "OK".
 * Its arguments: the text, the voice, the rate, the file.
 */
export const SPEECH_PROGRAM = [
  'import asyncio, sys',
  'import edge_tts',
  'async def main():',
  '    await edge_tts.Communicate(sys.argv[1], sys.argv[2], rate=sys.argv[3]).save(sys.argv[4])',
  'asyncio.run(main())',
  "print('OK')",
].join('\n');

/** The speech program run by Python with the text, voice, rate and file as arguments. */
export function speechLine(text: string, voice: string, rate: string, file: string): string {
  return programLine(PROGRAM_NAMES.python, ['-c', SPEECH_PROGRAM, text, voice, rate, file]);
}

/** The player's command line (run as given: it is one by purpose) with the file as one more argument. */
export function playerLine(player: string, file: string): string {
  return `${player} ${quoteSh(file)}`;
}

// ---- Lines of the browser tools (Playwright test and page screenshot) ----

/** The browser Playwright starts and its further launch arguments. */
export interface PlaywrightBrowser {
  /** Path of the browser program; Playwright's own build is used while no such file exists. */
  program: string;
  args: readonly string[];
}

/**
 * Playwright's command-line tool of the project only: `--no-install` keeps npx
 * from fetching and running whatever the registry publishes as "playwright"
 * in a folder that has none.
 */
const PLAYWRIGHT_CLI = 'npx --no-install playwright';

export const playwrightLines = {
  /** Prints the version of the project's Playwright; fails when the project has none. */
  version: (): string => `${PLAYWRIGHT_CLI} --version`,
  /**
   * Installs @playwright/test at the given version into the folder (a
   * package.json made first when missing; a failure of that step is no
   * failure). Playwright's own browser is downloaded only while the browser
   * program named is not there.
   */
  install: (version: string, browserProgram: string): string =>
    `npm init -y 2>${NULL_DEVICE}; npm install -D ${shArg(`@playwright/test@${version}`)} && ` +
    `{ command -v -- ${quoteSh(browserProgram)} >${NULL_DEVICE} 2>&1 || ${PLAYWRIGHT_CLI} install chromium; }`,
  /** Runs one test file with the line reporter; the file is one argument, never an option. */
  test: (file: string): string => `${PLAYWRIGHT_CLI} test ${shArg(operand(file))} --reporter=line`,
  /** Runs a Node program file. */
  node: (script: string): string => programLine('node', [operand(script)]),
};

/**
 * The page screenshot: a Node program that loads @playwright/test as the
 * folder `from` resolves it, opens the address in the browser at the viewport
 * size and saves a full-page PNG to `file`. Failures print their message to
 * standard error and end with exit code 1. Every value is one argument.
 */
const SCREENSHOT_PROGRAM = `
const [from, url, file, width, height, program, extra] = process.argv.slice(1);
const fail = (err) => { console.error(err && err.message ? err.message : String(err)); process.exit(1); };
let chromium;
try {
  ({ chromium } = require(require.resolve('@playwright/test', { paths: [from] })));
} catch (err) {
  fail(err);
}
(async () => {
  const args = JSON.parse(extra);
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const options = { headless: true, args };
  if (require('fs').existsSync(program)) options.executablePath = program;
  const browser = await chromium.launch(options);
  try {
    const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
    await page.goto(url);
    await page.screenshot({ path: file, fullPage: true });
  } finally {
    await browser.close();
  }
})().catch(fail);
`;

export interface PageScreenshot {
  url: string;
  file: string;
  width: number;
  height: number;
  /** The folder whose @playwright/test is used. */
  from: string;
  browser: PlaywrightBrowser;
}

export function pageScreenshotLine(shot: PageScreenshot): string {
  return programLine('node', [
    '-e',
    SCREENSHOT_PROGRAM,
    '--',
    shot.from,
    shot.url,
    shot.file,
    String(shot.width),
    String(shot.height),
    shot.browser.program,
    JSON.stringify(shot.browser.args),
  ]);
}

/**
 * Fetches the address (User-Agent "Mozilla/5.0", 10 s) and prints one JSON
 * object: the title, the first h1 without its tags (both HTML-unescaped and
 * trimmed) and the first 400 characters of the tag-free page, trimmed. Any
 * failure prints the same object with the error's message as its text.
 */
const PAGE_INFO_PROGRAM = `
import html, json, re, sys, urllib.request
try:
    request = urllib.request.Request(sys.argv[1], headers={"User-Agent": "Mozilla/5.0"})
    with urllib.request.urlopen(request, timeout=10) as response:
        body = response.read().decode("utf-8", "ignore")
    title = re.search(r"<title[^>]*>(.*?)</title>", body, re.I | re.S)
    h1 = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.I | re.S)
    print(json.dumps({
        "title": html.unescape(title.group(1)).strip() if title else "",
        "h1": html.unescape(re.sub(r"<[^>]+>", "", h1.group(1))).strip() if h1 else "",
        "text": re.sub(r"<[^>]+>", "", body)[:400].strip(),
    }))
except Exception as e:
    print(json.dumps({"title": "", "h1": "", "text": str(e)}))
`;

/** The page information of an address as one JSON line; the address is the program's one argument. */
export function pageInfoLine(url: string): string {
  return programLine(PROGRAM_NAMES.python, ['-c', PAGE_INFO_PROGRAM, url]);
}

/**
 * Copies the content of folder `source`, dot files included, into folder
 * `target` (which must exist): `cp -R -- 'source/.' 'target/'`.
 */
export function copyFolderContentLine(source: string, target: string): string {
  return `cp -R -- ${quoteSh(`${source.replace(/\/+$/, '')}/.`)} ${quoteSh(`${target.replace(/\/+$/, '')}/`)}`;
}

/** A build folder on a server as the name rule makes it: "~/morvik-builds/morvik-build-" and a-z, 0-9, "-". */
const REMOTE_BUILD_DIR = /^~\/morvik-builds\/morvik-build-[a-z0-9-]+$/;

/**
 * The copy line of two build folders on one server, each below the login's
 * home ("~/" left to the shell, the rest quoted); null when either folder is
 * not a build folder of the name rule.
 */
export function remoteBuildCopyLine(source: string, target: string): string | null {
  if (!REMOTE_BUILD_DIR.test(source) || !REMOTE_BUILD_DIR.test(target)) return null;
  return `cp -R -- ~/${quoteSh(`${source.slice(2)}/.`)} ~/${quoteSh(`${target.slice(2)}/`)}`;
}

