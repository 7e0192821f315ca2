// Private PostgreSQL and MariaDB servers on 127.0.0.1 for Node and Vitest
// tests: a temporary data folder, socket and free port each, trust or
// password-less root access. Each server stops by itself when the test
// process ends (the shell around it waits for the end of its input pipe) and
// is stopped by its pid through `stop()`.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const PG_BIN = '/usr/lib/postgresql/15/bin';
const isRoot = () => process.geteuid?.() === 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

/** Runs the argv as the service account when the tests run as root (the servers refuse root). */
function asAccount(account, argv) {
  return isRoot() ? ['runuser', '-u', account, '--', ...argv] : argv;
}

function run(argv, options) {
  return execFileSync(argv[0], argv.slice(1), options);
}

function serverProcess(argv) {
  const proc = spawn('/bin/sh', ['-c', '"$@" & s=$!; read _; kill $s; wait', 'sh', ...argv], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  let exited = false;
  proc.on('exit', () => {
    exited = true;
  });
  return { proc, exited: () => exited };
}

async function waitFor(what, test, alive, limitMs = 120_000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (!alive()) throw new Error(`${what} ended while starting`);
    try {
      if (test()) return;
    } catch {}
    await sleep(200);
  }
  throw new Error(`${what} did not come up on 127.0.0.1`);
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function stopPid(pid, signal) {
  if (!pid) return;
  try {
    process.kill(pid, signal);
  } catch {
    return;
  }
  for (let i = 0; i < 600 && pidAlive(pid); i++) await sleep(100);
}

function privateDir(prefix, account) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o755);
  if (isRoot()) execFileSync('chown', [account, dir]);
  return dir;
}

/**
 * PostgreSQL 15 with trust access for its superuser `postgres`. `url` is a
 * postgresql:// address of the database "postgres".
 */
export async function startPostgres() {
  if (!existsSync(join(PG_BIN, 'postgres'))) throw new Error('PostgreSQL 15 missing; install postgresql-15 to run the database tests');
  const dir = privateDir('morvik-pg-', 'postgres');
  const data = join(dir, 'data');
  run(asAccount('postgres', [join(PG_BIN, 'initdb'), '-A', 'trust', '-U', 'postgres', '-E', 'UTF8', '--locale=C.UTF-8', '--no-sync', '-D', data]), {
    stdio: 'ignore',
  });
  const port = await freePort();
  const server = serverProcess(
    asAccount('postgres', [join(PG_BIN, 'postgres'), '-D', data, '-h', '127.0.0.1', '-p', String(port), '-k', dir, '-c', 'fsync=off']),
  );
  const url = `postgresql://postgres@127.0.0.1:${port}/postgres`;
  const psql = (sql) => execFileSync('psql', [url, '-v', 'ON_ERROR_STOP=1', '-q', '-c', sql], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  await waitFor('PostgreSQL', () => (psql('select 1'), true), () => !server.exited());
  return {
    port,
    dir,
    url,
    psql,
    async stop() {
      const pid = Number(readFileSync(join(data, 'postmaster.pid'), 'utf8').split('\n')[0]);
      await stopPid(pid, 'SIGINT');
      server.proc.stdin.end();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * MariaDB with a password-less root on 127.0.0.1 and a database "shop".
 * `clientConfig` is the text of a ~/.my.cnf that reaches it.
 */
export async function startMariadb() {
  if (!existsSync('/usr/sbin/mariadbd')) throw new Error('MariaDB missing; install mariadb-server and mariadb-client to run the database tests');
  const dir = privateDir('morvik-my-', 'mysql');
  const data = join(dir, 'data');
  const socket = join(dir, 'mysql.sock');
  const pidFile = join(dir, 'mariadb.pid');
  const user = isRoot() ? ['--user=mysql'] : [];
  execFileSync(
    'mariadb-install-db',
    ['--no-defaults', `--datadir=${data}`, ...user, '--auth-root-authentication-method=normal', '--skip-test-db', '--skip-name-resolve'],
    { stdio: 'ignore' },
  );
  const port = await freePort();
  const server = serverProcess([
    '/usr/sbin/mariadbd',
    '--no-defaults',
    `--datadir=${data}`,
    `--socket=${socket}`,
    `--port=${port}`,
    '--bind-address=127.0.0.1',
    `--pid-file=${pidFile}`,
    '--skip-name-resolve',
    '--skip-log-bin',
    '--innodb-buffer-pool-size=16M',
    `--log-error=${join(dir, 'error.log')}`,
    ...user,
  ]);
  const clientArgs = ['--no-defaults', '-h', '127.0.0.1', '-P', String(port), '-u', 'root'];
  const mysql = (sql, db = '') =>
    execFileSync('mysql', [...clientArgs, '-e', sql, ...(db ? [db] : [])], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  await waitFor('MariaDB', () => (mysql('select 1'), true), () => !server.exited());
  mysql('CREATE DATABASE shop CHARACTER SET utf8mb4');
  return {
    port,
    dir,
    mysql,
    clientConfig: `[client]\nhost=127.0.0.1\nport=${port}\nuser=root\ndefault-character-set=utf8mb4\n`,
    async stop() {
      const pid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) : 0;
      await stopPid(pid, 'SIGTERM');
      server.proc.stdin.end();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
