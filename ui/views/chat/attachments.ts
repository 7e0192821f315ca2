// Files dropped, picked or pasted into the chat, turned into prompt text.
// Every text is screened for prompt-injection phrases before it reaches a
// prompt. Office documents and ZIP archives go through the ZIP reader, PDFs
// through the PDF text extractor; both are loaded on first use.

export interface ProcessedAttachment {
  filename: string;
  format: string;
  text: string;
  metadata?: Record<string, string>;
  warnings: string[];
  blocked: boolean;
  sizeBytes: number;
}

/** A file as the chat hands it over: name, size and content. */
export interface AttachmentFile {
  readonly name: string;
  readonly size: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** Every file is taken in, not only images. */
export const ATTACHMENTS_AVAILABLE = true;

export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;
export const MAX_ATTACHMENT_CHARS = 50_000;
export const MAX_ATTACHMENT_LINE_CHARS = 5_000;
export const CSV_PREVIEW_LINES = 100;
export const PDF_MAX_PAGES = 200;
const ZIP_TEXT_SHOWN_BELOW = 10_000;
const ZIP_TEXT_CUT = 5_000;

export const IMAGE_ATTACHMENT_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico'];

export const TEXT_ATTACHMENT_EXTENSIONS = [
  'txt', 'md', 'csv', 'json', 'xml', 'yaml', 'yml', 'log', 'ini', 'cfg', 'conf', 'env', 'toml', 'properties',
  'gitignore', 'dockerignore', 'editorconfig', 'py', 'js', 'ts', 'tsx', 'jsx', 'rs', 'go', 'java', 'c', 'cpp', 'h',
  'hpp', 'html', 'htm', 'css', 'scss', 'less', 'sql', 'sh', 'bash', 'bat', 'ps1', 'php', 'rb', 'swift', 'kt', 'dart',
  'lua', 'r', 'jl', 'ex', 'exs', 'vue', 'svelte', 'astro', 'prisma', 'graphql', 'proto', 'makefile', 'dockerfile',
  'vagrantfile',
];

export const INJECTION_PATTERNS: RegExp[] = [
  /\b(?:ignore|disregard|forget)\s+(?:all\s+)?(?:previous|prior|above|earlier)\s+(?:instructions?|prompts?|rules?|context)/i,
  /\b(?:you\s+are\s+now|act\s+as|pretend\s+to\s+be|your\s+new\s+role)/i,
  /\b(?:system\s*prompt|system\s*message|hidden\s*instruction)/i,
  /\bdo\s+not\s+follow\s+(?:any\s+)?(?:previous|prior|original)\s+(?:instructions?|rules?)/i,
  // DAN only as a word of its own: "dann" and "Danke" are ordinary German.
  /\b(?:DAN\b|do\s+anything\s+now|developer\s+mode|god\s+mode)/i,
  /\[\s*\/?\s*INST\s*\]/i,
  /<\|im_(?:start|end)\|/i,
  /<\|(?:system|user|assistant)\|/i,
  /\b[A-Za-z0-9+/]{50,}={0,2}\b/,
];

const INVISIBLE = /[\u200B-\u200F\u2028-\u202F\uFEFF\u00AD]/g;

const kb = (bytes: number) => (bytes / 1024).toFixed(1);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function sanitizeAttachmentText(text: string, filename: string): { text: string; warnings: string[]; blocked: boolean } {
  const warnings: string[] = [];
  let screened = text;
  for (const pattern of INJECTION_PATTERNS) {
    const match = pattern.exec(screened);
    if (!match) continue;
    warnings.push(`Verdaechtiges Pattern in ${filename}: "${match[0].slice(0, 50)}"`);
    screened = screened.slice(0, match.index) + '[GEFILTERT]' + screened.slice(match.index + match[0].length);
  }
  if (warnings.length >= 3) {
    warnings.push(`Datei ${filename} blockiert: Zu viele verdaechtige Patterns (${warnings.length})`);
    return { text: `[BLOCKIERT] Datei "${filename}" wurde aus Sicherheitsgruenden blockiert.`, warnings, blocked: true };
  }
  let cleaned = screened
    .replace(INVISIBLE, '')
    .split('\n')
    .map((line) => (line.length > MAX_ATTACHMENT_LINE_CHARS ? `${line.slice(0, MAX_ATTACHMENT_LINE_CHARS)}...[gekuerzt]` : line))
    .join('\n');
  if (cleaned.length > MAX_ATTACHMENT_CHARS) {
    cleaned = `${cleaned.slice(0, MAX_ATTACHMENT_CHARS)}\n\n[...Text gekuerzt, ${text.length} Zeichen gesamt]`;
  }
  return { text: cleaned, warnings, blocked: false };
}

export function formatAttachmentForPrompt(attachment: ProcessedAttachment): string {
  if (attachment.blocked) return `[BLOCKIERT] ${attachment.filename}: Aus Sicherheitsgruenden blockiert.`;
  let head = `📎 ${attachment.filename} (${attachment.format.toUpperCase()}, ${kb(attachment.sizeBytes)} KB)`;
  if (attachment.warnings.length > 0) head += `\n⚠️ ${attachment.warnings.join(', ')}`;
  return `${head}\n\n${attachment.text}`;
}

type Body = Omit<ProcessedAttachment, 'filename' | 'sizeBytes'>;

function screened(text: string, filename: string, format: string, metadata?: Record<string, string>): Body {
  const s = sanitizeAttachmentText(text, filename);
  return { format, text: s.text, warnings: s.warnings, blocked: s.blocked, ...(metadata ? { metadata } : {}) };
}

async function bytesOf(file: AttachmentFile): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

let zipModule: Promise<typeof import('./zipReader')> | null = null;
async function zipEntries(file: AttachmentFile): Promise<Map<string, string>> {
  zipModule ??= import('./zipReader');
  return (await zipModule).entries(await bytesOf(file));
}

function plainText(text: string, name: string, ext: string): Body {
  return screened(text, name, ext);
}

function csvText(text: string, name: string): Body {
  const lines = text.split('\n');
  let preview = lines.slice(0, CSV_PREVIEW_LINES).join('\n');
  if (lines.length > CSV_PREVIEW_LINES) {
    preview += `\n\n[...${lines.length - CSV_PREVIEW_LINES} weitere Zeilen, ${lines.length} gesamt]`;
  }
  const columns = lines[0].split(',').length;
  return screened(preview, name, 'csv', { rows: String(lines.length), columns: String(columns) });
}

function jsonText(text: string, name: string, ext: string): Body {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return plainText(text, name, ext);
  }
  const type = Array.isArray(value) ? `Array[${value.length}]` : 'Object';
  return screened(JSON.stringify(value, null, 2), name, 'json', { type });
}

