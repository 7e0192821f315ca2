// A real OpenSSH server on 127.0.0.1 for Node and Vitest tests, with
// throw-away host and user keys in a temporary folder and an `ssh` wrapper
// (in `binDir`, to be put first on PATH) that keeps the client away from the
// account's own configuration and known-hosts file. The remote account is
// the current user; its HOME on the server is the fixture's `home` folder.
// The server stops by itself when the test process ends, however it ends:
// the shell around it waits for the end of its input pipe.
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { delimiter, join } from 'node:path';

const SSHD = '/usr/sbin/sshd';

function onPath(program) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (!dir) continue;
    try {
      accessSync(join(dir, program), constants.X_OK);
      return join(dir, program);
    } catch {}
  }
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

/** True when something on the port answers with an SSH banner. */
function bannerOn(port) {
  return new Promise((resolve) => {
    const sock = connect({ host: '127.0.0.1', port });
    let data = '';
    const done = (ok) => {
      sock.destroy();
      resolve(ok);
    };
    sock.setTimeout(2000, () => done(false));
    sock.on('data', (d) => {
      data += d;
      if (data.length >= 4) done(data.startsWith('SSH-'));
    });
    sock.on('error', () => done(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the server; `serverPath`, when given, is the PATH of the server's
 * sessions (for stubs of programs the tests record). Rejects with the reason when OpenSSH is missing or the
 * server does not come up.
 */
export async function startSshd({ serverPath } = {}) {
  try {
    accessSync(SSHD, constants.X_OK);
  } catch {
    throw new Error('OpenSSH server missing (/usr/sbin/sshd); install openssh-server to run the SSH tests');
  }
  const realSsh = onPath('ssh');
  if (!realSsh || !onPath('ssh-keygen')) throw new Error('OpenSSH client (ssh, ssh-keygen) missing');

  const dir = mkdtempSync(join(tmpdir(), 'morvik-sshd-'));
  const home = join(dir, 'home');
  const binDir = join(dir, 'bin');
  mkdirSync(home);
  mkdirSync(binDir);
  for (const key of ['host_key', 'user_key']) {
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, key)], { stdio: 'ignore' });
  }
  writeFileSync(join(dir, 'authorized_keys'), readFileSync(join(dir, 'user_key.pub')));
  if (process.geteuid?.() === 0) mkdirSync('/run/sshd', { recursive: true });
  const knownHosts = join(dir, 'known_hosts');
  writeFileSync(join(binDir, 'ssh'), `#!/bin/sh\nexec ${realSsh} -F /dev/null -o UserKnownHostsFile=${knownHosts} "$@"\n`);
  chmodSync(join(binDir, 'ssh'), 0o700);

  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const config = join(dir, 'sshd_config');
    writeFileSync(
      config,
      [
        `Port ${port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${join(dir, 'host_key')}`,
        'PidFile none',
        `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
        'StrictModes no',
        'PasswordAuthentication no',
        'KbdInteractiveAuthentication no',
        'UsePAM no',
        'PermitRootLogin prohibit-password',
        'LogLevel ERROR',
        serverPath ? `SetEnv HOME=${home} PATH=${serverPath}` : `SetEnv HOME=${home}`,
        '',
      ].join('\n'),
    );
    const server = spawn('/bin/sh', ['-c', '"$0" -D -e -f "$1" & s=$!; read _; kill $s; wait', SSHD, config], {
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    let exited = false;
    server.on('exit', () => {
      exited = true;
    });
    for (let i = 0; i < 100 && !exited; i++) {
      if (await bannerOn(port)) {
        return {
          port,
          user: userInfo().username,
          dir,
          home,
          binDir,
          userKey: join(dir, 'user_key'),
          /** PATH with the ssh wrapper first. */
          path: `${binDir}${delimiter}${process.env.PATH ?? ''}`,
          async stop() {
            server.stdin.end();
            if (!exited) await new Promise((r) => server.once('exit', r));
            rmSync(dir, { recursive: true, force: true });
          },
        };
      }
      await sleep(50);
    }
    server.stdin.end();
  }
  rmSync(dir, { recursive: true, force: true });
  throw new Error('sshd did not come up on 127.0.0.1');
}
