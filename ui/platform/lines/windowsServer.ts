// Windows server administration: PowerShell scripts run over SSH.
//
// A Windows server's OpenSSH hands the command line to cmd.exe or to
// PowerShell, whichever its default shell is. The script therefore travels as
// Base64 of its UTF-16LE text after -EncodedCommand: the same line runs under
// either shell and no character of the script reaches a shell. Inside the
// scripts every value is one PowerShell single-quoted literal.
import { base64 } from '../bridge';
import { quotePowerShell } from '../commandLines';

/** The line that runs a PowerShell script on a Windows server. */
export function encodedPowerShellLine(script: string): string {
  const bytes = new Uint8Array(script.length * 2);
  for (let i = 0; i < script.length; i++) {
    const unit = script.charCodeAt(i);
    bytes[2 * i] = unit & 0xff;
    bytes[2 * i + 1] = unit >> 8;
  }
  return `powershell.exe -NoProfile -NonInteractive -EncodedCommand ${base64(bytes)}`;
}

const psLines = (...lines: string[]): string => lines.join('\n');
const writeHost = (text: string): string => `Write-Host ${quotePowerShell(text)}`;

export const WEB_ADMINISTRATION_IMPORT = 'Import-Module WebAdministration';
export const CERTIFICATE_STORE = 'Cert:\\LocalMachine\\My';
export const SSL_STORE_NAME = 'WebHosting';
export const DEFAULT_HTTPS_PORT = '443';
export const DEFAULT_STARTUP_TYPE = 'Auto';

/**
 * The tool's start types onto the names of PowerShell's ServiceStartupType
 * ("Auto" is none of them); PowerShell's own names are taken too, in any case.
 */
const STARTUP_TYPE_NAMES: Record<string, string> = {
  auto: 'Automatic',
  automatic: 'Automatic',
  manual: 'Manual',
  disabled: 'Disabled',
};

/** PowerShell's name of a start type; throws for a value that names none. */
export function powerShellStartupType(value: string): string {
  const given = value.trim() || DEFAULT_STARTUP_TYPE;
  const name = Object.prototype.hasOwnProperty.call(STARTUP_TYPE_NAMES, given.toLowerCase()) ? STARTUP_TYPE_NAMES[given.toLowerCase()] : undefined;
  if (!name) throw new Error(`Unbekannter startup_type: ${given} (erlaubt: Auto, Manual, Disabled)`);
  return name;
}

export interface IisScriptInput {
  operation: string;
  site: string;
  binding: string;
  certificateHash: string;
  appPool: string;
}

/** A binding "protocol/ip:port:host": the protocol before the first "/", the binding information after it. */
export function splitBinding(binding: string): { protocol: string; information: string } {
  const slash = binding.indexOf('/');
  return slash < 0 ? { protocol: binding, information: '' } : { protocol: binding.slice(0, slash), information: binding.slice(slash + 1) };
}

function addBindingScript(s: string, input: IisScriptInput): string {
  const { protocol, information } = splitBinding(input.binding);
  if (protocol === 'https' && input.certificateHash) {
    const pieces = information.split(':');
    const host = quotePowerShell(pieces[pieces.length - 1]);
    const port = quotePowerShell(pieces[1] || DEFAULT_HTTPS_PORT);
    return psLines(
      `New-WebBinding -Name ${s} -Protocol 'https' -HostHeader ${host} -Port ${port} -SslFlags 1`,
      `$binding = Get-WebBinding -Name ${s} -Protocol 'https' -HostHeader ${host}`,
      `$binding.AddSslCertificate(${quotePowerShell(input.certificateHash)}, '${SSL_STORE_NAME}')`,
      writeHost('HTTPS Binding hinzugefuegt mit Zertifikat'),
    );
  }
  return psLines(
    `New-WebBinding -Name ${s} -Protocol ${quotePowerShell(protocol)} -BindingInformation ${quotePowerShell(information)}`,
    writeHost(`Binding hinzugefuegt: ${input.binding}`),
  );
}

const IIS_SITE_OPERATIONS = new Set(['get_site', 'start_site', 'stop_site', 'restart_site', 'list_bindings', 'add_binding', 'remove_binding']);

/**
 * The script of an IIS operation; null for an unknown operation. Throws the
 * text of a missing input.
 */
