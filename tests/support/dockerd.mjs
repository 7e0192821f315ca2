// A private Docker engine for Node and Vitest tests: its own data, exec root,
// pid file and socket in a temporary folder, no bridge and no iptables rules,
// a test image imported from a folder holding busybox-static (no registry is
// reached), and a `docker` wrapper (in `binDir`, first on PATH) that hands
// "compose ..." to docker-compose. dockerd needs root: it runs directly as
// root, else through `sudo -n`; failing both, starting rejects saying why.
// It stops by itself when the test process ends and through `stop()`.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';

export const TEST_IMAGE = 'morvik-busybox:test';
const DOCKER = '/usr/bin/docker';
const COMPOSE = '/usr/bin/docker-compose';
const BUSYBOX = '/bin/busybox';
const APPLETS = ['sh', 'sleep', 'echo', 'cat', 'ls', 'true', 'printf', 'trap', 'kill'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rootPrefix() {
  if (process.geteuid?.() === 0) return [];
  if (spawnSync('sudo', ['-n', 'true'], { stdio: 'ignore' }).status === 0) return ['sudo', '-n'];
  throw new Error('dockerd needs root: run the tests as root or allow `sudo -n` for this user');
}

export async function startDockerd() {
  for (const [file, pkg] of [['/usr/sbin/dockerd', 'docker.io'], [COMPOSE, 'docker-compose'], [BUSYBOX, 'busybox-static']]) {
    if (!existsSync(file)) throw new Error(`${file} missing; install ${pkg} to run the container tests`);
  }
  const sudo = rootPrefix();
  const dir = mkdtempSync(join(tmpdir(), 'mdk-'));
  const socket = join(dir, 'docker.sock');
  const pidFile = join(dir, 'docker.pid');
  const binDir = join(dir, 'bin');
  mkdirSync(binDir);
  writeFileSync(
    join(binDir, 'docker'),
    `#!/bin/sh\nif [ "$1" = compose ]; then shift; exec ${COMPOSE} "$@"; fi\nexec ${DOCKER} "$@"\n`,
  );
  chmodSync(join(binDir, 'docker'), 0o755);
  const group = sudo.length > 0 ? ['-G', String(userInfo().gid)] : [];
  const argv = [
    ...sudo,
    '/usr/sbin/dockerd',
    `--data-root=${join(dir, 'data')}`,
    `--exec-root=${join(dir, 'x')}`,
    `--pidfile=${pidFile}`,
    `--host=unix://${socket}`,
    '--bridge=none',
    '--iptables=false',
    '--ip-masq=false',
    '--shutdown-timeout=2',
    ...group,
  ];
  const server = spawn('/bin/sh', ['-c', '"$@" & s=$!; read _; kill $s; wait', 'sh', ...argv], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  let exited = false;
  server.on('exit', () => {
    exited = true;
  });
  const env = { ...process.env, DOCKER_HOST: `unix://${socket}` };
  const docker = (args, input) => execFileSync(DOCKER, args, { env, encoding: 'utf8', input, stdio: ['pipe', 'pipe', 'pipe'] });
  const end = Date.now() + 120_000;
  for (;;) {
    if (exited) throw new Error('dockerd ended while starting');
    try {
      docker(['version']);
      break;
    } catch {}
    if (Date.now() > end) throw new Error('dockerd did not come up');
    await sleep(200);
  }
  const root = join(dir, 'rootfs');
  mkdirSync(join(root, 'bin'), { recursive: true });
  writeFileSync(join(root, 'bin', 'busybox'), readFileSync(BUSYBOX));
  chmodSync(join(root, 'bin', 'busybox'), 0o755);
  for (const applet of APPLETS) symlinkSync('busybox', join(root, 'bin', applet));
  const tar = execFileSync('tar', ['-C', root, '-c', '.'], { maxBuffer: 1 << 26 });
  execFileSync(DOCKER, ['import', '--change', 'CMD ["/bin/sh"]', '-', TEST_IMAGE], { env, input: tar, stdio: ['pipe', 'ignore', 'pipe'] });
  return {
    dir,
    binDir,
    socket,
    host: `unix://${socket}`,
    docker,
    async stop() {
      const pid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) : 0;
      if (pid) spawnSync(sudo[0] ?? 'kill', sudo.length > 0 ? [...sudo.slice(1), 'kill', String(pid)] : [String(pid)]);
      server.stdin.end();
      if (!exited) await new Promise((r) => server.once('exit', r));
      spawnSync(sudo[0] ?? 'rm', [...(sudo.length > 0 ? [...sudo.slice(1), 'rm'] : []), '-rf', dir]);
    },
  };
}
