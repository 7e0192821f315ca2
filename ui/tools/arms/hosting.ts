// hosting: servers, domains, DNS records, balance and invoices through the
// maker's hosting service, one request per action with the agent token.
import { getClock } from '../../base/clock';
import { getAgentToken } from '../../services/auth';
import { MAKER_PATHS, makerRequest } from '../../services/makerServer';
import { inputText, type ToolArm } from './armTypes';

export const HOSTING_TIMEOUT_MS = 30_000;
export const DEFAULT_SERVER_LOCATION = 'fsn1';

interface HostingRequest {
  method: 'GET' | 'POST' | 'DELETE';
  path: string;
  body?: Record<string, unknown>;
}

/**
 * One path segment: encoded, so that no "/", "?" or "#" in it reaches another
 * route. "." and ".." are refused: URL parsing removes such segments even when
 * encoded, which would also move the request to another route.
 */
function segment(field: string, value: string): string {
  if (value === '.' || value === '..') throw new Error(`${field} darf nicht "." oder ".." sein`);
  return encodeURIComponent(value);
}

/** The trimmed text as a number; text that is no number is refused. */
function numberField(field: string, value: string): number {
  const n = Number(value.trim());
  if (!Number.isFinite(n)) throw new Error(`${field} muss eine Zahl sein: ${value}`);
  return n;
}

/** The request of an action, its inputs checked; null for an action the service does not have. */
function hostingRequest(action: string, input: Record<string, unknown>): HostingRequest | null {
  const v = (key: string) => inputText(input, key);
  const need = (ok: boolean, message: string) => {
    if (!ok) throw new Error(message);
  };
  const server = () => {
    need(v('server_id') !== '', 'server_id is required');
    return `/servers/${segment('server_id', v('server_id'))}/`;
  };
  const domain = () => {
    need(v('domain_name') !== '', 'domain_name is required');
    return `/domains/${segment('domain_name', v('domain_name'))}/`;
  };
  switch (action) {
    case 'list_servers':
      return { method: 'GET', path: '/servers/' };
    case 'get_server':
      return { method: 'GET', path: server() };
    case 'create_server': {
      need(v('name') !== '' && v('server_type') !== '' && v('image') !== '', 'name, server_type und image sind erforderlich');
      const body: Record<string, unknown> = {
        name: v('name'),
        server_type: v('server_type'),
        image: v('image'),
        location: v('location') || DEFAULT_SERVER_LOCATION,
      };
      const keys = v('ssh_keys')
        .split(',')
        .map((k) => k.trim())
        .filter((k) => k !== '');
      if (keys.length > 0) body.ssh_keys = keys;
      return { method: 'POST', path: '/servers/', body };
    }
    case 'server_action': {
      const type = v('server_action_type');
      need(v('server_id') !== '' && type !== '', 'server_id und server_action_type sind erforderlich');
      const body: Record<string, unknown> = { action: type };
      if (type === 'rebuild') {
        need(v('image') !== '', 'image ist erforderlich fuer rebuild');
        body.image = v('image');
      }
      return { method: 'POST', path: `${server()}action/`, body };
    }
    case 'list_server_types':
      return { method: 'GET', path: '/server-types/' };
    case 'list_images':
      return { method: 'GET', path: '/images/' };
    case 'list_locations':
      return { method: 'GET', path: '/locations/' };
    case 'check_domain':
      need(v('domain_name') !== '', 'domain_name is required');
      return { method: 'POST', path: '/domains/check/', body: { domain_name: v('domain_name') } };
    case 'list_domains':
      return { method: 'GET', path: '/domains/' };
    case 'register_domain': {
      need(v('domain_name') !== '', 'domain_name is required');
      const body: Record<string, unknown> = { domain_name: v('domain_name') };
      if (v('years').trim() !== '') body.years = numberField('years', v('years'));
      return { method: 'POST', path: '/domains/', body };
    }
    case 'get_domain':
      return { method: 'GET', path: domain() };
    case 'list_dns_records':
      return { method: 'GET', path: `${domain()}dns/` };
    case 'add_dns_record': {
      need(
        v('domain_name') !== '' && v('record_type') !== '' && v('record_name') !== '' && v('record_value') !== '',
        'domain_name, record_type, record_name und record_value sind erforderlich',
      );
      const body: Record<string, unknown> = { type: v('record_type'), name: v('record_name'), value: v('record_value') };
      if (v('record_ttl') !== '') body.ttl = numberField('record_ttl', v('record_ttl'));
      return { method: 'POST', path: `${domain()}dns/`, body };
    }
    case 'delete_dns_record':
      need(v('domain_name') !== '' && v('record_id') !== '', 'domain_name und record_id sind erforderlich');
      return { method: 'DELETE', path: `${domain()}dns/${segment('record_id', v('record_id'))}/` };
    case 'get_balance':
      return { method: 'GET', path: '/balance/' };
    case 'topup_balance':
      need(v('amount').trim() !== '', 'amount is required');
      return { method: 'POST', path: '/balance/topup/', body: { amount: numberField('amount', v('amount')) } };
    case 'list_invoices':
      return { method: 'GET', path: '/invoices/' };
    default:
      return null;
  }
}

export const hosting: ToolArm = async (input) => {
  const action = inputText(input, 'action');
  if (!action) throw new Error('action is required');
  const token = getAgentToken();
  if (!token) throw new Error('Kein Agent-Token verfuegbar');
  const request = hostingRequest(action, input);
  if (!request) throw new Error(`Unbekannte hosting action: ${action}`);

  const controller = new AbortController();
  const clock = getClock();
  const timer = clock.setTimeout(() => controller.abort(), HOSTING_TIMEOUT_MS);
  try {
    const res = await makerRequest(MAKER_PATHS.hosting + request.path, {
      method: request.method,
      auth: { kind: 'agent', token },
      body: request.body,
      jsonContentType: true,
      signal: controller.signal,
    });
    if (!res.ok) throw new Error(`Hosting API ${res.status}: ${res.data !== undefined ? JSON.stringify(res.data) : res.text}`);
    return res.data !== undefined ? JSON.stringify(res.data, null, 2) : res.text;
  } finally {
    clock.clearTimeout(timer);
  }
};
