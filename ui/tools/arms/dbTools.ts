// db_query and db_schema: the command-line clients of SQLite, PostgreSQL and
// MySQL, where the active project lives.
import { DB_TYPES, dbQueryLine, dbSchemaLine, type DbType } from '../../platform/commandLines';
import { truncateToolOutput } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { runForProject } from './projectLine';

export const DB_QUERY_TIMEOUT_MS = 30_000;
export const DB_SCHEMA_TIMEOUT_MS = 15_000;

function dbType(type: string): DbType {
  if (!DB_TYPES.includes(type)) throw new Error(`Unbekannter DB-Typ: ${type}`);
  return type as DbType;
}

export const dbQuery: ToolArm = async (input, ctx) => {
  const connection = inputText(input, 'connection');
  const query = inputText(input, 'query');
  const type = inputText(input, 'type');
  if (!connection || !query || !type) throw new Error('connection, query, and type are required');
  const line = dbQueryLine(dbType(type), connection, query);
  const out = await runForProject(ctx, line, DB_QUERY_TIMEOUT_MS);
  if (out.exit_code !== 0) throw new Error(out.stderr || 'Query fehlgeschlagen');
  return out.stdout ? truncateToolOutput(out.stdout) : '(Keine Ergebnisse)';
};

export const dbSchema: ToolArm = async (input, ctx) => {
  const connection = inputText(input, 'connection');
  const type = inputText(input, 'type');
  if (!connection || !type) throw new Error('connection and type are required');
  const line = dbSchemaLine(dbType(type), connection, inputText(input, 'table'));
  // The exit code is not looked at: whatever the client said is the answer.
  const out = await runForProject(ctx, line, DB_SCHEMA_TIMEOUT_MS);
  return truncateToolOutput(out.stdout || out.stderr || '(Kein Schema)');
};
