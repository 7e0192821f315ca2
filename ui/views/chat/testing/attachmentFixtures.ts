// Small ZIP archives and PDFs made in memory for the attachment tests.
import { createDeflateRaw, deflateRawSync } from 'node:zlib';

const enc = new TextEncoder();

export interface Member {
  name: string;
  data: string | Uint8Array;
  deflate?: boolean;
  descriptor?: boolean;
  /** Data deflated already, with its inflated size (for members too large to hold inflated). */
  deflated?: { body: Uint8Array; size: number };
}

/** `size` zero bytes as raw DEFLATE, made a megabyte at a time. */
export async function deflatedZeros(size: number): Promise<{ body: Uint8Array; size: number }> {
  const deflater = createDeflateRaw({ level: 9 });
  const parts: Buffer[] = [];
  deflater.on('data', (d: Buffer) => parts.push(d));
  const ended = new Promise((resolve, reject) => deflater.on('end', resolve).on('error', reject));
  const block = Buffer.alloc(1024 * 1024);
  for (let left = size; left > 0; left -= block.length) {
    const piece = left >= block.length ? block : block.subarray(0, left);
    if (!deflater.write(piece)) await new Promise((r) => deflater.once('drain', r));
  }
  deflater.end();
  await ended;
  return { body: new Uint8Array(Buffer.concat(parts)), size };
}

export function zip(members: Member[]): Uint8Array {
  const parts: Uint8Array[] = [];
  for (const m of members) {
    const raw = typeof m.data === 'string' ? enc.encode(m.data) : m.data;
    const body = m.deflated ? m.deflated.body : m.deflate ? new Uint8Array(deflateRawSync(raw)) : raw;
    const name = enc.encode(m.name);
    const h = new DataView(new ArrayBuffer(30));
    h.setUint32(0, 0x04034b50, true);
    h.setUint16(4, 20, true);
    h.setUint16(6, m.descriptor ? 8 : 0, true);
    h.setUint16(8, m.deflate || m.deflated ? 8 : 0, true);
    h.setUint32(18, m.descriptor ? 0 : body.length, true);
    h.setUint32(22, m.descriptor ? 0 : (m.deflated?.size ?? raw.length), true);
    h.setUint16(26, name.length, true);
    parts.push(new Uint8Array(h.buffer), name, body);
    if (m.descriptor) parts.push(new Uint8Array(16));
  }
  // a central directory end record, as real archives have
  parts.push(new Uint8Array([0x50, 0x4b, 5, 6, ...new Array(18).fill(0)]));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** A PDF of pages, each with its lines of text (none for an image-only page). */
export function pdf(pages: string[][]): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body) && objects.length;
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add('PAGES');
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  add('<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream');
  const kids: number[] = [];
  for (const lines of pages) {
    const ops = lines.length
      ? lines.map((l, i) => `BT /F1 12 Tf 50 ${700 - 20 * i} Td (${l}) Tj ET`).join('\n')
      : 'q 100 0 0 100 50 600 cm /Im1 Do Q';
    const content = add(`<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let text = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(text.length);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) text += `${String(o).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

