import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export interface FakeRepository {
  full_name: string;
  stargazers_count: number;
  description: string | null;
}

export interface GithubSearchFakeOptions extends FakeOptions {
  repos?: FakeRepository[];
}

export function startGithubSearchFake(options?: GithubSearchFakeOptions): Promise<FakeServer>;
