export function freePort(): Promise<number>;
export interface TestPostgres {
  port: number;
  dir: string;
  url: string;
  psql(sql: string): string;
  stop(): Promise<void>;
}
export interface TestMariadb {
  port: number;
  dir: string;
  mysql(sql: string, db?: string): string;
  clientConfig: string;
  stop(): Promise<void>;
}
export function startPostgres(): Promise<TestPostgres>;
export function startMariadb(): Promise<TestMariadb>;
