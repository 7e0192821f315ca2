// Flow control of the local shell's output. The back end sends output until
// a window of it (1 Mi of text length) is under way and not yet written
// into the widget, then stops reading the shell's terminal: a program that
// floods it blocks, as in any terminal, and a key or Ctrl+C typed meanwhile
// is not queued behind megabytes of output. The widget's write callback
// tells what it has written; each time a step of it is together, it is
// reported, and the back end reads on.

/** Written text length reported to the back end at a time: a sixteenth of its window. */
export const OUTPUT_REPORT_STEP = 64 * 1024;

export class ShellOutputFlow {
  private unreported = 0;

  /** `report(length)`: so much was written; `report()`: a page attached anew, nothing earlier counts. */
  constructor(private readonly report: (length?: number) => void) {}

  /** The widget has written a text of this length. */
  written(length: number): void {
    this.unreported += length;
    if (this.unreported < OUTPUT_REPORT_STEP) return;
    const length_ = this.unreported;
    this.unreported = 0;
    this.report(length_);
  }

  /** The panel attached to a shell that was already there: its earlier output is not waited for. */
  attached(): void {
    this.unreported = 0;
    this.report();
  }
}
