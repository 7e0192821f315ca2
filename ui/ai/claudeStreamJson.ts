// Reading the Claude Code CLI's stream-json output: one JSON value per line,
// split into the events the Claude Code service acts on (assistant text, tool
// start, tool result, the result line). Lines of other shapes pass through
// unchanged; lines that are not JSON objects with a text `type` are skipped.

export interface CliTextEvent {
  type: 'assistant';
  message: { type: 'text'; text: string };
}

export interface CliToolStartEvent {
  type: 'assistant';
  message: { type: 'tool_use'; id: string; name: string; input: unknown };
}

export interface CliToolResultEvent {
  type: 'user';
  message: { type: 'tool_result'; tool_use_id: string; content: string; is_error?: boolean };
}

export interface CliResultLine {
  type: 'result';
  session_id?: string;
  result?: string;
  cost_usd?: number;
  /** What the CLI writes in place of `cost_usd`. */
  total_cost_usd?: number;
  usage?: { input_tokens?: number; output_tokens?: number };
  is_error?: boolean;
  /** Set by the CLI when it refused to start the run (for example an unknown session to resume). */
  startup_failure_reason?: string;
  [key: string]: unknown;
}

/** Any other line, passed on as it came. */
export interface CliOtherEvent {
  type: string;
  [key: string]: unknown;
}

export type CliEvent = CliTextEvent | CliToolStartEvent | CliToolResultEvent | CliResultLine | CliOtherEvent;

type JsonObject = Record<string, unknown>;

function isObject(v: unknown): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function asJsonText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === undefined) return '';
  return JSON.stringify(v);
}

/**
 * Splits one line of the CLI into events: an assistant message into one event
 * per text and tool_use block, a user message into one event per tool_result
 * block (a content that is not a string becomes its JSON text). The CLI writes
 * its tool-result lines without `type: "message"` inside `message`; those are
 * read the same way. Everything else is handed on unchanged.
 */
export function normalizeCliEvent(value: CliOtherEvent): CliEvent[] {
  const message = value.message;
  if (!isObject(message) || !Array.isArray(message.content)) return [value];
  if (value.type === 'assistant' && message.type === 'message') {
    const out: CliEvent[] = [];
    for (const block of message.content) {
      if (!isObject(block)) continue;
      if (block.type === 'text') {
        out.push({ type: 'assistant', message: { type: 'text', text: String(block.text ?? '') } });
      } else if (block.type === 'tool_use') {
        out.push({
          type: 'assistant',
          message: { type: 'tool_use', id: String(block.id ?? ''), name: String(block.name ?? ''), input: block.input },
        });
      }
    }
    return out;
  }
  if (value.type === 'user' && (message.type === 'message' || message.type === undefined)) {
    const out: CliEvent[] = [];
    for (const block of message.content) {
      if (!isObject(block) || block.type !== 'tool_result') continue;
      out.push({
        type: 'user',
        message: {
          type: 'tool_result',
          tool_use_id: String(block.tool_use_id ?? ''),
          content: asJsonText(block.content),
          is_error: block.is_error === true,
        },
      });
    }
    return out;
  }
  return [value];
}

/** Collects chunks of output into whole lines and turns each into events. */
export class StreamJsonParser {
  private buffer = '';

  feed(chunk: string): CliEvent[] {
    this.buffer += chunk;
    const pieces = this.buffer.split('\n');
    this.buffer = pieces.pop() ?? '';
    const out: CliEvent[] = [];
    for (const piece of pieces) {
      const line = piece.trim();
      if (line === '') continue;
      let value: unknown;
      try {
        value = JSON.parse(line);
      } catch {
        continue;
      }
      if (!isObject(value) || typeof value.type !== 'string') continue;
      out.push(...normalizeCliEvent(value as CliOtherEvent));
    }
    return out;
  }

  reset(): void {
    this.buffer = '';
  }
}

export function isTextEvent(e: CliEvent): e is CliTextEvent {
  return e.type === 'assistant' && isObject(e.message) && e.message.type === 'text';
}

export function isToolStartEvent(e: CliEvent): e is CliToolStartEvent {
  return e.type === 'assistant' && isObject(e.message) && e.message.type === 'tool_use';
}

export function isToolResultEvent(e: CliEvent): e is CliToolResultEvent {
  return e.type === 'user' && isObject(e.message) && e.message.type === 'tool_result';
}

export function isResultLine(e: CliEvent): e is CliResultLine {
  return e.type === 'result';
}

/** The first `n` characters (code points, so no character is cut in half). */
function head(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

function field(input: unknown, key: string): string {
  if (!isObject(input)) return '';
  const v = input[key];
  return typeof v === 'string' ? v : '';
}

/** The short text shown on a tool card for one of the CLI's tool calls. */
export function getCliToolPreview(name: string, input: unknown): string {
  switch (name) {
    case 'Read':
    case 'Edit':
    case 'Write': {
      const parts = field(input, 'file_path').split(/[/\\]/);
      return parts[parts.length - 1] ?? '';
    }
    case 'Bash':
      return head(field(input, 'command'), 60);
    case 'Glob':
    case 'Grep':
      return field(input, 'pattern');
    case 'WebFetch':
      return head(field(input, 'url'), 50);
    case 'WebSearch':
      return head(field(input, 'query'), 50);
    case 'TodoWrite':
      return 'Aufgabenliste aktualisieren';
    default:
      return name;
  }
}
