// db_query and db_schema: the command-line clients of SQLite, PostgreSQL and
// MySQL, where the active project lives. A connection's password reaches the
// client through a file in a private folder there, never a command line.
import { invoke } from '../../platform';
import {
  clientConnection,
  DB_TYPES,
  dbQueryLine,
  dbSchemaLine,
  PASSWORD_FILE,
  passwordFolderLine,
  removePasswordFolderLine,
  type DbType,
} from '../../platform/lines/database';
import { sshManager } from '../../services/panels/sshManager';
import { truncateToolOutput } from '../toolGuards';
import type { CommandOutput } from '../types';
import { inputText, type ArmContext, type ToolArm } from './armTypes';
import { runForProject } from './projectLine';

export const DB_QUERY_TIMEOUT_MS = 30_000;
export const DB_SCHEMA_TIMEOUT_MS = 15_000;
const PASSWORD_STEP_TIMEOUT_MS = 15_000;

function dbType(type: string): DbType {
  if (!DB_TYPES.includes(type)) throw new Error(`Unbekannter DB-Typ: ${type}`);
  return type as DbType;
}

/**
 * Runs the client line that `line` builds, handing it the connection's
 * password in a fresh folder only the user may enter (on the project's
 * server for a remote project). The line removes the folder before the
 * client starts; it is removed here again whatever happened.
 */
async function runWithPassword(
  ctx: ArmContext,
  password: string | null,
  timeoutMs: number,
  line: (passwordFolder: string | null) => string,
): Promise<CommandOutput> {
  if (password === null) return runForProject(ctx, line(null), timeoutMs);
  const made = await runForProject(ctx, passwordFolderLine(), PASSWORD_STEP_TIMEOUT_MS);
  const folder = made.stdout.trim();
  if (made.exit_code !== 0 || !folder.startsWith('/')) {
    throw new Error(`Ordner fuer das Datenbank-Passwort konnte nicht angelegt werden: ${made.stderr.trim()}`);
  }
  try {
    const file = `${folder}/${PASSWORD_FILE}`;
    if (ctx.serverId) await sshManager.writeFile(ctx.serverId, file, password);
    else await invoke('write_file_content', { path: file, content: password });
    return await runForProject(ctx, line(folder), timeoutMs);
  } finally {
    await runForProject(ctx, removePasswordFolderLine(folder), PASSWORD_STEP_TIMEOUT_MS).catch(() => undefined);
  }
}

export const dbQuery: ToolArm = async (input, ctx) => {
  const connection = inputText(input, 'connection');
  const query = inputText(input, 'query');
  const type = inputText(input, 'type');
  if (!connection || !query || !type) throw new Error('connection, query, and type are required');
  const db = dbType(type);
  const { password } = clientConnection(db, connection);
  const out = await runWithPassword(ctx, password, DB_QUERY_TIMEOUT_MS, (folder) => dbQueryLine(db, connection, query, folder));
  if (out.exit_code !== 0) throw new Error(out.stderr || 'Query fehlgeschlagen');
  return out.stdout ? truncateToolOutput(out.stdout) : '(Keine Ergebnisse)';
};

export const dbSchema: ToolArm = async (input, ctx) => {
  const connection = inputText(input, 'connection');
  const type = inputText(input, 'type');
  if (!connection || !type) throw new Error('connection and type are required');
  const db = dbType(type);
  const { password } = clientConnection(db, connection);
  const table = inputText(input, 'table');
  // The exit code is not looked at: whatever the client said is the answer.
  const out = await runWithPassword(ctx, password, DB_SCHEMA_TIMEOUT_MS, (folder) => dbSchemaLine(db, connection, table, folder));
  return truncateToolOutput(out.stdout || out.stderr || '(Kein Schema)');
};
