// The bridge watcher: a Node.js program that the self-bridge writes to
// BRIDGE_WATCHER_PATH and registers as Claude Code's "Stop" hook. Each time a
// Claude Code session finishes an answer, the watcher refreshes status.json
// and, when a request is waiting, runs the CLI in print mode on the recorded
// session and writes response.json.
//
// It loads its modules with import(), so it runs whether node reads it as a
// CommonJS file or as an ES module (a package.json with "type": "module" above
// the script's folder). It starts `claude` directly with its arguments, found
// through PATH (absolute entries only), never through a shell. It takes a
// request only from a folder and a file that belong to the user and that no
// one else can change; any other request stays where it is.
import {
  REQUEST_FILE,
  REQUEST_MAX_AGE_MS,
  RESPONSE_ERROR_MAX_CHARS,
  RESPONSE_FILE,
  SELF_BRIDGE_VERSION,
  SESSION_ID_FILE,
  STATUS_FILE,
  WATCHER_CLI_TIMEOUT_MS,
  WATCHER_MAX_OUTPUT_BYTES,
} from './selfBridgeRecords';

const constants = [
  `const REQUEST_MAX_AGE_MS = ${REQUEST_MAX_AGE_MS};`,
  `const CLI_TIMEOUT_MS = ${WATCHER_CLI_TIMEOUT_MS};`,
  `const CLI_MAX_OUTPUT_BYTES = ${WATCHER_MAX_OUTPUT_BYTES};`,
  `const ERROR_MAX_CHARS = ${RESPONSE_ERROR_MAX_CHARS};`,
  `const VERSION = ${JSON.stringify(SELF_BRIDGE_VERSION)};`,
  `const FILES = ${JSON.stringify({ request: REQUEST_FILE, response: RESPONSE_FILE, status: STATUS_FILE, session: SESSION_ID_FILE })};`,
].join('\n');

const body = String.raw`
// Owned by this user and writable by no one else. A group-writable request
// file is accepted only while the group cannot enter the folder (the folder is
// created 0700; a umask of 002 leaves new files group-writable).
function trusted(fs, dir, requestFile) {
  if (typeof process.getuid !== 'function') return true;
  const uid = process.getuid();
  let folder;
  let file;
  try {
    folder = fs.statSync(dir);
    file = fs.lstatSync(requestFile);
  } catch {
    return false;
  }
  if (!folder.isDirectory() || !file.isFile()) return false;
  if (folder.uid !== uid || file.uid !== uid) return false;
  if ((folder.mode & 0o022) !== 0 || (file.mode & 0o002) !== 0) return false;
  if ((file.mode & 0o020) !== 0 && (folder.mode & 0o070) !== 0) return false;
  return true;
}

// The claude program on PATH: the first absolute entry holding an executable
// file of that name.
function findClaude(fs, path) {
  for (const entry of (process.env.PATH || '').split(path.delimiter)) {
    if (!entry || !path.isAbsolute(entry)) continue;
    const candidate = path.join(entry, 'claude');
    try {
      if (!fs.statSync(candidate).isFile()) continue;
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error('Claude Code CLI nicht gefunden: kein ausfuehrbares "claude" in PATH');
}

function cut(text, max) {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

async function main() {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const os = await import('node:os');
  const childProcess = await import('node:child_process');

  const home = process.env.USERPROFILE || process.env.HOME || os.homedir();
  const dir = path.join(home, '.morvik', 'self-bridge');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = (name) => path.join(dir, name);
  const writeJson = (name, value) => fs.writeFileSync(file(name), JSON.stringify(value), { mode: 0o600 });

  let sessionId = '';
  try {
    sessionId = fs.readFileSync(file(FILES.session), 'utf8').trim();
  } catch {
    // no session recorded: a fresh print run
  }
  writeJson(FILES.status, { active: true, sessionId, lastSeen: Date.now(), pid: process.pid, version: VERSION });

  const requestFile = file(FILES.request);
  if (!fs.existsSync(requestFile)) return;
  if (!trusted(fs, dir, requestFile)) return;
  let request;
  try {
    request = JSON.parse(fs.readFileSync(requestFile, 'utf8'));
  } catch {
    return;
  }
  if (request === null || typeof request !== 'object' || Array.isArray(request)) return;
  if (typeof request.timestamp !== 'number' || Date.now() - request.timestamp > REQUEST_MAX_AGE_MS) {
    fs.rmSync(requestFile, { force: true });
    return;
  }

  fs.rmSync(requestFile, { force: true });
  const started = Date.now();
  let content = '';
  let error;
  try {
    const args = ['--print', '--output-format', 'text'];
    if (sessionId) args.push('--resume', sessionId);
    const output = childProcess.execFileSync(findClaude(fs, path), args, {
      cwd: request.workspacePath || process.cwd(),
      input: typeof request.prompt === 'string' ? request.prompt : String(request.prompt ?? ''),
      encoding: 'utf8',
      timeout: CLI_TIMEOUT_MS,
      maxBuffer: CLI_MAX_OUTPUT_BYTES,
      stdio: ['pipe', 'pipe', 'pipe'],
      windowsHide: true,
    });
    content = output.trim();
  } catch (err) {
    error = cut(err && err.message ? String(err.message) : String(err), ERROR_MAX_CHARS);
  }
  const now = Date.now();
  const response = error === undefined
    ? { id: request.id, content, timestamp: now, duration_ms: now - started }
    : { id: request.id, content: '', error, timestamp: now, duration_ms: now - started };
  writeJson(FILES.response, response);
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stderr.write('[self-bridge] ' + (err && err.message ? err.message : String(err)) + '\n');
    process.exit(0);
  },
);
`;

/** The watcher program as it is written to BRIDGE_WATCHER_PATH. */
export const BRIDGE_WATCHER_SCRIPT = `#!/usr/bin/env node
// Self-Bridge Watcher — laeuft als Claude Code Stop-Hook
${constants}
${body.replace(/^\n/, '')}`;