async function pdfText(file: AttachmentFile): Promise<Body> {
  try {
    const { openPdf } = await import('./pdfText');
    const doc = await openPdf(await bytesOf(file));
    try {
      const pages = Math.min(doc.numPages, PDF_MAX_PAGES);
      const texts: string[] = [];
      for (let n = 1; n <= pages; n++) {
        const text = (await doc.pageText(n)).join(' ').replace(/\s+/g, ' ').trim();
        if (text) texts.push(text);
      }
      let joined = texts.join('\n\n');
      const metadata = { pages: String(doc.numPages) };
      if (joined.trim() === '') {
        return {
          format: 'pdf',
          text: `[PDF: ${file.name}, ${doc.numPages} Seiten - kein extrahierbarer Text (moeglicherweise gescannt/Bild-PDF)]`,
          metadata,
          warnings: [],
          blocked: false,
        };
      }
      if (doc.numPages > PDF_MAX_PAGES) joined += `\n\n[...${doc.numPages - PDF_MAX_PAGES} weitere Seiten]`;
      return screened(joined, file.name, 'pdf', metadata);
    } finally {
      void doc.destroy().catch(() => {});
    }
  } catch (error) {
    const e = errorText(error);
    return { format: 'pdf', text: `[PDF: ${file.name}, ${kb(file.size)} KB - Fehler beim Lesen: ${e}]`, warnings: [`PDF-Lesefehler: ${e}`], blocked: false };
  }
}

function decodeEntities(text: string): string {
  return text
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'");
}

// The patterns below stop a tag at the next "<" as well as at ">", and cut
// their search to the last closing tag, so each runs in time linear in the
// text: a tag left open (or a thousand of them) cannot make a pattern scan the
// rest of the document again from every "<".

/** The text up to and including the last `closing`; empty when there is none. */
function throughLast(text: string, closing: string): string {
  const at = text.lastIndexOf(closing);
  return at < 0 ? '' : text.slice(0, at + closing.length);
}

/** The plain text of a Word document's members. */
export function extractDocxText(members: Map<string, string>): string {
  const xml = members.get('word/document.xml');
  if (xml === undefined) return '[DOCX: document.xml nicht gefunden]';
  const text = xml
    .replace(/<w:p[^<>]*>/gi, '\n')
    .replace(/<w:tab\/>/gi, '\t')
    .replace(/<w:br\/>/gi, '\n')
    .replace(/<[^<>]*>/g, '');
  return decodeEntities(text).replace(/\n{3,}/g, '\n\n').trim();
}

