// A small ZIP reader: walks the local file headers from the start of the
// archive (the central directory is not read) and gives each member's text.
// Stored members are decoded as they are; deflated members are inflated
// through the web view's DecompressionStream("deflate-raw"), fed in slices.

/** Members of this size or more are skipped; inflated output stops after it. */
export const ZIP_MEMBER_LIMIT = 10 * 1024 * 1024;
/** The inflated output of one archive, all members together, stops after this. */
export const ZIP_TOTAL_INFLATE_LIMIT = 10 * 1024 * 1024;
/** An archive gives at most this many members. */
export const ZIP_MAX_MEMBERS = 1000;

const LOCAL_HEADER = 0x04034b50;

const decoder = () => new TextDecoder('utf-8', { fatal: false });

export interface ZipLimits {
  memberBytes?: number;
  totalInflated?: number;
  maxMembers?: number;
}

/**
 * Compressed data reaches the inflater in slices of this size. The web view's
 * inflater hands back the whole output of what it is given as one piece, so a
 * member given at once would be inflated whole (a small archive can hold a
 * gigabyte of zeros) before the limit could be checked; one slice inflates to
 * about a megabyte at most.
 */
export const INFLATE_SLICE_BYTES = 1024;

// Collects inflated output until the end or until more than `limit` bytes have
// been collected (the chunk that crosses the limit is kept). The slices are
// fed while the output is read, and feeding stops once the limit is passed.
async function inflateRaw(data: Uint8Array, limit: number): Promise<Uint8Array> {
  const inflater = new DecompressionStream('deflate-raw');
  const writer = inflater.writable.getWriter();
  const reader = inflater.readable.getReader();
  let stopped = false;
  const feeding = (async () => {
    for (let at = 0; at < data.length && !stopped; at += INFLATE_SLICE_BYTES) {
      await writer.ready;
      if (stopped) return;
      await writer.write(data.subarray(at, at + INFLATE_SLICE_BYTES) as BufferSource);
    }
    if (!stopped) await writer.close();
  })();
  // A failure of the data shows on the reading side; the writer only follows it.
  feeding.catch(() => {});
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    while (total <= limit) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      total += value.length;
    }
  } finally {
    stopped = true;
    void reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export class ZipReader {
  constructor(private readonly limits: ZipLimits = {}) {}

  async entries(blob: Blob | Uint8Array | ArrayBuffer): Promise<Map<string, string>> {
    const bytes =
      blob instanceof Uint8Array ? blob : blob instanceof ArrayBuffer ? new Uint8Array(blob) : new Uint8Array(await blob.arrayBuffer());
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const memberLimit = this.limits.memberBytes ?? ZIP_MEMBER_LIMIT;
    const maxMembers = this.limits.maxMembers ?? ZIP_MAX_MEMBERS;
    let inflateBudget = this.limits.totalInflated ?? ZIP_TOTAL_INFLATE_LIMIT;
    const result = new Map<string, string>();
    let members = 0;
    let offset = 0;
    while (offset < bytes.length - 4 && view.getUint32(offset, true) === LOCAL_HEADER) {
      if (offset + 30 > bytes.length) break;
      const method = view.getUint16(offset + 8, true);
      const compressed = view.getUint32(offset + 18, true);
      const uncompressed = view.getUint32(offset + 22, true);
      const nameLength = view.getUint16(offset + 26, true);
      const extraLength = view.getUint16(offset + 28, true);
      const name = decoder().decode(bytes.subarray(offset + 30, offset + 30 + nameLength));
      const dataStart = offset + 30 + nameLength + extraLength;
      const n = compressed || uncompressed;
      if (n > 0 && n < memberLimit && dataStart + n <= bytes.length) {
        const data = bytes.subarray(dataStart, dataStart + n);
        let text: string | null = null;
        if (method === 0) {
          text = decoder().decode(data);
        } else if (method === 8) {
          if (inflateBudget <= 0) {
            text = `[komprimiert, ${n} bytes]`;
          } else {
            try {
              const out = await inflateRaw(data, Math.min(memberLimit, inflateBudget));
              inflateBudget -= out.length;
              text = decoder().decode(out);
            } catch {
              text = `[komprimiert, ${n} bytes]`;
            }
          }
        }
        if (text !== null) {
          result.set(name, text);
          members += 1;
          if (members >= maxMembers) break;
        }
      }
      offset = dataStart + n;
    }
    return result;
  }
}

/** The ZIP reader's one operation: member name to text. */
export function entries(blob: Blob | Uint8Array | ArrayBuffer): Promise<Map<string, string>> {
  return new ZipReader().entries(blob);
}
