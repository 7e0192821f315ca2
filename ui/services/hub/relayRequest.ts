// Requests to the maker's messenger relay with the workspace's relay token,
// each ended after RELAY_TIMEOUT_MS on the app clock: a relay that accepts a
// request and never answers costs one failure, not the poller for good.
import { makerRequest, type MakerResponse } from '../makerServer';

export const RELAY_TIMEOUT_MS = 30_000;
export const RELAY_TIMEOUT_TEXT = 'Relay antwortet nicht (Zeitlimit 30 s)';

/** One relay request; rejects with RELAY_TIMEOUT_TEXT when no whole answer came within RELAY_TIMEOUT_MS. */
export function relayRequest(path: string, token: string, options: { method?: string; body?: unknown } = {}): Promise<MakerResponse> {
  return makerRequest(path, { ...options, auth: { kind: 'relay', token }, timeout: { ms: RELAY_TIMEOUT_MS, text: RELAY_TIMEOUT_TEXT } });
}
