export interface TestSshd {
  port: number;
  user: string;
  dir: string;
  home: string;
  binDir: string;
  userKey: string;
  path: string;
  stop(): Promise<void>;
}
export function startSshd(options?: { serverPath?: string }): Promise<TestSshd>;
