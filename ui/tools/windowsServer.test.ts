// The Windows server tools through executeTool on the real back end (command
// host): the script each operation sends, read back from the line's
// -EncodedCommand; the texts of missing, unknown and refused inputs; the
// reports; and the real SSH path to a server (sshd on 127.0.0.1) whose
// powershell.exe is the stub of tests/fakes/bin, which prints the script.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import { maskToolInput } from '../agents/chat/chatSend';
import { setTransport } from '../platform';
import type { CommandOutput } from '../platform/commands';
import { REPO_ROOT, type CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { auditLog } from '../services/audit';
import { debugLog } from '../services/logger';
import { sshManager } from '../services/panels/sshManager';
import { runTool, startToolHost, SYSTEM_PATH } from './testing/toolHost';

const STUBS = resolve(REPO_ROOT, 'tests', 'fakes', 'bin');
const LINE = /^powershell\.exe -NoProfile -NonInteractive -EncodedCommand ([A-Za-z0-9+/]+={0,2})$/;

let sshd: TestSshd;
let host: CommandHost;
let calls: Array<Record<string, unknown>>;

const OK: CommandOutput = { stdout: '', stderr: '', exit_code: 0, timed_out: false };

/** `ssh_execute_command` answered by the test (a refusal when a text), or passed on to the real server. */
function answerWith(answer: CommandOutput | string | null = OK): void {
  calls = [];
  setTransport(async (cmd, args) => {
    if (cmd !== 'ssh_execute_command') return host.transport(cmd, args);
    calls.push(args as Record<string, unknown>);
    if (answer === null) return host.transport(cmd, args);
    if (typeof answer === 'string') throw answer;
    return answer;
  });
}

/** The script a line carries: its -EncodedCommand decoded from UTF-16LE. */
function scriptOf(line: unknown): string {
  const m = LINE.exec(String(line));
  if (!m) throw new Error(`not an encoded PowerShell line: ${String(line)}`);
  return Buffer.from(m[1], 'base64').toString('utf16le');
}

/** Runs the tool against the test's answer and gives the one script it sent, checking the call's other arguments. */
async function sentScript(tool: string, input: Record<string, unknown>, timeoutMs = 30_000): Promise<string> {
  answerWith();
  const result = await runTool(tool, { server_id: 'srv', ...input });
  expect(result, JSON.stringify(input)).toMatchObject({ output: '[exit code: 0]', isError: false });
  expect(calls).toHaveLength(1);
  expect(calls[0]).toMatchObject({ serverId: 'srv', cwd: null, timeoutMs });
  return scriptOf(calls[0].command);
}

const QUOTES = "'\u2018\u2019\u201a\u201b";

/**
 * The script with every single-quoted literal (as PowerShell reads them: any
 * of its five single quotes opens and closes one, two in a row stand for one)
 * replaced by <L>, and the literals' values.
 */
function literals(script: string): { skeleton: string; values: string[] } {
  let skeleton = '';
  const values: string[] = [];
  for (let i = 0; i < script.length; i++) {
    if (!QUOTES.includes(script[i])) {
      skeleton += script[i];
      continue;
    }
    let value = '';
    for (i++; i < script.length; i++) {
      if (!QUOTES.includes(script[i])) value += script[i];
      else if (i + 1 < script.length && QUOTES.includes(script[i + 1])) value += script[++i];
      else break;
    }
    if (i >= script.length) throw new Error(`unterminated literal in ${script}`);
    skeleton += '<L>';
    values.push(value);
  }
  return { skeleton, values };
}

beforeAll(async () => {
  sshd = await startSshd({ serverPath: `${STUBS}:${SYSTEM_PATH}` });
  host = await startToolHost({ PATH: `${sshd.binDir}:${SYSTEM_PATH}` });
  answerWith(null);
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 60_000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await sshd?.stop();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const IMPORT = 'Import-Module WebAdministration';

describe('manage_iis scripts', () => {
  it.each<[string, Record<string, unknown>, string]>([
    [
      'list_sites',
      {},
      `${IMPORT}\nGet-Website | Format-Table -AutoSize Name, State, PhysicalPath, @{Name='Bindings'; Expression={($_.Bindings.Collection | ForEach-Object { $_.bindingInformation }) -join ', '}}`,
    ],
    ['get_site', { site_name: 'Shop' }, `${IMPORT}\nGet-Website -Name 'Shop' | Format-List *`],
    ['start_site', { site_name: 'Shop' }, `${IMPORT}\nStart-Website -Name 'Shop'\nWrite-Host 'Site gestartet: Shop'`],
    ['stop_site', { site_name: 'Shop' }, `${IMPORT}\nStop-Website -Name 'Shop'\nWrite-Host 'Site gestoppt: Shop'`],
    [
      'restart_site',
      { site_name: 'Shop' },
      `${IMPORT}\nStop-Website -Name 'Shop'\nStart-Website -Name 'Shop'\nWrite-Host 'Site neu gestartet: Shop'`,
    ],
    [
      'list_bindings',
      { site_name: 'Shop' },
      `${IMPORT}\nGet-WebBinding -Name 'Shop' | Format-Table -AutoSize protocol, bindingInformation, certificateHash, certificateStoreName`,
    ],
    [
      'add_binding',
      { site_name: 'Shop', binding: 'http/*:80:site' },
      `${IMPORT}\nNew-WebBinding -Name 'Shop' -Protocol 'http' -BindingInformation '*:80:site'\nWrite-Host 'Binding hinzugefuegt: http/*:80:site'`,
    ],
    [
      'add_binding',
      { site_name: 'Shop', binding: 'https/*:8443:site', certificate_hash: 'AB12' },
      `${IMPORT}\nNew-WebBinding -Name 'Shop' -Protocol 'https' -HostHeader 'site' -Port '8443' -SslFlags 1\n` +
        `$binding = Get-WebBinding -Name 'Shop' -Protocol 'https' -HostHeader 'site'\n` +
        `$binding.AddSslCertificate('AB12', 'WebHosting')\nWrite-Host 'HTTPS Binding hinzugefuegt mit Zertifikat'`,
    ],
    [
      'add_binding',
      { site_name: 'Shop', binding: 'https/*::site', certificate_hash: 'AB12' },
      `${IMPORT}\nNew-WebBinding -Name 'Shop' -Protocol 'https' -HostHeader 'site' -Port '443' -SslFlags 1\n` +
        `$binding = Get-WebBinding -Name 'Shop' -Protocol 'https' -HostHeader 'site'\n` +
        `$binding.AddSslCertificate('AB12', 'WebHosting')\nWrite-Host 'HTTPS Binding hinzugefuegt mit Zertifikat'`,
    ],
    [
      'add_binding',
      { site_name: 'Shop', binding: 'https/*:443:site' },
      `${IMPORT}\nNew-WebBinding -Name 'Shop' -Protocol 'https' -BindingInformation '*:443:site'\nWrite-Host 'Binding hinzugefuegt: https/*:443:site'`,
    ],
    [
      'remove_binding',
      { site_name: 'Shop', binding: 'https/*:443:site' },
      `${IMPORT}\nRemove-WebBinding -Name 'Shop' -Protocol 'https' -BindingInformation '*:443:site'\nWrite-Host 'Binding entfernt'`,
    ],
    [
      'list_app_pools',
      {},
      `${IMPORT}\nGet-ChildItem IIS:\\AppPools | Format-Table -AutoSize Name, State, ManagedRuntimeVersion, @{Name='ProcessId'; Expression={($_.WorkerProcesses.Collection | ForEach-Object { $_.processId }) -join ', '}}`,
    ],
    [
      'recycle_app_pool',
      { app_pool: 'ShopPool', site_name: 'Shop' },
      `${IMPORT}\nRestart-WebAppPool -Name 'ShopPool'\nWrite-Host 'App Pool recycled: ShopPool'`,
    ],
    ['recycle_app_pool', { site_name: 'Shop' }, `${IMPORT}\nRestart-WebAppPool -Name 'Shop'\nWrite-Host 'App Pool recycled: Shop'`],
    ['iisreset', {}, 'iisreset'],
  ])('%s %j', async (operation, input, script) => {
    expect(await sentScript('manage_iis', { operation, ...input })).toBe(script);
  });
});

describe('manage_service scripts', () => {
  const state = (fields: string) => `Get-Service -Name 'W3SVC' | Format-List ${fields}`;
  it.each<[string, Record<string, unknown>, string]>([
    ['list', {}, "Get-Service | Where-Object { $_.Status -eq 'Running' } | Format-Table -AutoSize Name, DisplayName, Status"],
    ['status', {}, state('Name, DisplayName, Status, StartType, DependentServices')],
    ['start', {}, `Start-Service -Name 'W3SVC'\n${state('Name, Status')}`],
    ['stop', {}, `Stop-Service -Name 'W3SVC' -Force\n${state('Name, Status')}`],
    ['restart', {}, `Restart-Service -Name 'W3SVC'\n${state('Name, Status')}`],
    ['set_startup', {}, `Set-Service -Name 'W3SVC' -StartupType 'Automatic'\n${state('Name, Status, StartType')}`],
    ['set_startup', { startup_type: 'Disabled' }, `Set-Service -Name 'W3SVC' -StartupType 'Disabled'\n${state('Name, Status, StartType')}`],
  ])('%s %j', async (operation, input, script) => {
    expect(await sentScript('manage_service', { operation, service_name: 'W3SVC', ...input })).toBe(script);
  });

  // PowerShell's ServiceStartupType names are Automatic, Manual and Disabled; "Auto" is no name of it.
  it.each([
    ['Auto', 'Automatic'],
    ['auto', 'Automatic'],
    ['Automatic', 'Automatic'],
    ['Manual', 'Manual'],
    [' manual ', 'Manual'],
    ['DISABLED', 'Disabled'],
  ])('set_startup %j sends -StartupType %s', async (given, name) => {
    const script = await sentScript('manage_service', { operation: 'set_startup', service_name: 'W3SVC', startup_type: given });
    expect(script.split('\n')[0]).toBe(`Set-Service -Name 'W3SVC' -StartupType '${name}'`);
  });
});

// The documented CLIXML form: what powershell.exe -EncodedCommand writes to a
// standard error that is no terminal (a progress record, then error strings
// split at the console width, line breaks as _x000D__x000A_).
const CLIXML_PREFIX = '#< CLIXML\r\n';
const clixml = (...errors: string[]) =>
  CLIXML_PREFIX +
  '<Objs Version="1.1.0.1" xmlns="http://schemas.microsoft.com/powershell/2004/04">' +
  '<Obj S="progress" RefId="0"><TN RefId="0"><T>System.Management.Automation.PSCustomObject</T><T>System.Object</T></TN>' +
  '<MS><I64 N="SourceId">1</I64><PR N="Record"><AV>Preparing modules for first use.</AV><AI>0</AI><Nil /><PI>-1</PI><PC>-1</PC>' +
  '<T>Completed</T><SR>-1</SR><SD> </SD></PR></MS></Obj>' +
  errors.map((e) => `<S S="Error">${e}</S>`).join('') +
  '</Objs>';

const csrScript = (h: string, subject: string) =>
  [
    '$inf = @(',
    "  '[Version]'",
    `  'Signature = "$Windows NT$"'`,
    "  '[NewRequest]'",
    `  'Subject = "${subject}"'`,
    "  'KeySpec = 1'",
    "  'KeyLength = 2048'",
    "  'Exportable = TRUE'",
    "  'MachineKeySet = TRUE'",
    "  'SMIME = False'",
    "  'PrivateKeyArchive = FALSE'",
    "  'UserProtected = FALSE'",
    "  'UseExistingKeySet = FALSE'",
    `  'ProviderName = "Microsoft RSA SChannel Cryptographic Provider"'`,
    "  'ProviderType = 12'",
    "  'RequestType = PKCS10'",
    "  'KeyUsage = 0xa0'",
    ')',
    `Set-Content -LiteralPath 'C:\\csr_${h}.inf' -Value $inf`,
    `certreq -new 'C:\\csr_${h}.inf' 'C:\\csr_${h}.csr'`,
    `Get-Content -LiteralPath 'C:\\csr_${h}.csr'`,
  ].join('\n');

describe('manage_certificate scripts', () => {
  const STORE = 'Cert:\\LocalMachine\\My';
  it.each<[string, Record<string, unknown>, string]>([
    ['list', {}, `Get-ChildItem ${STORE} | Format-Table -AutoSize Thumbprint, Subject, NotAfter, Issuer`],
    ['details', { thumbprint: 'AB12' }, `Get-ChildItem ${STORE} | Where-Object { $_.Thumbprint -eq 'AB12' } | Format-List *`],
    [
      'import_pfx',
      { pfx_path: 'C:\\certs\\shop.pfx' },
      `Import-PfxCertificate -FilePath 'C:\\certs\\shop.pfx' -CertStoreLocation ${STORE}\nWrite-Host 'PFX importiert'`,
    ],
    [
      'import_pfx',
      { pfx_path: 'C:\\certs\\shop.pfx', pfx_password: "it's" },
      `$password = ConvertTo-SecureString -String 'it''s' -AsPlainText -Force\n` +
        `Import-PfxCertificate -FilePath 'C:\\certs\\shop.pfx' -CertStoreLocation ${STORE} -Password $password\nWrite-Host 'PFX importiert'`,
    ],
    [
      'import_cer',
      { cer_path: 'C:\\certs\\ca.cer' },
      `Import-Certificate -FilePath 'C:\\certs\\ca.cer' -CertStoreLocation ${STORE}\nWrite-Host 'CER importiert'`,
    ],
    [
      'bind_to_site',
      { thumbprint: 'AB12', site_name: 'Shop' },
      `${IMPORT}\n$binding = Get-WebBinding -Name 'Shop' -Protocol 'https'\nif ($binding) {\n  $binding.AddSslCertificate('AB12', 'WebHosting')\n` +
        `  Write-Host 'Zertifikat an Shop gebunden'\n} else {\n  Write-Host 'HTTPS Binding nicht gefunden - zuerst erstellen'\n}`,
    ],
    [
      'bind_to_site',
      { thumbprint: 'AB12', site_name: 'Shop', hostname: 'shop.example.com' },
      `${IMPORT}\n$binding = Get-WebBinding -Name 'Shop' -Protocol 'https' -HostHeader 'shop.example.com'\nif ($binding) {\n  $binding.AddSslCertificate('AB12', 'WebHosting')\n` +
        `  Write-Host 'Zertifikat an Shop gebunden'\n} else {\n  Write-Host 'HTTPS Binding nicht gefunden - zuerst erstellen'\n}`,
    ],
    [
      'check_expiry',
      {},
      `$expiring = Get-ChildItem ${STORE} | Where-Object { $_.NotAfter -lt (Get-Date).AddDays(30) }\nif ($expiring) {\n` +
        `  $expiring | Format-Table -AutoSize Subject, NotAfter, Thumbprint\n} else {\n  Write-Host 'Alle Zertifikate haben noch mehr als 30 Tage Gueltigkeit'\n}`,
    ],
    ['create_csr', { hostname: 'a.b.c' }, csrScript('a_b_c', 'CN=a.b.c, O=, OU=, L=, S=, C=AT')],
    [
      'create_csr',
      { hostname: '*.shop-1.example', csr_details: '{"organization": "Shop GmbH", "city": "Graz", "country": "DE", "unknown": "x"}' },
      csrScript('*_shop-1_example', 'CN=*.shop-1.example, O=Shop GmbH, OU=, L=Graz, S=, C=DE'),
    ],
    ['create_csr', { hostname: 'a.b.c', csr_details: 'O=Shop GmbH, C=DE' }, csrScript('a_b_c', 'CN=a.b.c, O=, OU=, L=, S=, C=AT')],
    ['create_csr', { hostname: 'a.b.c', csr_details: '["Shop"]' }, csrScript('a_b_c', 'CN=a.b.c, O=, OU=, L=, S=, C=AT')],
  ])('%s %j', async (operation, input, script) => {
    expect(await sentScript('manage_certificate', { operation, ...input })).toBe(script);
  });
});

describe('values inside the scripts', () => {
  const HOSTILE = [
    "x'; Remove-Item C:\\ -Recurse; '",
    '$(Remove-Item C:\\ -Recurse)',
    'a`"; Stop-Computer; `"b',
    'it\u2019s \u2018quoted\u2019 \u201aso\u201b',
    "'",
  ];

  it.each(HOSTILE)('keeps the site name %j inside one literal', async (site) => {
    const script = await sentScript('manage_iis', { operation: 'restart_site', site_name: site });
    expect(literals(script)).toEqual({
      skeleton: `${IMPORT}\nStop-Website -Name <L>\nStart-Website -Name <L>\nWrite-Host <L>`,
      values: [site, site, `Site neu gestartet: ${site}`],
    });
  });

  it.each(HOSTILE)('keeps the service name %j inside one literal', async (service) => {
    const script = await sentScript('manage_service', { operation: 'stop', service_name: service });
    expect(literals(script)).toEqual({
      skeleton: 'Stop-Service -Name <L> -Force\nGet-Service -Name <L> | Format-List Name, Status',
      values: [service, service],
    });
  });

  it('keeps the binding parts, the host header, the hash and the file paths inside their literals', async () => {
    const evil = "x'$(y)`";
    const binding = await sentScript('manage_iis', { operation: 'add_binding', site_name: evil, binding: `https/*:${evil}:${evil}`, certificate_hash: evil });
    expect(literals(binding).values).toEqual([evil, 'https', evil, evil, evil, 'https', evil, evil, 'WebHosting', 'HTTPS Binding hinzugefuegt mit Zertifikat']);
    const pfx = await sentScript('manage_certificate', { operation: 'import_pfx', pfx_path: evil, pfx_password: evil });
    expect(literals(pfx).values).toEqual([evil, evil, 'PFX importiert']);
    const startup = await sentScript('manage_service', { operation: 'set_startup', service_name: evil });
    expect(literals(startup).values).toEqual([evil, 'Automatic', evil]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a blank in the host', { hostname: 'a b.c' }, 'hostname'],
    ['a folder in the host', { hostname: '..\\..\\Windows\\evil' }, 'hostname'],
    ['a quote in the host', { hostname: 'a".b' }, 'hostname'],
    ['a line break in the host', { hostname: 'a.b\nKeyLength = 512' }, 'hostname'],
    ['a non-ASCII host', { hostname: 'bücher.example' }, 'hostname'],
    ['a quote in a detail', { hostname: 'a.b', csr_details: '{"organization": "Shop\\", C=US"}' }, 'organization'],
    ['a line break in a detail', { hostname: 'a.b', csr_details: '{"city": "Graz\\nKeyLength = 512"}' }, 'city'],
    ['a carriage return in a detail', { hostname: 'a.b', csr_details: '{"country": "AT\\r"}' }, 'country'],
  ])('refuses %s before anything is sent', async (_what, input, field) => {
    answerWith();
    expect(await runTool('manage_certificate', { server_id: 'srv', operation: 'create_csr', ...input })).toMatchObject({
      output: `Fehler: Ungueltiger Wert fuer ${field}`,
      isError: true,
    });
    expect(calls).toEqual([]);
  });
});

describe('inputs the tools refuse', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['powershell_remote', { command: 'Get-Date' }, 'server_id is required'],
    ['powershell_remote', { server_id: 'srv' }, 'command is required'],
    ['manage_iis', { operation: 'list_sites' }, 'server_id is required'],
    ['manage_iis', { server_id: 'srv' }, 'operation is required'],
    ...['get_site', 'start_site', 'stop_site', 'restart_site', 'list_bindings', 'add_binding', 'remove_binding'].map(
      (operation): [string, Record<string, unknown>, string] => ['manage_iis', { server_id: 'srv', operation, binding: 'http/*:80:x' }, 'site_name is required'],
    ),
    ['manage_iis', { server_id: 'srv', operation: 'add_binding', site_name: 'Shop' }, 'binding is required (format: protocol/ip:port:hostname)'],
    ['manage_iis', { server_id: 'srv', operation: 'remove_binding', site_name: 'Shop' }, 'binding is required'],
    ['manage_iis', { server_id: 'srv', operation: 'recycle_app_pool' }, 'app_pool or site_name is required'],
    ['manage_iis', { server_id: 'srv', operation: 'delete_site', site_name: 'Shop' }, 'Unbekannte IIS-Operation: delete_site'],
    ['manage_service', { operation: 'list' }, 'server_id is required'],
    ['manage_service', { server_id: 'srv' }, 'operation is required'],
    ...['status', 'start', 'stop', 'restart', 'set_startup'].map((operation): [string, Record<string, unknown>, string] => [
      'manage_service',
      { server_id: 'srv', operation },
      'service_name is required',
    ]),
    ['manage_service', { server_id: 'srv', operation: 'delete', service_name: 'W3SVC' }, 'Unbekannte Service-Operation: delete'],
    [
      'manage_service',
      { server_id: 'srv', operation: 'set_startup', service_name: 'W3SVC', startup_type: "Boot'; Stop-Computer" },
      "Unbekannter startup_type: Boot'; Stop-Computer (erlaubt: Auto, Manual, Disabled)",
    ],
    ['manage_certificate', { operation: 'list' }, 'server_id is required'],
    ['manage_certificate', { server_id: 'srv' }, 'operation is required'],
    ['manage_certificate', { server_id: 'srv', operation: 'details' }, 'thumbprint is required'],
    ['manage_certificate', { server_id: 'srv', operation: 'import_pfx', pfx_password: 'x' }, 'pfx_path is required'],
    ['manage_certificate', { server_id: 'srv', operation: 'import_cer' }, 'cer_path is required'],
    ['manage_certificate', { server_id: 'srv', operation: 'bind_to_site', thumbprint: 'AB12' }, 'thumbprint and site_name are required'],
    ['manage_certificate', { server_id: 'srv', operation: 'bind_to_site', site_name: 'Shop' }, 'thumbprint and site_name are required'],
    ['manage_certificate', { server_id: 'srv', operation: 'create_csr' }, 'hostname is required'],
    ['manage_certificate', { server_id: 'srv', operation: 'export', thumbprint: 'AB12' }, 'Unbekannte Zertifikat-Operation: export'],
  ])('%s %j: %s', async (tool, input, text) => {
    answerWith();
    expect(await runTool(tool, input)).toMatchObject({ output: `Fehler: ${text}`, isError: true });
    expect(calls).toEqual([]);
  });
});

describe('runs and reports', () => {
  const TIMED_OUT: CommandOutput = { stdout: '', stderr: 'Befehl Timeout ueberschritten', exit_code: null, timed_out: true };

  it.each<[string, Record<string, unknown>, CommandOutput, string]>([
    ['powershell_remote', { command: 'Get-Date' }, { stdout: 'heute', stderr: 'Warnung', exit_code: 1, timed_out: false }, 'heute\n[stderr] Warnung\n[exit code: 1]'],
    ['powershell_remote', { command: 'Start-Sleep 99' }, TIMED_OUT, '[stderr] Befehl Timeout ueberschritten\n[TIMEOUT]\n[exit code: unknown]'],
    ['manage_service', { operation: 'list' }, TIMED_OUT, '[stderr] Befehl Timeout ueberschritten\n[exit code: unknown]'],
    ['manage_iis', { operation: 'iisreset' }, { stdout: 'x'.repeat(50_001), stderr: '', exit_code: 0, timed_out: false }, `${'x'.repeat(50_000)}\n... (Output gekuerzt)`],
  ])('%s %j reports the answer', async (tool, input, answer, report) => {
    answerWith(answer);
    expect(await runTool(tool, { server_id: 'srv', ...input })).toMatchObject({ output: report, isError: false });
  });

  it.each<[string, Record<string, unknown>]>([
    ['powershell_remote', { command: 'Set-Service W3SVC -StartupType Auto' }],
    ['manage_service', { operation: 'status', service_name: 'W3SVC' }],
  ])('%s: an error stream in CLIXML form is reported as its plain text', async (tool, input) => {
    const stderr = clixml(
      'Set-Service : Cannot bind parameter &apos;StartupType&apos;. Cannot convert value "Auto" to type _x000D__x000A_',
      '"Microsoft.PowerShell.Commands.ServiceStartupType" &amp; more_x000D__x000A_',
      'At line:1 char:1_x000D__x000A_',
      '+ CategoryInfo          : InvalidArgument: (:) [Set-Service], ParameterBindingException_x000D__x000A_',
    );
    answerWith({ stdout: '', stderr, exit_code: 1, timed_out: false });
    expect(await runTool(tool, { server_id: 'srv', ...input })).toMatchObject({
      output: [
        '[stderr] Set-Service : Cannot bind parameter \'StartupType\'. Cannot convert value "Auto" to type ',
        '"Microsoft.PowerShell.Commands.ServiceStartupType" & more',
        'At line:1 char:1',
        '+ CategoryInfo          : InvalidArgument: (:) [Set-Service], ParameterBindingException',
        '[exit code: 1]',
      ].join('\n'),
      isError: false,
    });
  });

  it('an error stream that only reports progress leaves no [stderr] line', async () => {
    answerWith({ stdout: 'ok', stderr: clixml(), exit_code: 0, timed_out: false });
    expect((await runTool('manage_service', { server_id: 'srv', operation: 'list' })).output).toBe('ok\n[exit code: 0]');
  });

  it.each<[string, (p: string) => Partial<CommandOutput>]>([
    ['as given', (p) => ({ stderr: `Import-PfxCertificate : ${p} ist falsch` })],
    ['in its PowerShell literal, quotes doubled', (p) => ({ stderr: `+ ConvertTo-SecureString -String '${p.replace(/'/g, "''")}'` })],
    [
      'XML-escaped inside a CLIXML error stream',
      (p) => ({ stderr: clixml(`+ ConvertTo-SecureString -String &apos;${p.replace(/'/g, "''").replace(/&/g, '&amp;').replace(/</g, '&lt;')}&apos;_x000D__x000A_`) }),
    ],
    ['XML-escaped in plain output', (p) => ({ stdout: `<Pwd>${p.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</Pwd>` })],
    ['XML-escaped with quotes doubled', (p) => ({ stdout: `${p.replace(/'/g, "''").replace(/&/g, '&amp;').replace(/</g, '&lt;')}` })],
  ])('masks the PFX password %s', async (_name, answer) => {
    const password = "Ge'h&im<99";
    answerWith({ stdout: '', stderr: '', exit_code: 1, timed_out: false, ...answer(password) });
    const result = await runTool('manage_certificate', { server_id: 'srv', operation: 'import_pfx', pfx_path: 'C:\\a.pfx', pfx_password: password });
    for (const form of [password, "Ge''h&im<99", 'Ge&apos;h&amp;im&lt;99', "Ge''h&amp;im&lt;99", 'h&amp;im', 'h&im<']) expect(result.output).not.toContain(form);
    expect(result.output).toContain('***');
  });

  it.each<[string, Record<string, unknown>, number]>([
    ['powershell_remote', {}, 30_000],
    ['powershell_remote', { timeout_ms: 5000 }, 5000],
    ['powershell_remote', { timeout_ms: '120000' }, 120_000],
    ['powershell_remote', { timeout_ms: 0 }, 30_000],
    ['powershell_remote', { timeout_ms: 'bald' }, 30_000],
    ['manage_service', { operation: 'list', timeout_ms: 5000 }, 30_000],
  ])('%s %j waits %i ms', async (tool, input, timeoutMs) => {
    await sentScript(tool, { command: 'Get-Date', ...input }, timeoutMs);
  });

  it('runs on the server named by server_id, whatever the active project', async () => {
    const elsewhere: ProjectConfig = {
      id: 'p',
      name: 'p',
      location: { type: 'remote', server_id: 'anderer', path: '/srv/app' },
      tech_stack: [],
      knowledge_generated: false,
      last_scan: null,
    };
    for (const [tool, input] of [
      ['powershell_remote', { command: 'Get-Date' }],
      ['manage_iis', { operation: 'iisreset' }],
      ['manage_service', { operation: 'list' }],
      ['manage_certificate', { operation: 'list' }],
    ] as const) {
      answerWith();
      await runTool(tool, { server_id: 'srv', ...input }, elsewhere);
      expect(calls.map((c) => [c.serverId, c.cwd]), tool).toEqual([['srv', null]]);
    }
  });

  it("fails with the SSH manager's text for a server that is not connected", async () => {
    answerWith(null);
    expect(await runTool('manage_service', { server_id: 'fehlt', operation: 'list' })).toMatchObject({
      output: 'Fehler: Keine SSH-Verbindung fuer Server: fehlt',
      isError: true,
    });
  });

  it('keeps the PFX password out of the output, the log lines, the audit record and the chat record', async () => {
    const password = 'Pfx-Geheimnis-99';
    // A server that quotes the failing line, as PowerShell's error records do.
    answerWith({ stdout: '', stderr: `+ $password = ConvertTo-SecureString -String '${password}'`, exit_code: 1, timed_out: false });
    const lines: string[] = [];
    for (const method of ['log', 'warn', 'error'] as const)
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void lines.push(args.map(String).join(' ')));
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    const input = { server_id: 'srv', operation: 'import_pfx', pfx_path: 'C:\\shop.pfx', pfx_password: password };

    debugLog.toolStart('manage_certificate', input); // as the agent loop logs each call
    const result = await runTool('manage_certificate', input);

    expect(scriptOf(calls[0].command)).toContain(`'${password}'`);
    expect(result).toMatchObject({ output: "[stderr] + $password = ConvertTo-SecureString -String '***'\n[exit code: 1]", isError: false });
    expect(lines.some((l) => l.includes('manage_certificate'))).toBe(true);
    expect(lines.join('\n')).not.toContain(password);
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).slice(before);
    expect(records.map((r) => r.tool)).toEqual(['manage_certificate']);
    expect(records[0].input).toContain('operation=import_pfx');
    expect(records[0].input).not.toContain(password);
    const day = new Date().toISOString().slice(0, 10);
    expect(readFileSync(join(host.dataHome, 'com.morvik.desktop', 'audit', `audit-${day}.jsonl`), 'utf8')).not.toContain(password);
    expect(JSON.stringify(maskToolInput('manage_certificate', input))).not.toContain(password);
  });
});