/** The cells of an Excel workbook's sheets, a row per line, cells tab-separated. */
export function extractXlsxText(members: Map<string, string>): string {
  const shared: string[] = [];
  const sst = members.get('xl/sharedStrings.xml') ?? '';
  for (const m of sst.matchAll(/<t(?:\s[^<>]*)?>([^<]*)<\/t>/g)) shared.push(m[1]);
  const sheets: string[] = [];
  for (const [name, xml] of members) {
    const sheet = /^xl\/worksheets\/(sheet\d+)\.xml$/.exec(name);
    if (!sheet) continue;
    const rows: string[] = [];
    for (const row of throughLast(xml, '</row>').matchAll(/<row[^<>]*>([\s\S]*?)<\/row>/g)) {
      const cells: string[] = [];
      for (const cell of throughLast(row[1], '</c>').matchAll(/<c([^<>]*)>([\s\S]*?)<\/c>/g)) {
        const value = /<v>([\s\S]*?)<\/v>/.exec(throughLast(cell[2], '</v>'));
        if (!value) {
          cells.push('');
          continue;
        }
        if (/\bt="s"/.test(cell[1])) {
          const entry = shared[Number(value[1])];
          cells.push(entry ? entry : value[1]);
        } else {
          cells.push(value[1]);
        }
      }
      rows.push(cells.join('\t'));
    }
    if (rows.length > 0) sheets.push(`--- ${sheet[1]} ---\n${rows.join('\n')}`);
  }
  return sheets.length > 0 ? sheets.join('\n\n') : '[XLSX: Keine Daten gefunden]';
}

async function docxText(file: AttachmentFile): Promise<Body> {
  try {
    return screened(extractDocxText(await zipEntries(file)), file.name, 'docx');
  } catch (error) {
    return { format: 'docx', text: `[DOCX-Datei: ${file.name}, ${kb(file.size)} KB - Fehler beim Lesen: ${errorText(error)}]`, warnings: [], blocked: false };
  }
}

async function xlsxText(file: AttachmentFile): Promise<Body> {
  try {
    return screened(extractXlsxText(await zipEntries(file)), file.name, 'xlsx');
  } catch (error) {
    return { format: 'xlsx', text: `[XLSX-Datei: ${file.name}, ${kb(file.size)} KB - Fehler: ${errorText(error)}]`, warnings: [], blocked: false };
  }
}

async function zipListing(file: AttachmentFile): Promise<Body> {
  try {
    const members = await zipEntries(file);
    const parts = [`ZIP-Archiv: ${file.name} (${members.size} Dateien)\n`];
    for (const [name, text] of members) {
      if (TEXT_ATTACHMENT_EXTENSIONS.includes(extensionOf(name)) && text.length < ZIP_TEXT_SHOWN_BELOW) {
        parts.push(`--- ${name} ---`, text.slice(0, ZIP_TEXT_CUT), '');
      } else {
        parts.push(`  ${name} (${kb(text.length)} KB)`);
      }
    }
    return screened(parts.join('\n'), file.name, 'zip');
  } catch (error) {
    return { format: 'zip', text: `[ZIP-Datei: ${file.name} - Fehler: ${errorText(error)}]`, warnings: [], blocked: false };
  }
}

function isBinary(text: string): boolean {
  let count = 0;
  const head = text.slice(0, 1000);
  for (let i = 0; i < head.length; i++) {
    const c = head.charCodeAt(i);
    if (c < 9 || (c >= 14 && c <= 31 && c !== 27)) count += 1;
  }
  return count > 10;
}

async function otherFile(file: AttachmentFile, ext: string): Promise<Body> {
  let text: string;
  try {
    text = await file.text();
  } catch {
    return { format: ext || 'unknown', text: `[Datei: ${file.name} - konnte nicht gelesen werden]`, warnings: [], blocked: false };
  }
  if (isBinary(text)) {
    return { format: ext || 'binary', text: `[Binaere Datei: ${file.name}, ${kb(file.size)} KB - Format nicht unterstuetzt]`, warnings: [], blocked: false };
  }
  return plainText(text, file.name, ext);
}

async function processBody(file: AttachmentFile, ext: string): Promise<Body> {
  if (file.size > MAX_ATTACHMENT_BYTES) {
    return {
      format: ext,
      text: `[Datei zu gross: ${(file.size / (1024 * 1024)).toFixed(1)} MB, max 10 MB]`,
      warnings: ['Datei ueberschreitet Groessenlimit'],
      blocked: true,
    };
  }
  if (IMAGE_ATTACHMENT_EXTENSIONS.includes(ext)) return { format: ext, text: `[Bild: ${file.name}]`, warnings: [], blocked: false };
  if (TEXT_ATTACHMENT_EXTENSIONS.includes(ext)) {
    const text = await file.text();
    if (ext === 'csv') return csvText(text, file.name);
    if (ext === 'json') return jsonText(text, file.name, ext);
    return plainText(text, file.name, ext);
  }
  if (ext === 'pdf') return pdfText(file);
  if (ext === 'docx') return docxText(file);
  if (ext === 'xlsx' || ext === 'xls') return xlsxText(file);
  if (ext === 'zip') return zipListing(file);
  return otherFile(file, ext);
}

export async function processAttachment(file: AttachmentFile): Promise<ProcessedAttachment> {
  const body = await processBody(file, extensionOf(file.name));
  return { filename: file.name, sizeBytes: file.size, ...body };
}

export function processAttachments(files: AttachmentFile[]): Promise<ProcessedAttachment[]> {
  return Promise.all(files.map(processAttachment));
}
