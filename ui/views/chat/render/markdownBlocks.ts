// Splits Markdown into top-level blocks so that a streamed answer re-parses
// only its last block: the text is cut at blank lines outside fenced code,
// where the next line starts at the margin (so list items, indented code and
// paragraph continuations stay with their block).

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export function splitMarkdownBlocks(text: string): string[] {
  const lines = text.split('\n');
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const open = FENCE.exec(line);
    if (fence === null && open) fence = open[1];
    else if (fence !== null && open && open[1][0] === fence[0] && open[1].length >= fence.length && line.trim() === open[1]) fence = null;
    current.push(line);
    const next = lines[i + 1];
    if (fence === null && line.trim() === '' && next !== undefined && next.trim() !== '' && !/^\s/.test(next) && current.length > 1) {
      blocks.push(current.join('\n'));
      current = [];
    }
  }
  if (current.length > 0) blocks.push(current.join('\n'));
  return blocks;
}
