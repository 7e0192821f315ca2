// Local file paths in message text become Markdown links that open the file.
//
// Matched: an upper-case drive letter, ":", "\" or "/", then word characters,
// blanks, ".", "-", "\" or "/", ending in "." and 1 to 10 word characters; and
// likewise an absolute path that starts with "/" at a word start (the start of
// the text or after white space) followed by a word character or ".". The
// middle is greedy, so a match ends at the last extension it reaches, across
// blanks but never across a line break. A match directly after "[" or a
// backtick, or directly before "]" or a backtick, is left as it stands (paths
// already written as links or inline code).

const DRIVE_PATH = /[A-Z]:[\\/][\w \t.\-\\/]+\.\w{1,10}(?!\w)/g;
const ROOT_PATH = /(?<=^|\s)\/[\w.][\w \t.\-\\/]*\.\w{1,10}(?!\w)/g;

/** True for a link target that names a local file (drive letter or "/" at the start). */
export function isLocalFilePath(target: string): boolean {
  return /^[A-Z]:[\\/]/.test(target) || /^\/[\w.]/.test(target);
}

/** The Markdown link for a path: the target in angle brackets so blanks work; backslashes escaped. */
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

export function linkifyWindowsPaths(text: string): string {
  const spans: Span[] = [];
  collect(text, DRIVE_PATH, spans);
  collect(text, ROOT_PATH, spans);
  spans.sort((a, b) => a.start - b.start);
  let out = '';
  let at = 0;
  for (const s of spans) {
    if (s.start < at) continue; // overlaps an earlier path
    out += text.slice(at, s.start) + linkFor(text.slice(s.start, s.end));
    at = s.end;
  }
  return out + text.slice(at);
}
