// The hosting tool through executeTool against the fake of the maker's server
// on loopback: every action's request, the input checks before any request,
// the token, the answers, and path segments that must not leave their place.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import type { CommandHost } from '../platform/testing/commandHost';
import { useAuthStore } from '../services/auth';
import { NO_SERVER_TEXT } from '../services/makerServer';
import { runTool, startToolHost } from './testing/toolHost';

const BASE = '/api/v1/hosting';
let fake: MakerFake;
let host: CommandHost;

beforeAll(async () => {
  fake = await startMakerFake({ idleMs: 300_000 });
  host = await startToolHost();
});
afterAll(async () => {
  await fake.stop();
  await host.stop();
});
beforeEach(() => {
  fake.reset();
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
});
afterEach(() => {
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

const ACTIONS: Array<[string, Record<string, unknown>, string, string, unknown]> = [
  ['list_servers', {}, 'GET', '/servers/', undefined],
  ['get_server', { server_id: '42' }, 'GET', '/servers/42/', undefined],
  ['create_server', { name: 'web-1', server_type: 'cx22', image: 'ubuntu-24.04', ssh_keys: 'a, ,b ' }, 'POST', '/servers/',
    { name: 'web-1', server_type: 'cx22', image: 'ubuntu-24.04', location: 'fsn1', ssh_keys: ['a', 'b'] }],
  ['create_server', { name: 'web-2', server_type: 'cx22', image: 'debian-12', location: 'nbg1' }, 'POST', '/servers/',
    { name: 'web-2', server_type: 'cx22', image: 'debian-12', location: 'nbg1' }],
  ['server_action', { server_id: '42', server_action_type: 'restart' }, 'POST', '/servers/42/action/', { action: 'restart' }],
  ['server_action', { server_id: '42', server_action_type: 'rebuild', image: 'debian-12' }, 'POST', '/servers/42/action/',
    { action: 'rebuild', image: 'debian-12' }],
  ['list_server_types', {}, 'GET', '/server-types/', undefined],
  ['list_images', {}, 'GET', '/images/', undefined],
  ['list_locations', {}, 'GET', '/locations/', undefined],
  ['check_domain', { domain_name: 'example.com' }, 'POST', '/domains/check/', { domain_name: 'example.com' }],
  ['list_domains', {}, 'GET', '/domains/', undefined],
  ['register_domain', { domain_name: 'example.com' }, 'POST', '/domains/', { domain_name: 'example.com' }],
  ['register_domain', { domain_name: 'example.com', years: ' 2 ' }, 'POST', '/domains/', { domain_name: 'example.com', years: 2 }],
  ['get_domain', { domain_name: 'example.com' }, 'GET', '/domains/example.com/', undefined],
  ['get_domain', { domain_name: 'bücher/shop?x#y' }, 'GET', '/domains/b%C3%BCcher%2Fshop%3Fx%23y/', undefined],
  ['list_dns_records', { domain_name: 'example.com' }, 'GET', '/domains/example.com/dns/', undefined],
  ['add_dns_record', { domain_name: 'example.com', record_type: 'A', record_name: 'www', record_value: '1.2.3.4' }, 'POST',
    '/domains/example.com/dns/', { type: 'A', name: 'www', value: '1.2.3.4' }],
  ['add_dns_record', { domain_name: 'example.com', record_type: 'TXT', record_name: '@', record_value: 'v=1', record_ttl: '300' }, 'POST',
    '/domains/example.com/dns/', { type: 'TXT', name: '@', value: 'v=1', ttl: 300 }],
  ['delete_dns_record', { domain_name: 'example.com', record_id: 'r/1' }, 'DELETE', '/domains/example.com/dns/r%2F1/', undefined],
  ['get_balance', {}, 'GET', '/balance/', undefined],
  ['topup_balance', { amount: ' 25.5 ' }, 'POST', '/balance/topup/', { amount: 25.5 }],
  ['list_invoices', {}, 'GET', '/invoices/', undefined],
  ['get_server', { server_id: '../balance/topup' }, 'GET', '/servers/..%2Fbalance%2Ftopup/', undefined],
];

describe('hosting', () => {
  it.each(ACTIONS)('%s sends its request', async (action, input, method, path, body) => {
    fake.script({ body: { ok: true, liste: [1, 2] } }, `${method} ${BASE}${path}`);
    const result = await runTool('hosting', { action, ...input });
    expect(result).toMatchObject({ output: '{\n  "ok": true,\n  "liste": [\n    1,\n    2\n  ]\n}', isError: false });
    expect(fake.requests).toHaveLength(1);
    const sent = fake.requests[0];
    expect({ method: sent.method, path: sent.path, body: sent.body }).toEqual({ method, path: BASE + path, body });
    expect(sent.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
    expect(sent.headers['content-type']).toBe('application/json');
  });

  it('covers all 17 actions', () => {
    expect(new Set(ACTIONS.map((a) => a[0])).size).toBe(17);
  });

  it.each([
    [{}, 'action is required'],
    [{ action: 'get_server' }, 'server_id is required'],
    [{ action: 'create_server', name: 'x', image: 'y' }, 'name, server_type und image sind erforderlich'],
    [{ action: 'server_action', server_id: '1' }, 'server_id und server_action_type sind erforderlich'],
    [{ action: 'server_action', server_id: '1', server_action_type: 'rebuild' }, 'image ist erforderlich fuer rebuild'],
    [{ action: 'check_domain' }, 'domain_name is required'],
    [{ action: 'register_domain' }, 'domain_name is required'],
    [{ action: 'register_domain', domain_name: 'a.de', years: 'zwei' }, 'years muss eine Zahl sein: zwei'],
    [{ action: 'get_domain' }, 'domain_name is required'],
    [{ action: 'list_dns_records' }, 'domain_name is required'],
    [{ action: 'add_dns_record', domain_name: 'a.de', record_type: 'A', record_name: 'www' },
      'domain_name, record_type, record_name und record_value sind erforderlich'],
    [{ action: 'add_dns_record', domain_name: 'a.de', record_type: 'A', record_name: 'w', record_value: 'v', record_ttl: 'lang' },
      'record_ttl muss eine Zahl sein: lang'],
    [{ action: 'delete_dns_record', domain_name: 'a.de' }, 'domain_name und record_id sind erforderlich'],
    [{ action: 'topup_balance', amount: '  ' }, 'amount is required'],
    [{ action: 'topup_balance', amount: '10 Euro' }, 'amount muss eine Zahl sein: 10 Euro'],
    [{ action: 'get_server', server_id: '..' }, 'server_id darf nicht "." oder ".." sein'],
    [{ action: 'server_action', server_id: '.', server_action_type: 'stop' }, 'server_id darf nicht "." oder ".." sein'],
    [{ action: 'get_domain', domain_name: '..' }, 'domain_name darf nicht "." oder ".." sein'],
    [{ action: 'delete_dns_record', domain_name: 'a.de', record_id: '..' }, 'record_id darf nicht "." oder ".." sein'],
    [{ action: 'reboot_all' }, 'Unbekannte hosting action: reboot_all'],
  ])('refuses %j before any request', async (input, message) => {
    expect(await runTool('hosting', input)).toMatchObject({ output: `Fehler: ${message}`, isError: true });
    expect(fake.requests).toHaveLength(0);
  });

  it('needs the agent token before it looks at the action', async () => {
    useAuthStore.setState({ agentToken: null });
    for (const action of ['list_servers', 'reboot_all'])
      expect((await runTool('hosting', { action })).output).toBe('Fehler: Kein Agent-Token verfuegbar');
    expect(fake.requests).toHaveLength(0);
  });

  it('fails with the module\'s text while no server address is set', async () => {
    setSettingOverrides({ SERVER_BASE_URL: '' });
    expect(await runTool('hosting', { action: 'get_balance' })).toMatchObject({ output: `Fehler: ${NO_SERVER_TEXT}`, isError: true });
    expect(fake.requests).toHaveLength(0);
  });

  it.each([
    [{ status: 500, body: { detail: 'kaputt', code: 7 } }, 'Fehler: Hosting API 500: {"detail":"kaputt","code":7}', true],
    [{ status: 402, body: 'Guthaben reicht nicht' }, 'Fehler: Hosting API 402: Guthaben reicht nicht', true],
    [{ body: '  Klartext\nmit Zeilen  ' }, '  Klartext\nmit Zeilen  ', false],
  ])('answers %j as its text', async (item, output, isError) => {
    fake.script(item, `${BASE}/balance/`);
    expect(await runTool('hosting', { action: 'get_balance' })).toMatchObject({ output, isError });
    expect(fake.requests).toHaveLength(1);
  });
});
