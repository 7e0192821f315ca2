// Requests to the maker's messenger relay with the workspace's relay token,
// each ended after RELAY_TIMEOUT_MS on the app clock: a relay that accepts a
// request and never answers costs one failure, not the poller for good.
import { getClock } from '../../base/clock';
import { makerRequest, MakerRequestError, type MakerResponse } from '../makerServer';

export const RELAY_TIMEOUT_MS = 30_000;
export const RELAY_TIMEOUT_TEXT = 'Relay antwortet nicht (Zeitlimit 30 s)';

/** One relay request; rejects with RELAY_TIMEOUT_TEXT when no whole answer came within RELAY_TIMEOUT_MS. */
export async function relayRequest(path: string, token: string, options: { method?: string; body?: unknown } = {}): Promise<MakerResponse> {
  const clock = getClock();
  const controller = new AbortController();
  const timer = clock.setTimeout(() => controller.abort(), RELAY_TIMEOUT_MS);
  try {
    return await makerRequest(path, { ...options, auth: { kind: 'relay', token }, signal: controller.signal });
  } catch (err) {
    if (err instanceof MakerRequestError && err.kind === 'aborted') throw new MakerRequestError('aborted', RELAY_TIMEOUT_TEXT);
    throw err;
  } finally {
    clock.clearTimeout(timer);
  }
}
