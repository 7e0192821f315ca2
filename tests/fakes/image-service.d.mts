import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export const OPENAI_PATH: string;
export const STABILITY_PATH: string;
export const PICTURE_PATH: string;
/** The picture the fake serves and answers as Base64: an 8 x 6 PNG filled with #ff8800. */
export const FAKE_PNG: Buffer;

export function startImageServiceFake(options?: FakeOptions): Promise<FakeServer>;