export function iisScript(input: IisScriptInput): string | null {
  const { operation, site } = input;
  if (IIS_SITE_OPERATIONS.has(operation) && !site) throw new Error('site_name is required');
  const s = quotePowerShell(site);
  let body: string;
  switch (operation) {
    case 'iisreset':
      return 'iisreset';
    case 'list_sites':
      body =
        'Get-Website | Format-Table -AutoSize Name, State, PhysicalPath, ' +
        "@{Name='Bindings'; Expression={($_.Bindings.Collection | ForEach-Object { $_.bindingInformation }) -join ', '}}";
      break;
    case 'get_site':
      body = `Get-Website -Name ${s} | Format-List *`;
      break;
    case 'start_site':
      body = psLines(`Start-Website -Name ${s}`, writeHost(`Site gestartet: ${site}`));
      break;
    case 'stop_site':
      body = psLines(`Stop-Website -Name ${s}`, writeHost(`Site gestoppt: ${site}`));
      break;
    case 'restart_site':
      body = psLines(`Stop-Website -Name ${s}`, `Start-Website -Name ${s}`, writeHost(`Site neu gestartet: ${site}`));
      break;
    case 'list_bindings':
      body = `Get-WebBinding -Name ${s} | Format-Table -AutoSize protocol, bindingInformation, certificateHash, certificateStoreName`;
      break;
    case 'add_binding':
      if (!input.binding) throw new Error('binding is required (format: protocol/ip:port:hostname)');
      body = addBindingScript(s, input);
      break;
    case 'remove_binding': {
      if (!input.binding) throw new Error('binding is required');
      const { protocol, information } = splitBinding(input.binding);
      body = psLines(
        `Remove-WebBinding -Name ${s} -Protocol ${quotePowerShell(protocol)} -BindingInformation ${quotePowerShell(information)}`,
        writeHost('Binding entfernt'),
      );
      break;
    }
    case 'list_app_pools':
      body =
        'Get-ChildItem IIS:\\AppPools | Format-Table -AutoSize Name, State, ManagedRuntimeVersion, ' +
        "@{Name='ProcessId'; Expression={($_.WorkerProcesses.Collection | ForEach-Object { $_.processId }) -join ', '}}";
      break;
    case 'recycle_app_pool': {
      const pool = input.appPool || site;
      if (!pool) throw new Error('app_pool or site_name is required');
      body = psLines(`Restart-WebAppPool -Name ${quotePowerShell(pool)}`, writeHost(`App Pool recycled: ${pool}`));
      break;
    }
    default:
      return null;
  }
  return psLines(WEB_ADMINISTRATION_IMPORT, body);
}

export interface ServiceScriptInput {
  operation: string;
  service: string;
  /** Empty means DEFAULT_STARTUP_TYPE. */
  startupType: string;
}

/**
 * The script of a service operation; null for an unknown operation. Throws
 * the text of a missing input.
 */
export function serviceScript(input: ServiceScriptInput): string | null {
  const { operation, service } = input;
  if (operation === 'list')
    return "Get-Service | Where-Object { $_.Status -eq 'Running' } | Format-Table -AutoSize Name, DisplayName, Status";
  if (!['status', 'start', 'stop', 'restart', 'set_startup'].includes(operation)) return null;
  if (!service) throw new Error('service_name is required');
  const n = quotePowerShell(service);
  const state = `Get-Service -Name ${n} | Format-List Name, Status`;
  switch (operation) {
    case 'status':
      return `Get-Service -Name ${n} | Format-List Name, DisplayName, Status, StartType, DependentServices`;
    case 'start':
      return psLines(`Start-Service -Name ${n}`, state);
    case 'stop':
      return psLines(`Stop-Service -Name ${n} -Force`, state);
    case 'restart':
      return psLines(`Restart-Service -Name ${n}`, state);
    default:
      return psLines(
        `Set-Service -Name ${n} -StartupType ${quotePowerShell(powerShellStartupType(input.startupType))}`,
        `Get-Service -Name ${n} | Format-List Name, Status, StartType`,
      );
  }
}

