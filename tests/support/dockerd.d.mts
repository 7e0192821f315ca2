export const TEST_IMAGE: string;
export interface TestDockerd {
  dir: string;
  binDir: string;
  socket: string;
  host: string;
  docker(args: string[], input?: string): string;
  stop(): Promise<void>;
}
export function startDockerd(): Promise<TestDockerd>;
