// Requests paused by a provider limit, resumed later by a registered runner.
// Not built yet: no error counts as a limit, so nothing is ever queued.
import type { ChatMessageData } from './types';

export interface ResumeJob {
  id: string;
  workspace: string;
  providerId: string;
  prompt: string;
  history: ChatMessageData[];
  resumeAt: number;
  attempts: number;
  note: string;
  createdAt: number;
}

export interface ResumeRequest {
  workspace: string;
  providerId: string;
  prompt: string;
  waitMs: number;
  history?: ChatMessageData[];
  note?: string;
}

export type ResumeRunner = (job: ResumeJob) => boolean | Promise<boolean>;

export class ResumeQueue {
  jobs: ResumeJob[] = [];
  runner: ResumeRunner | null = null;

  detectLimit(_error: unknown): { isLimit: boolean; waitMs: number } {
    return { isLimit: false, waitMs: 0 };
  }

  async enqueue(request: ResumeRequest): Promise<ResumeJob> {
    const now = Date.now();
    return {
      id: `resume_${now}_0`,
      workspace: request.workspace,
      providerId: request.providerId,
      prompt: request.prompt,
      history: request.history ?? [],
      resumeAt: now + request.waitMs,
      attempts: 0,
      note: request.note ?? 'Wegen API-Limit pausiert',
      createdAt: now,
    };
  }

  setRunner(runner: ResumeRunner | null): void {
    this.runner = runner;
  }

  start(): void {}
}

export const resumeQueue = new ResumeQueue();
