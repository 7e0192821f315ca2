// db_query and db_schema through executeTool on the real back end (command
// host), against real clients and servers: an sqlite3 file, a private
// PostgreSQL and a private MariaDB on 127.0.0.1, and the same clients on a
// real OpenSSH server for a remote project.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startMariadb, startPostgres, type TestMariadb, type TestPostgres } from '../../tests/support/databases.mjs';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import type { ProjectConfig } from '../base/workspaceTypes';
import { setTransport } from '../platform';
import type { CommandHost } from '../platform/testing/commandHost';
import { auditLog } from '../services/audit';
import { debugLog } from '../services/logger';
import { sshManager } from '../services/panels/sshManager';
import { MASK, maskToolInput } from '../agents/chat/chatSend';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

let host: CommandHost;
let sshd: TestSshd;
let pg: TestPostgres;
let my: TestMariadb;
let sqliteFile: string;
let calls: string[];

const NAME = `Jörg "der" O'Brien – Grüße`;
const FIXTURE = [
  'CREATE TABLE users (id INTEGER, name VARCHAR(100))',
  `INSERT INTO users VALUES (1, 'Anna'), (2, '${NAME.replace(/'/g, "''")}')`,
  'CREATE TABLE y (id INTEGER)',
];

function route(): void {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push(`${cmd} ${JSON.stringify(args ?? {})}`);
    return host.transport(cmd, args);
  });
}

const remoteProject = (): ProjectConfig => ({
  id: 'p1',
  name: 'remote',
  location: { type: 'remote', server_id: 'srv', path: sshd.home },
  tech_stack: [],
  knowledge_generated: false,
  last_scan: null,
});

beforeAll(async () => {
  [pg, my, sshd] = await Promise.all([startPostgres(), startMariadb(), startSshd()]);
  host = await startToolHost({ PATH: `${sshd.binDir}:${SYSTEM_PATH}`, LANG: 'C.UTF-8' });
  for (const home of [host.home, sshd.home]) writeFileSync(join(home, '.my.cnf'), my.clientConfig);
  sqliteFile = join(host.home, 'app.db');
  execFileSync('sqlite3', [sqliteFile, FIXTURE.join(';\n')]);
  pg.psql(FIXTURE.join(';\n'));
  my.mysql(FIXTURE.join(';\n'), 'shop');
  route();
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 300_000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await Promise.all([pg?.stop(), my?.stop(), sshd?.stop()]);
}, 120_000);
afterEach(() => {
  route();
  vi.restoreAllMocks();
});

const CLIENTS = [
  { type: 'sqlite', connection: () => sqliteFile, empty: 'SELECT name FROM users WHERE id = 99', qualified: 'main.users' },
  { type: 'postgresql', connection: () => pg.url, empty: ';', qualified: 'public.users' },
  { type: 'mysql', connection: () => 'shop', empty: 'SELECT name FROM users WHERE id = 99', qualified: 'shop.users' },
] as const;

describe.each(CLIENTS)('$type', ({ type, connection, empty, qualified }) => {
  const query = (q: string, project: ProjectConfig | null = null) => runTool('db_query', { connection: connection(), query: q, type }, project);
  const schema = (table?: string) => runTool('db_schema', { connection: connection(), type, ...(table === undefined ? {} : { table }) });

  it('answers the rows of a select, quotes and non-ASCII text intact', async () => {
    const result = await query(`SELECT name FROM users WHERE name <> 'it''s' ORDER BY id`);
    expect(result.isError).toBe(false);
    expect(result.output).toContain('Anna');
    expect(result.output).toContain(NAME);
  });

  it('answers "(Keine Ergebnisse)" when the client prints nothing', async () => {
    expect(await query(empty)).toMatchObject({ output: '(Keine Ergebnisse)', isError: false });
  });

  it('fails with the client\'s error text', async () => {
    const result = await query('SELECT * FROM nichtda');
    expect(result.isError).toBe(true);
    expect(result.output).toMatch(/^Fehler: .*nichtda/s);
  });

  it('lists the tables without a table and describes one with it, also schema-qualified', async () => {
    const all = await schema();
    expect(all.isError).toBe(false);
    expect(all.output).toContain('users');
    for (const table of ['users', qualified]) {
      const one = await schema(table);
      expect(one.output, table).toContain('name');
      expect(one.output, table).not.toContain('(Kein Schema)');
    }
  });

  it('keeps a table name from becoming a statement or a shell command', async () => {
    const marker = join(mkdtempSync(join(host.home, 'mark-')), 'f');
    for (const table of ['x; DROP TABLE y', `\`touch ${marker}\``]) {
      const result = await schema(table);
      expect(result.isError, table).toBe(false);
    }
    expect(existsSync(marker)).toBe(false);
    expect((await query('SELECT count(*) AS n FROM y')).isError).toBe(false);
  });

  it('refuses a connection that the client would read as an option, before anything runs', async () => {
    for (const tool of ['db_query', 'db_schema']) {
      route();
      const result = await runTool(tool, { connection: '-f/etc/passwd', query: 'SELECT 1', type });
      expect(result).toMatchObject({ output: 'Fehler: Ungueltige Verbindung: -f/etc/passwd', isError: true });
      expect(calls.filter((c) => /^(ssh_)?execute_command /.test(c) && c.includes('passwd'))).toEqual([]);
    }
  });

  it('runs the same query on the server of a remote project', async () => {
    const local = await query('SELECT name FROM users ORDER BY id');
    route();
    const remote = await query('SELECT name FROM users ORDER BY id', remoteProject());
    expect(remote).toMatchObject({ output: local.output, isError: false });
    expect(calls.some((c) => c.startsWith('ssh_execute_command ') && c.includes('"timeoutMs":30000'))).toBe(true);
    expect(calls.some((c) => c.startsWith('execute_command '))).toBe(false);
  });
});

