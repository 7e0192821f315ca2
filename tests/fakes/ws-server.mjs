// A small WebSocket server side for the fakes (RFC 6455, text frames): the
// handshake and one connection that reads masked client frames (bounded in
// size) and writes unmasked frames.
import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_MESSAGE_BYTES = 1024 * 1024;

export function frame(opcode, payload) {
  const len = payload.length;
  let header;
  if (len < 126) header = Buffer.from([0x80 | opcode, len]);
  else if (len < 65536) {
    header = Buffer.alloc(4);
    header[1] = 126;
    header.writeUInt16BE(len, 2);
  } else {
    header = Buffer.alloc(10);
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(len), 2);
  }
  header[0] = 0x80 | opcode;
  return Buffer.concat([header, payload]);
}

/** One WebSocket connection: reads masked client frames, writes unmasked frames. */
export class Connection {
  constructor(socket, onText, onEnd) {
    this.socket = socket;
    this.onText = onText;
    this.buffer = Buffer.alloc(0);
    this.fragments = null;
    this.open = true;
    socket.on('data', (d) => this.feed(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.open = false;
      onEnd(this);
    });
  }

  sendText(text) {
    if (this.open) this.socket.write(frame(0x1, Buffer.from(text, 'utf8')));
  }

  sendJson(value) {
    this.sendText(JSON.stringify(value));
  }

  close(code = 1000) {
    if (!this.open) return;
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code, 0);
    this.socket.write(frame(0x8, payload));
    this.open = false;
    this.socket.end();
  }

  destroy() {
    this.open = false;
    this.socket.destroy();
  }

  feed(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const buf = this.buffer;
      if (buf.length < 2) return;
      const fin = (buf[0] & 0x80) !== 0;
      const opcode = buf[0] & 0x0f;
      if ((buf[1] & 0x80) === 0) return this.destroy(); // client frames are always masked
      let len = buf[1] & 0x7f;
      let offset = 2;
      if (len === 126) {
        if (buf.length < 4) return;
        len = buf.readUInt16BE(2);
        offset = 4;
      } else if (len === 127) {
        if (buf.length < 10) return;
        const big = buf.readBigUInt64BE(2);
        if (big > BigInt(MAX_MESSAGE_BYTES)) return this.destroy();
        len = Number(big);
        offset = 10;
      }
      if (len > MAX_MESSAGE_BYTES) return this.destroy();
      if (buf.length < offset + 4 + len) return;
      const mask = buf.subarray(offset, offset + 4);
      const data = Buffer.from(buf.subarray(offset + 4, offset + 4 + len));
      for (let i = 0; i < data.length; i++) data[i] ^= mask[i & 3];
      this.buffer = buf.subarray(offset + 4 + len);
      this.frame(fin, opcode, data);
      if (!this.open) return;
    }
  }

  frame(fin, opcode, data) {
    if (opcode === 0x8) {
      this.close(data.length >= 2 ? data.readUInt16BE(0) : 1000);
      return;
    }
    if (opcode === 0x9) {
      this.socket.write(frame(0xa, data));
      return;
    }
    if (opcode === 0xa) return;
    if (opcode === 0x1 || opcode === 0x2) this.fragments = [data];
    else if (opcode === 0x0 && this.fragments) this.fragments.push(data);
    else return this.destroy();
    const total = this.fragments.reduce((n, f) => n + f.length, 0);
    if (total > MAX_MESSAGE_BYTES) return this.destroy();
    if (!fin) return;
    const whole = Buffer.concat(this.fragments);
    this.fragments = null;
    this.onText(this, whole.toString('utf8'));
  }
}

/**
 * Answers an HTTP upgrade request with the WebSocket handshake and returns the
 * connection; destroys the socket and returns null when it is no WebSocket request.
 */
export function acceptWebSocket(req, socket, onText, onEnd) {
  const key = req.headers['sec-websocket-key'];
  if (String(req.headers.upgrade).toLowerCase() !== 'websocket' || typeof key !== 'string') {
    socket.destroy();
    return null;
  }
  const accept = createHash('sha1').update(key + GUID).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  return new Connection(socket, onText, onEnd);
}

/** Refuses an upgrade request with an HTTP status. */
export function refuseUpgrade(socket, status, reason) {
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}
