// Lines of the database tools: the command-line clients of SQLite,
// PostgreSQL and MySQL. A password in the connection never stands on a
// command line: the line reads it from a file in a private folder into the
// client's own environment variable and removes the folder before the
// client starts.
import { NULL_DEVICE, quoteSh, shArg } from '../commandLines';

export type DbType = 'sqlite' | 'postgresql' | 'mysql';

export const DB_TYPES: readonly string[] = ['sqlite', 'postgresql', 'mysql'];

/** The file inside the private folder that holds the password. */
export const PASSWORD_FILE = 'password';

/** The environment variable each client reads its password from. */
const PASSWORD_VARIABLE: Record<DbType, string | null> = { sqlite: null, postgresql: 'PGPASSWORD', mysql: 'MYSQL_PWD' };

/** A value refused as a database connection, before anything runs. */
export function refuseOptionLikeConnection(value: string): void {
  if (value.startsWith('-')) throw new Error(`Ungueltige Verbindung: ${value}`);
}

/** A connection as the client takes it, its password apart. */
export interface ClientConnection {
  /** The client's arguments for the connection, already quoted; no password in them. */
  args: string;
  /** The password the connection carried, or null. */
  password: string | null;
}

function percentDecoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const PG_ADDRESS = /^postgres(?:ql)?:\/\//i;
const PG_ADDRESS_PASSWORD = /^([A-Za-z]+:\/\/[^:@/?#]*):([^@/?#]*)@/;
const PG_PASSWORD_PARAMETER = /([?&])password=([^&#]*)&?/i;
const PG_KEY_VALUE_PASSWORD = /(^|\s)password\s*=\s*('(?:[^'\\]|\\.)*'|[^\s']\S*|)/i;
const MYSQL_ADDRESS = /^(?:mysql|mariadb):\/\/(?:([^:@/?#]*)(?::([^@/?#]*))?@)?([^:/?#]*)(?::(\d+))?(?:\/([^?#]*))?$/i;

function postgresConnection(connection: string): ClientConnection {
  let rest = connection;
  let password: string | null = null;
  if (PG_ADDRESS.test(rest)) {
    const user = PG_ADDRESS_PASSWORD.exec(rest);
    if (user) {
      password = percentDecoded(user[2]);
      rest = `${user[1]}@${rest.slice(user[0].length)}`;
    }
    const parameter = PG_PASSWORD_PARAMETER.exec(rest);
    if (parameter) {
      password = percentDecoded(parameter[2]);
      rest = (rest.slice(0, parameter.index) + parameter[1] + rest.slice(parameter.index + parameter[0].length)).replace(/[?&]$/, '');
    }
  } else {
    const pair = PG_KEY_VALUE_PASSWORD.exec(rest);
    if (pair) {
      const value = pair[2];
      password = value.startsWith("'") ? value.replace(/^'|'$/g, '').replace(/\\(.)/g, '$1') : value;
      rest = (rest.slice(0, pair.index) + pair[1] + rest.slice(pair.index + pair[0].length)).trim();
    }
  }
  return { args: shArg(rest), password: password || null };
}

function mysqlConnection(connection: string): ClientConnection {
  const address = MYSQL_ADDRESS.exec(connection);
  if (!address) return { args: shArg(connection), password: null };
  const [, user, password, host, port, database] = address;
  const options = [
    user ? `--user=${percentDecoded(user)}` : '',
    host ? `--host=${percentDecoded(host)}` : '',
    port ? `--port=${port}` : '',
  ].filter(Boolean);
  const db = database ? percentDecoded(database) : '';
  const args = [...options.map(shArg), ...(db ? [shArg(db)] : [])].join(' ');
  return { args, password: password ? percentDecoded(password) : null };
}

/**
 * The connection of a client line: for PostgreSQL the address or key=value
 * string without its password (of the address's user part, its "password"
 * parameter, or the key=value pair); for MySQL an address
 * mysql://user:password@host:port/database becomes the client's options and
 * the database, anything else is the database's name. SQLite's is the file.
 */
export function clientConnection(type: DbType, connection: string): ClientConnection {
  refuseOptionLikeConnection(connection);
  if (type === 'postgresql') return postgresConnection(connection);
  if (type === 'mysql') return mysqlConnection(connection);
  return { args: shArg(connection), password: null };
}

/**
 * The line's start when a password travels in `folder`: the client's
 * variable read from the file, the folder removed, the variable exported.
 */
function passwordPrefix(type: DbType, folder: string | null): string {
  const variable = PASSWORD_VARIABLE[type];
  if (!folder || !variable) return '';
  const f = quoteSh(folder);
  return `${variable}=$(cat -- ${quoteSh(`${folder}/${PASSWORD_FILE}`)}); rm -rf -- ${f}; export ${variable}; `;
}

/** Makes a fresh folder only the user may enter (in the temporary folder of where it runs) and prints its path. */
export function passwordFolderLine(): string {
  return 'umask 077 && mktemp -d "${TMPDIR:-/tmp}/morvik-db-XXXXXXXXXX"';
}

/** Removes the password's folder (nothing when it is gone already). */
export function removePasswordFolderLine(folder: string): string {
  return `rm -rf -- ${quoteSh(folder)}`;
}

/**
 * A table name as an SQL identifier, each dot-separated part quoted on its own
 * with `quote`, the quote character doubled inside: `"public"."users"`,
 * `` `shop`.`items` ``. No part of the name can end the statement or
 * start another.
 */
export function quoteIdentifier(table: string, quote: '"' | '`'): string {
  return table
    .split('.')
    .map((part) => `${quote}${part.split(quote).join(quote + quote)}${quote}`)
    .join('.');
}

/** An argument of an sqlite3 dot command: in double quotes, backslash and quote escaped. */
function sqliteDotArg(value: string): string {
  return `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/**
 * The client line of a query; the connection and the query are one argument
 * each. `passwordFolder` holds the connection's password, when it has one.
 */
export function dbQueryLine(type: DbType, connection: string, query: string, passwordFolder: string | null = null): string {
  const c = clientConnection(type, connection).args;
  const q = quoteSh(query);
  if (type === 'sqlite') return `sqlite3 -header -column ${c} ${q}`;
  const prefix = passwordPrefix(type, passwordFolder);
  if (type === 'postgresql') return `${prefix}psql ${c} -c ${q}`;
  return `${prefix}mysql --defaults-extra-file=${NULL_DEVICE} -e ${q} ${c}`;
}

/**
 * The client line of the schema: of one table when `table` is given, else
 * the list of tables. The table goes into the client's own syntax as a quoted
 * identifier, so it never becomes a statement or a shell command of psql.
 */
export function dbSchemaLine(type: DbType, connection: string, table: string, passwordFolder: string | null = null): string {
  const c = clientConnection(type, connection).args;
  if (type === 'sqlite') {
    if (table) return `sqlite3 ${c} ${quoteSh(`.schema ${sqliteDotArg(table)}`)}`;
    return `sqlite3 ${c} .tables && sqlite3 ${c} .schema`;
  }
  const prefix = passwordPrefix(type, passwordFolder);
  if (type === 'postgresql') {
    return prefix + (table ? `psql ${c} -c ${quoteSh(`\\d+ ${quoteIdentifier(table, '"')}`)}` : `psql ${c} -c ${quoteSh('\\dt+')}`);
  }
  return (
    prefix +
    (table ? `mysql ${c} -e ${quoteSh(`DESCRIBE ${quoteIdentifier(table, '`')}`)}` : `mysql ${c} -e ${quoteSh('SHOW TABLES; SHOW TABLE STATUS')}`)
  );
}