describe('db_query and db_schema beyond one client', () => {
  it('fails with "Query fehlgeschlagen" when the client exits non-zero without an error text', async () => {
    const result = await runTool('db_query', { connection: sqliteFile, query: '.exit 1', type: 'sqlite' });
    expect(result).toMatchObject({ output: 'Fehler: Query fehlgeschlagen', isError: true });
  });

  it.each([
    ['db_query', { connection: 'x', query: 'SELECT 1', type: 'oracle' }, 'Fehler: Unbekannter DB-Typ: oracle'],
    ['db_schema', { connection: 'x', type: 'mssql' }, 'Fehler: Unbekannter DB-Typ: mssql'],
    ['db_query', { connection: 'x', type: 'sqlite' }, 'Fehler: connection, query, and type are required'],
    ['db_schema', { type: 'sqlite' }, 'Fehler: connection and type are required'],
  ])('%s %j answers %s', async (tool, input, output) => {
    expect(await runTool(tool, input)).toMatchObject({ output, isError: true });
  });

  it('answers "(Kein Schema)" when the client prints nothing at all', async () => {
    const emptyFile = join(mkdtempSync(join(host.home, 'leer-')), 'leer.db');
    expect(await runTool('db_schema', { connection: emptyFile, type: 'sqlite' })).toMatchObject({ output: '(Kein Schema)', isError: false });
  });

  describe('a connection that carries a password', () => {
    const SECRET = `Ge"h'e i:m@/%42`;
    // What of the password would show: its tail as written in any form, and encoded for an address.
    const LEAKS = ['e i:m@/%42', encodeURIComponent('e i:m@/%42')];
    // The client's own command line, then how many processes show a part of the password; a bracket
    // keeps the pattern from matching itself (no ";": mysql would end its system command there).
    const PS = "ps -o args= -p $PPID && ps -eo args | grep -c -e 'e i:m@/%4[2]' -e 'e%20i%3Am%40%2F%254[2]' || true";
    const pgKeyValue = (port: number) => `host=127.0.0.1 port=${port} dbname=postgres user=pwuser password='${SECRET.replace(/(['\\])/g, '\\$1')}'`;
    const FORMS = [
      { form: 'postgresql address', type: 'postgresql', ps: `\\! ${PS}`, client: 'psql', connection: () => `postgresql://pwuser:${encodeURIComponent(SECRET)}@127.0.0.1:${pg.port}/postgres` },
      { form: 'postgresql address with the password as a parameter', type: 'postgresql', ps: `\\! ${PS}`, client: 'psql', connection: () => `postgres://pwuser@127.0.0.1:${pg.port}/postgres?password=${encodeURIComponent(SECRET)}&application_name=t` },
      { form: 'postgresql key=value string', type: 'postgresql', ps: `\\! ${PS}`, client: 'psql', connection: () => pgKeyValue(pg.port) },
      { form: 'mysql address', type: 'mysql', ps: `system ${PS}`, client: 'mysql', connection: () => `mysql://pwuser:${encodeURIComponent(SECRET)}@127.0.0.1:${my.port}/shop` },
    ] as const;

    beforeAll(() => {
      const sqlSecret = SECRET.replace(/'/g, "''");
      pg.psql(`CREATE ROLE pwuser LOGIN PASSWORD '${sqlSecret}'`);
      const hba = join(pg.dir, 'data', 'pg_hba.conf');
      writeFileSync(hba, `host all pwuser 127.0.0.1/32 scram-sha-256\n${readFileSync(hba, 'utf8')}`);
      pg.psql('SELECT pg_reload_conf()');
      my.mysql(`CREATE USER 'pwuser'@'127.0.0.1' IDENTIFIED BY '${SECRET.replace(/(['\\])/g, '\\$1')}'; GRANT ALL ON shop.* TO 'pwuser'@'127.0.0.1'`);
    });

    const sentLines = () => calls.filter((c) => /^(ssh_)?execute_command /.test(c));
    const privateFolders = () => readdirSync(tmpdir()).filter((f) => f.startsWith('morvik-db-'));

    describe.each(FORMS)('$form', ({ type, ps, client, connection }) => {
      it.each([['local', null], ['remote', 'remote']] as const)(
        'reaches the %s client, never on a command line or in the process list',
        async (_where, where) => {
          const before = privateFolders();
          route();
          const result = await runTool('db_query', { connection: connection(), query: ps, type }, where ? remoteProject() : null);
          expect(result.isError, result.output).toBe(false);
          expect(result.output).toContain(client);
          expect(result.output.trim().split('\n').at(-1)).toBe('0');
          for (const leak of LEAKS) expect(result.output).not.toContain(leak);
          expect(sentLines().length).toBeGreaterThan(0);
          for (const line of sentLines()) for (const leak of LEAKS) expect(line).not.toContain(leak);
          expect(privateFolders()).toEqual(before);
          const schema = await runTool('db_schema', { connection: connection(), type }, where ? remoteProject() : null);
          expect(schema.output).toContain('users');
        },
      );

      it('is masked in the chat record, the audit record and the log lines', async () => {
        const input = { connection: connection(), query: 'SELECT 7 AS sieben', type };
        const lines: string[] = [];
        for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation((...a) => void lines.push(a.join(' ')));
        await auditLog.idle();
        const before = (await auditLog.readRecent(1000)).length;
        debugLog.toolStart('db_query', input);
        const result = await runTool('db_query', input);
        expect(result.output).toContain('7');
        await auditLog.idle();
        const [record] = (await auditLog.readRecent(1000)).slice(before);
        const chat = JSON.stringify(maskToolInput('db_query', input));
        expect(chat).toContain(MASK);
        for (const text of [chat, JSON.stringify(record), lines.join('\n')]) for (const leak of LEAKS) expect(text).not.toContain(leak);
      });
    });

    it.each([
      ['postgresql://u:pw@h:5432/db', 'postgresql://u:********@h:5432/db'],
      ['postgres://u@h/db?sslmode=disable&password=pw', 'postgres://u@h/db?sslmode=disable&password=********'],
      ["host=h password='a \\' b' dbname=d", 'host=h password=******** dbname=d'],
      ['host=h password = pw dbname=d', 'host=h password=******** dbname=d'],
      ['mysql://u:pw@h:3306/shop', 'mysql://u:********@h:3306/shop'],
      ['postgresql://u@h/db', 'postgresql://u@h/db'],
      ['shop', 'shop'],
    ])('the chat keeps %j as %j', (connection, kept) => {
      for (const tool of ['db_query', 'db_schema']) expect(maskToolInput(tool, { connection, type: 'x' }).connection).toBe(kept);
    });
  });

  it('keeps the password of a postgresql:// address out of the log lines and the audit record', async () => {
    const secret = 'GeheimesPasswort42';
    const input = { connection: pg.url.replace('postgres@', `postgres:${secret}@`), query: 'SELECT 7 AS sieben', type: 'postgresql' };
    const lines: string[] = [];
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation((...a) => void lines.push(a.join(' ')));
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    debugLog.toolStart('db_query', input);
    const result = await runTool('db_query', input);
    expect(result.output).toContain('7');
    await auditLog.idle();
    const [record] = (await auditLog.readRecent(1000)).slice(before);
    expect(record.input).toContain('connection=postgresql://postgres:***REDACTED***@127.0.0.1');
    expect(lines.join('\n')).toContain('postgres:***REDACTED***@');
    expect(`${lines.join('\n')}\n${JSON.stringify(record)}`).not.toContain(secret);
  });
});
