// Local file paths in message text become Markdown links that open the file.
//
// Matched: an upper-case drive letter, ":", "\" or "/", then word characters,
// ".", "-", "\" or "/", ending in "." and 1 to 10 word characters; and
// likewise an absolute path that starts with "/" at a word start (the start of
// the text or after white space) followed by a word character or ".". A path
// ends at white space; within that, the middle is greedy, so a match ends at
// the last extension it reaches. A match directly after "[" or a backtick, or
// directly before "]" or a backtick, is left as it stands (paths already
// written as links). Fenced code blocks and inline code spans are never
// touched: their text is shown and copied as written.

const DRIVE_PATH = /[A-Z]:[\\/][\w.\-\\/]+\.\w{1,10}(?!\w)/g;
const ROOT_PATH = /(?<=^|\s)\/[\w.][\w.\-\\/]*\.\w{1,10}(?!\w)/g;

/** True for a link target that names a local file (drive letter or "/" at the start). */
export function isLocalFilePath(target: string): boolean {
  return /^[A-Z]:[\\/]/.test(target) || /^\/[\w.]/.test(target);
}

/** The Markdown link for a path: the target in angle brackets; backslashes escaped. */
function linkFor(path: string): string {
  const escaped = path.replace(/\\/g, '\\\\');
  return `[${escaped}](<${escaped}>)`;
}

interface Span {
  start: number;
  end: number;
}

function collect(text: string, pattern: RegExp, into: Span[]): void {
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    const start = m.index;
    const end = start + m[0].length;
    const before = text[start - 1];
    const after = text[end];
    if (before === '[' || before === '`' || after === ']' || after === '`') continue;
    into.push({ start, end });
  }
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/**
 * The text cut into pieces that are code (fenced blocks with their fence
 * lines, inline code spans with their backticks) and pieces that are not, in
 * order. A fence runs to its closing fence of the same character and at least
 * its length, or to the end of the text; a backtick run opens a code span only
 * when a run of the same length closes it within the same paragraph.
 */
export function codePieces(text: string): Array<{ code: boolean; text: string }> {
  const pieces: Array<{ code: boolean; text: string }> = [];
  const push = (code: boolean, part: string) => {
    if (part === '') return;
    const last = pieces.at(-1);
    if (last && last.code === code) last.text += part;
    else pieces.push({ code, text: part });
  };
  const lines = text.split(/(?<=\n)/);
  let prose = '';
  for (let i = 0; i < lines.length; i++) {
    const open = FENCE_OPEN.exec(lines[i].replace(/\r?\n$/, ''));
    if (!open || (open[1][0] === '`' && open[2].includes('`'))) {
      prose += lines[i];
      continue;
    }
    pushProse(prose, push);
    prose = '';
    const fence = open[1];
    const close = new RegExp(`^ {0,3}${fence[0] === '`' ? '`' : '~'}{${fence.length},}[ \\t]*$`);
    let block = lines[i];
    for (i += 1; i < lines.length; i++) {
      block += lines[i];
      if (close.test(lines[i].replace(/\r?\n$/, ''))) break;
    }
    push(true, block);
  }
  pushProse(prose, push);
  return pieces;
}

/** Splits prose at its inline code spans, paragraph by paragraph. */
function pushProse(prose: string, push: (code: boolean, part: string) => void): void {
  for (const paragraph of prose.split(/(\n[ \t]*\n)/)) {
    let at = 0;
    let from = 0;
    const runs = [...paragraph.matchAll(/`+/g)];
    for (let r = 0; r < runs.length; r++) {
      const opener = runs[r];
      if (opener.index < from) continue;
      const closer = runs.slice(r + 1).find((c) => c[0].length === opener[0].length);
      if (!closer) continue;
      push(false, paragraph.slice(at, opener.index));
      const end = closer.index + closer[0].length;
      push(true, paragraph.slice(opener.index, end));
      at = from = end;
      r = runs.indexOf(closer);
    }
    push(false, paragraph.slice(at));
  }
}

export function linkifyWindowsPaths(text: string): string {
  // Paths are found in the whole text (so "directly after a backtick" still
  // sees the backtick) and kept only where they lie outside code.
  const prose: Span[] = [];
  let offset = 0;
  for (const piece of codePieces(text)) {
    if (!piece.code) prose.push({ start: offset, end: offset + piece.text.length });
    offset += piece.text.length;
  }
  const inProse = (s: Span) => prose.some((p) => s.start >= p.start && s.end <= p.end);
  const spans: Span[] = [];
  collect(text, DRIVE_PATH, spans);
  collect(text, ROOT_PATH, spans);
  spans.sort((a, b) => a.start - b.start);
  let out = '';
  let at = 0;
  for (const s of spans) {
    if (s.start < at || !inProse(s)) continue; // overlaps an earlier path, or lies in code
    out += text.slice(at, s.start) + linkFor(text.slice(s.start, s.end));
    at = s.end;
  }
  return out + text.slice(at);
}