describe('over SSH to the server', () => {
  it('powershell_remote brings a script with quotes, $, backticks, %, &, | and non-ASCII text back unchanged', async () => {
    answerWith(null);
    const command = `Write-Output "Grüße, $env:USERNAME" 'it''s' \`t 100% & | ‘x’ "a\\b" 日本語 💡\n$x = @{ a = 1 }; exit 0`;
    expect(await runTool('powershell_remote', { server_id: 'srv', command })).toMatchObject({
      output: `${command}\n[exit code: 0]`,
      isError: false,
    });
  });

  it("reports the stub's standard error and exit code", async () => {
    answerWith(null);
    const command = '# stub: stderr Zugriff verweigert\n# stub: exit 5';
    expect((await runTool('powershell_remote', { server_id: 'srv', command })).output).toBe(`${command}\n[stderr] Zugriff verweigert\n\n[exit code: 5]`);
  });

  it('manage_service status reaches the server and its output comes back as the report', async () => {
    answerWith(null);
    expect(await runTool('manage_service', { server_id: 'srv', operation: 'status', service_name: "W3SVC'; Stop-Computer; '" })).toMatchObject({
      output: "Get-Service -Name 'W3SVC''; Stop-Computer; ''' | Format-List Name, DisplayName, Status, StartType, DependentServices\n[exit code: 0]",
      isError: false,
    });
  });

  it('powershell_remote reports [TIMEOUT] for a script that outlives timeout_ms', async () => {
    answerWith(null);
    const result = await runTool('powershell_remote', { server_id: 'srv', command: '# stub: sleep 60', timeout_ms: 1500 });
    expect(result).toMatchObject({ output: '[stderr] Befehl Timeout ueberschritten\n[TIMEOUT]\n[exit code: unknown]', isError: false });
  });
});
