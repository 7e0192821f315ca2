import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export const PAGE_COUNTS: { buttons: number; inputs: number; links: number; images: number; divs: number };
export const PAGE_TITLE: string;
export const PAGE_H1: string;
export const PAGE_ERROR: string;
export function startWebPages(options?: FakeOptions): Promise<FakeServer>;
