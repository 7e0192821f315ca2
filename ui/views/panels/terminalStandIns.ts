// What the terminal panel does in place of the terminal device that the
// shells' pipes lack. The local shell is `bash -i` on pipes and the remote
// shell is ssh without a pseudo-terminal: nothing turns the Enter key's CR
// into the LF that ends a line, and bash opens with two notices that only say
// there is no terminal. (Output line ends are the widget's own conversion.)

/** Input as a terminal would pass it on: every CR becomes LF; all else is unchanged. */
export function terminalInput(data: string): string {
  return data.replace(/\r/g, '\n');
}

type Token = { chars: RegExp } | { text: string };

// "<shell>: cannot set terminal process group (<pgid>): Inappropriate ioctl for device"
// "<shell>: no job control in this shell"
const SHELL_NAME: Token = { chars: /[^\s:]/ };
const NOTICES: Token[][] = [
  [SHELL_NAME, { text: ': cannot set terminal process group (' }, { chars: /[-0-9]/ }, { text: '): Inappropriate ioctl for device' }],
  [SHELL_NAME, { text: ': no job control in this shell' }],
];

/** Whether `line` is the whole notice ('whole'), could still become it ('prefix'), or cannot ('no'). */
function matchNotice(line: string, tokens: Token[]): 'whole' | 'prefix' | 'no' {
  let t = 0;
  let inToken = 0;
  for (let i = 0; i < line.length; ) {
    const token = tokens[t];
    if (!token) return 'no';
    const ch = line[i];
    if ('chars' in token) {
      if (token.chars.test(ch)) {
        inToken++;
        i++;
      } else if (inToken > 0) {
        t++;
        inToken = 0;
      } else return 'no';
    } else {
      if (token.text[inToken] !== ch) return 'no';
      i++;
      if (++inToken === token.text.length) {
        t++;
        inToken = 0;
      }
    }
  }
  const finished = t === tokens.length || (t === tokens.length - 1 && 'chars' in tokens[t] && inToken > 0);
  return finished ? 'whole' : 'prefix';
}

/**
 * Drops bash's two start notices from the beginning of a freshly started
 * shell's standard error, also when the events split them; everything else,
 * and everything after the first other text, passes unchanged. Text that may
 * still become a notice is held back until its line is complete.
 */
export class StartNoticeFilter {
  private held = '';
  private next = 0;
  private done = false;

  /** Stops filtering (the shell was not fresh); returns what was held back. */
  finish(): string {
    this.done = true;
    const rest = this.held;
    this.held = '';
    return rest;
  }

  /** The part of `text` to show now. */
  feed(text: string): string {
    if (this.done) return text;
    this.held += text;
    for (;;) {
      const nl = this.held.indexOf('\n');
      const line = (nl >= 0 ? this.held.slice(0, nl) : this.held).replace(/\r$/, '');
      const match = this.matchAny(line);
      if (nl >= 0 && match.whole !== null) {
        this.held = this.held.slice(nl + 1);
        this.next = match.whole + 1;
        if (this.next >= NOTICES.length) return this.finish();
        continue;
      }
      if (nl < 0 && match.prefix) return '';
      return this.finish();
    }
  }

  private matchAny(line: string): { whole: number | null; prefix: boolean } {
    let prefix = false;
    for (let i = this.next; i < NOTICES.length; i++) {
      const m = matchNotice(line, NOTICES[i]);
      if (m === 'whole') return { whole: i, prefix: true };
      if (m === 'prefix') prefix = true;
    }
    return { whole: null, prefix };
  }
}