export interface CertificateScriptInput {
  operation: string;
  thumbprint: string;
  pfxPath: string;
  pfxPassword: string;
  cerPath: string;
  site: string;
  hostname: string;
  /** A JSON object overriding the request's subject fields; any other text is ignored. */
  csrDetails: string;
}

/** The subject fields of a certificate request before `csr_details` overrides them. */
export const CSR_SUBJECT_DEFAULTS = { organization: '', unit: '', city: '', state: '', country: 'AT' } as const;

/** A host name a request may name: a DNS name, a wildcard label allowed. */
const CSR_HOST = /^[A-Za-z0-9*.-]+$/;
/** What would end or leave an INF line's quoted value. */
const INF_BREAKING = /["\r\n]/;

function invalidValue(field: string): Error {
  return new Error(`Ungueltiger Wert fuer ${field}`);
}

function csrSubject(details: string): Record<keyof typeof CSR_SUBJECT_DEFAULTS, string> {
  const subject: Record<keyof typeof CSR_SUBJECT_DEFAULTS, string> = { ...CSR_SUBJECT_DEFAULTS };
  let parsed: unknown;
  try {
    parsed = JSON.parse(details);
  } catch {
    return subject;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return subject;
  for (const field of Object.keys(subject) as Array<keyof typeof subject>) {
    const value = (parsed as Record<string, unknown>)[field];
    if (value === undefined || value === null) continue;
    const text = typeof value === 'object' ? JSON.stringify(value) : String(value);
    if (INF_BREAKING.test(text)) throw invalidValue(field);
    subject[field] = text;
  }
  return subject;
}

/**
 * The certificate request: an INF file C:\csr_{h}.inf (h: the host with "."
 * turned into "_"), certreq -new from it into C:\csr_{h}.csr, and that file
 * printed. Host names that are no DNS names and subject values that would
 * break out of their INF line are refused before anything is built.
 */
function csrScript(host: string, details: string): string {
  if (!CSR_HOST.test(host)) throw invalidValue('hostname');
  const subject = csrSubject(details);
  const h = host.replace(/\./g, '_');
  const inf = quotePowerShell(`C:\\csr_${h}.inf`);
  const csr = quotePowerShell(`C:\\csr_${h}.csr`);
  const infLines = [
    '[Version]',
    'Signature = "$Windows NT$"',
    '[NewRequest]',
    `Subject = "CN=${host}, O=${subject.organization}, OU=${subject.unit}, L=${subject.city}, S=${subject.state}, C=${subject.country}"`,
    'KeySpec = 1',
    'KeyLength = 2048',
    'Exportable = TRUE',
    'MachineKeySet = TRUE',
    'SMIME = False',
    'PrivateKeyArchive = FALSE',
    'UserProtected = FALSE',
    'UseExistingKeySet = FALSE',
    'ProviderName = "Microsoft RSA SChannel Cryptographic Provider"',
    'ProviderType = 12',
    'RequestType = PKCS10',
    'KeyUsage = 0xa0',
  ];
  return psLines(
    '$inf = @(',
    ...infLines.map((l) => `  ${quotePowerShell(l)}`),
    ')',
    `Set-Content -LiteralPath ${inf} -Value $inf`,
    `certreq -new ${inf} ${csr}`,
    `Get-Content -LiteralPath ${csr}`,
  );
}

/**
 * The script of a certificate operation on the machine's personal store;
 * null for an unknown operation. Throws the text of a missing or refused
 * input.
 */
export function certificateScript(input: CertificateScriptInput): string | null {
  const store = CERTIFICATE_STORE;
  switch (input.operation) {
    case 'list':
      return `Get-ChildItem ${store} | Format-Table -AutoSize Thumbprint, Subject, NotAfter, Issuer`;
    case 'details':
      if (!input.thumbprint) throw new Error('thumbprint is required');
      return `Get-ChildItem ${store} | Where-Object { $_.Thumbprint -eq ${quotePowerShell(input.thumbprint)} } | Format-List *`;
    case 'import_pfx': {
      if (!input.pfxPath) throw new Error('pfx_path is required');
      const file = quotePowerShell(input.pfxPath);
      if (!input.pfxPassword)
        return psLines(`Import-PfxCertificate -FilePath ${file} -CertStoreLocation ${store}`, writeHost('PFX importiert'));
      return psLines(
        `$password = ConvertTo-SecureString -String ${quotePowerShell(input.pfxPassword)} -AsPlainText -Force`,
        `Import-PfxCertificate -FilePath ${file} -CertStoreLocation ${store} -Password $password`,
        writeHost('PFX importiert'),
      );
    }
    case 'import_cer':
      if (!input.cerPath) throw new Error('cer_path is required');
      return psLines(`Import-Certificate -FilePath ${quotePowerShell(input.cerPath)} -CertStoreLocation ${store}`, writeHost('CER importiert'));
    case 'bind_to_site': {
      if (!input.thumbprint || !input.site) throw new Error('thumbprint and site_name are required');
      const hostHeader = input.hostname ? ` -HostHeader ${quotePowerShell(input.hostname)}` : '';
      return psLines(
        WEB_ADMINISTRATION_IMPORT,
        `$binding = Get-WebBinding -Name ${quotePowerShell(input.site)} -Protocol 'https'${hostHeader}`,
        'if ($binding) {',
        `  $binding.AddSslCertificate(${quotePowerShell(input.thumbprint)}, '${SSL_STORE_NAME}')`,
        `  ${writeHost(`Zertifikat an ${input.site} gebunden`)}`,
        '} else {',
        `  ${writeHost('HTTPS Binding nicht gefunden - zuerst erstellen')}`,
        '}',
      );
    }
    case 'check_expiry':
      return psLines(
        `$expiring = Get-ChildItem ${store} | Where-Object { $_.NotAfter -lt (Get-Date).AddDays(30) }`,
        'if ($expiring) {',
        '  $expiring | Format-Table -AutoSize Subject, NotAfter, Thumbprint',
        '} else {',
        `  ${writeHost('Alle Zertifikate haben noch mehr als 30 Tage Gueltigkeit')}`,
        '}',
      );
    case 'create_csr':
      if (!input.hostname) throw new Error('hostname is required');
      return csrScript(input.hostname, input.csrDetails);
    default:
      return null;
  }
}

// ---- Reading what the server's PowerShell wrote ----

const CLIXML_MARK = '#< CLIXML';
const XML_ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function decodeXmlText(text: string): string {
  return text.replace(/&(#x[0-9A-Fa-f]+|#[0-9]+|lt|gt|amp|quot|apos);/g, (_m, e: string) => {
    if (e.startsWith('#x')) return String.fromCodePoint(parseInt(e.slice(2), 16));
    if (e.startsWith('#')) return String.fromCodePoint(parseInt(e.slice(1), 10));
    return XML_ENTITIES[e];
  });
}

/**
 * PowerShell started with -EncodedCommand and no terminal writes its error
 * stream as serialized objects: a line "#< CLIXML", then <Objs> holding <S>
 * strings (errors, warnings) and progress records, with line breaks and other
 * control characters written as _xHHHH_. This gives the strings' plain text,
 * one after the other; progress records are dropped. A text without the mark
 * is returned unchanged.
 */
export function plainPowerShellErrors(stderr: string): string {
  const at = stderr.indexOf(CLIXML_MARK);
  if (at < 0) return stderr;
  const before = stderr.slice(0, at);
  const xml = stderr.slice(at + CLIXML_MARK.length);
  let text = '';
  for (const m of xml.matchAll(/<S(?:\s[^>]*)?>([\s\S]*?)<\/S>/g)) {
    text += decodeXmlText(m[1]).replace(/_x([0-9A-Fa-f]{4})_/g, (_s, hex: string) => String.fromCharCode(parseInt(hex, 16)));
  }
  return (before + text).replace(/\r\n?/g, '\n').trim();
}

/**
 * The forms in which a secret value can appear in what PowerShell writes back:
 * as given, inside its single-quoted literal (quotes doubled), and either of
 * those XML-escaped as in a CLIXML stream.
 */
export function powerShellSecretForms(secret: string): string[] {
  const doubled = quotePowerShell(secret).slice(1, -1);
  const xml = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const forms = [secret, doubled, xml(secret), xml(doubled), xml(secret).replace(/'/g, '&apos;'), xml(doubled).replace(/'/g, '&apos;')];
  return [...new Set(forms)].filter((f) => f !== '').sort((a, b) => b.length - a.length);
}
