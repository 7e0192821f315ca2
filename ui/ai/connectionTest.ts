// The connection test of the provider form ("Testen") and the connection
// record the form saves. Requests go to the form's address with the web
// view's fetch; no address is logged (Gemini's carries the key in its query).
import { shell } from '../platform';
import { joinUrl } from './endpoints';
import { VSCODE_BRIDGE_PORT, type AuthMethod, type ProviderConnection, type ProviderDefinition } from './providers';

export const ANTHROPIC_VERSION = '2023-06-01';
export const CLI_NOT_FOUND_TEXT = 'Claude Code CLI nicht gefunden';

/** What the form holds when it tests or saves. */
export interface ConnectionDraft {
  provider: ProviderDefinition;
  method: AuthMethod;
  apiKey: string;
  fallbackApiKey: string;
  baseUrl: string;
  model: string;
}

export type ConnectionTestResult = { status: 'success' } | { status: 'error'; error: string };

const success: ConnectionTestResult = { status: 'success' };
const failure = (error: string): ConnectionTestResult => ({ status: 'error', error });

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** A failed answer: the body's `error.message`, else "HTTP <status>". */
async function httpFailure(res: Response): Promise<ConnectionTestResult> {
  let message: unknown;
  try {
    const body: unknown = await res.json();
    if (typeof body === 'object' && body !== null) {
      const error = (body as { error?: unknown }).error;
      if (typeof error === 'object' && error !== null) message = (error as { message?: unknown }).message;
    }
  } catch {
    // no JSON body: the status speaks
  }
  return failure(typeof message === 'string' && message !== '' ? message : `HTTP ${res.status}`);
}

async function testLocal(draft: ConnectionDraft): Promise<ConnectionTestResult> {
  const res = await fetch(joinUrl(draft.baseUrl, '/api/tags'), { method: 'GET' });
  res.body?.cancel().catch(() => {});
  return res.ok ? success : failure(`Ollama antwortet mit ${res.status}`);
}

async function testHttp(draft: ConnectionDraft): Promise<ConnectionTestResult> {
  let res: Response;
  if (draft.provider.id === 'claude') {
    res = await fetch(joinUrl(draft.baseUrl, '/v1/messages'), {
      method: 'POST',
      headers: {
        'x-api-key': draft.apiKey,
        'anthropic-version': ANTHROPIC_VERSION,
        'content-type': 'application/json',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      body: JSON.stringify({ model: draft.model, max_tokens: 10, messages: [{ role: 'user', content: 'Hi' }] }),
    });
  } else if (draft.provider.id === 'gemini') {
    // Each value is one path segment or query value, whatever characters it holds.
    const path = `/models/${encodeURIComponent(draft.model)}?key=${encodeURIComponent(draft.apiKey)}`;
    res = await fetch(joinUrl(draft.baseUrl, path), { method: 'GET' });
  } else {
    res = await fetch(joinUrl(draft.baseUrl, '/models'), {
      method: 'GET',
      headers: { Authorization: `Bearer ${draft.apiKey}` },
    });
  }
  if (res.ok) {
    res.body?.cancel().catch(() => {});
    return success;
  }
  return httpFailure(res);
}

/** `claude --version` through the shell scope's discovered executable; exit code 0 passes. */
async function testBridge(): Promise<ConnectionTestResult> {
  try {
    const out = await shell.execute('claude-abs', ['--version']);
    return out.code === 0 ? success : failure(CLI_NOT_FOUND_TEXT);
  } catch {
    return failure(CLI_NOT_FOUND_TEXT);
  }
}

/** Runs the test for the draft's method. Never rejects: an exception is an error result with its message. */
export async function testConnection(draft: ConnectionDraft): Promise<ConnectionTestResult> {
  try {
    switch (draft.method) {
      case 'vscode_bridge':
        return await testBridge();
      case 'local':
        return await testLocal(draft);
      case 'oauth':
        return failure('Google Login wird nicht unterstuetzt');
      default:
        return await testHttp(draft);
    }
  } catch (err) {
    return failure(messageOf(err));
  }
}

/** The connection the form hands to its host on save (fields in their stored order). */
export function buildConnection(draft: ConnectionDraft, testSucceeded: boolean): ProviderConnection {
  const bridge = draft.method === 'vscode_bridge';
  return {
    providerId: draft.provider.id,
    authMethod: draft.method,
    ...(draft.method === 'api_key' ? { apiKey: draft.apiKey } : {}),
    ...(bridge && draft.fallbackApiKey !== '' ? { fallbackApiKey: draft.fallbackApiKey } : {}),
    ...(bridge ? {} : { baseUrl: draft.baseUrl }),
    selectedModel: draft.model,
    isConnected: testSucceeded,
    ...(bridge ? { vscodeBridgePort: VSCODE_BRIDGE_PORT } : {}),
  };
}
