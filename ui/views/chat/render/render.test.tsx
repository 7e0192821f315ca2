// Message rendering: path links, fences, line numbers, tool-call groups and
// cards, the diff view, and raw HTML shown as text.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../../base/clock';
import { ManualClock, settle } from '../../../base/testing/manualClock';
import { setTransport } from '../../../platform';
import type { ToolCallRecord } from '../../../base/chatTypes';
import { CodeBlock } from './CodeBlock';
import { grammarFor, LANGUAGE_ALIASES } from './languages';
import { linkifyWindowsPaths } from './linkify';
import { MessageContent } from './MessageContent';
import { screenshotPathOf, ToolCallCard, ToolCallGroup } from './ToolCallGroup';
import { TOOL_ICONS, toolIcon, toolLabel } from './toolLook';

let calls: Array<{ cmd: string; args: unknown }>;
let clock: ManualClock;

beforeEach(() => {
  calls = [];
  clock = new ManualClock();
  setClock(clock);
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === 'read_file_binary') return 'iVBORw0KGgo=';
    return null;
  });
});

afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(null);
});

const call = (extra: Partial<ToolCallRecord>): ToolCallRecord => ({
  id: Math.random().toString(36),
  name: 'read_file',
  input: {},
  inputPreview: '',
  status: 'done',
  ...extra,
});

describe('linkifyWindowsPaths', () => {
  it.each([
    ['Siehe C:\\Projekte\\app\\main.py', 'Siehe [C:\\\\Projekte\\\\app\\\\main.py](<C:\\\\Projekte\\\\app\\\\main.py>)'],
    ['Siehe `C:\\Projekte\\app\\main.py`', 'Siehe `C:\\Projekte\\app\\main.py`'],
    ['c:\\temp\\a.txt', 'c:\\temp\\a.txt'],
    // a path ends at white space
    ['C:\\a.txt und b.md', '[C:\\\\a.txt](<C:\\\\a.txt>) und b.md'],
    ['D:/Mein Ordner/x.json ok', 'D:/Mein Ordner/x.json ok'],
    ['/src/app.ts und /src/main.ts', '[/src/app.ts](</src/app.ts>) und [/src/main.ts](</src/main.ts>)'],
    ['D:/daten/x.json, dann', '[D:/daten/x.json](<D:/daten/x.json>), dann'],
    ['[C:\\a.txt] bleibt', '[C:\\a.txt] bleibt'],
    ['Datei /home/ich/app/main.py oeffnen', 'Datei [/home/ich/app/main.py](</home/ich/app/main.py>) oeffnen'],
    ['/etc/hosts.conf', '[/etc/hosts.conf](</etc/hosts.conf>)'],
    ['siehe https://x.de/a.js und 1/2.5', 'siehe https://x.de/a.js und 1/2.5'],
    ['`/tmp/a.txt` bleibt', '`/tmp/a.txt` bleibt'],
    ['C:\\a.txt\nC:\\b.txt', '[C:\\\\a.txt](<C:\\\\a.txt>)\n[C:\\\\b.txt](<C:\\\\b.txt>)'],
  ])('%j', (input, expected) => {
    expect(linkifyWindowsPaths(input)).toBe(expected);
  });

  // Code is shown and copied as written: no link inside fences or code spans.
  it.each([
    ['```sh\npython3 /home/u/app/main.py\n```'],
    ['Starte so:\n\n```\npython3 C:\\app\\main.py\n```\n'],
    ['~~~\ncat /etc/hosts.conf\n~~~'],
    ['  ```py\nopen("/tmp/a.txt")\n  ```'],
    ['````md\n```\n/tmp/a.txt\n```\n````'],
    ['```\n/tmp/offen.txt ohne Ende'],
    ['Nutze `cat /tmp/a.txt` oder ``ls /tmp/b.txt`` hier'],
    ['`x`/etc/a.txt'],
  ])('leaves code alone: %j', (input) => {
    expect(linkifyWindowsPaths(input)).toBe(input);
  });

  it.each([
    ['```\n/a/b.txt\n```\nund /c/d.txt', '```\n/a/b.txt\n```\nund [/c/d.txt](</c/d.txt>)'],
    ['`/a/b.txt` und /c/d.txt', '`/a/b.txt` und [/c/d.txt](</c/d.txt>)'],
    ['ein ` allein, dann /c/d.txt', 'ein ` allein, dann [/c/d.txt](</c/d.txt>)'],
    ['`offen\n\n/c/d.txt und zu`', '`offen\n\n[/c/d.txt](</c/d.txt>) und zu`'],
  ])('links paths beside code: %j', (input, expected) => {
    expect(linkifyWindowsPaths(input)).toBe(expected);
  });

  it('a code block shows and copies its path unchanged', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<MessageContent content={'```sh\npython3 /home/u/app/main.py\n```'} />);
    expect(document.querySelector('.file-path-link')).toBeNull();
    expect(document.querySelector('.code-block')!.textContent).toContain('python3 /home/u/app/main.py');
    fireEvent.click(screen.getByTitle('Kopieren'));
    await settle();
    expect(writeText).toHaveBeenCalledWith('python3 /home/u/app/main.py');
  });

  it('renders each path as a link that opens its file once', async () => {
    render(<MessageContent content={'Siehe C:\\Projekte\\app\\main.py und /home/a/c.txt'} />);
    const links = [...document.querySelectorAll<HTMLElement>('.file-path-link')];
    expect(links.map((l) => [l.textContent, l.dataset.filepath])).toEqual([
      ['C:\\Projekte\\app\\main.py', 'C:\\Projekte\\app\\main.py'],
      ['/home/a/c.txt', '/home/a/c.txt'],
    ]);
    fireEvent.click(links[0]);
    await settle();
    expect(calls).toEqual([{ cmd: 'open_path', args: { path: 'C:\\Projekte\\app\\main.py' } }]);
  });

  it('logs a failed open', async () => {
    setTransport(async () => {
      throw 'nicht da';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<MessageContent content="/tmp/x.txt" />);
    fireEvent.click(document.querySelector('.file-path-link')!);
    await settle();
    expect(error).toHaveBeenCalledWith('Datei konnte nicht geoeffnet werden:', 'nicht da');
    error.mockRestore();
  });
});

describe('markdown', () => {
  it('shows <script> and <img onerror> as text, never as elements', () => {
    render(<MessageContent content={'Hallo <script>window.x=1</script>\n\n<img src=x onerror="alert(1)">'} />);
    const body = document.querySelector('.message-text')!;
    expect(body.querySelector('script')).toBeNull();
    expect(body.querySelector('img')).toBeNull();
    expect(body.textContent).toContain('<script>window.x=1</script>');
    expect(body.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it('opens other links in a new window and styles blockquotes', () => {
    render(<MessageContent content={'[x](https://example.org)\n\n> zitat'} />);
    const a = document.querySelector('a')!;
    expect([a.getAttribute('target'), a.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
    expect(document.querySelector('blockquote.markdown-blockquote')!.textContent).toContain('zitat');
  });

  it('drops javascript: link targets', () => {
    render(<MessageContent content={'[x](javascript:alert(1))'} />);
    expect(document.querySelector('a')!.getAttribute('href') ?? '').not.toMatch(/javascript/);
  });

  // An image from anywhere but data:, blob: or the app's own origin would be
  // fetched as soon as the answer is shown: it becomes a link to its address.
  it.each([
    ['a loopback address with a secret', 'http://127.0.0.1:9/leak?d=SECRET', 'link'],
    ['an https address', 'https://example.org/a.png', 'link'],
    ['a protocol-relative address', '//example.org/a.png', 'link'],
    ['a file: address', 'file:///etc/passwd', 'text'],
    ['a data: image', 'data:image/png;base64,iVBORw0KGgo=', 'inline'],
    ['a blob: image', 'blob:http://localhost:3000/0b6e3c56-0000-4000-8000-000000000000', 'inline'],
    ["a file of the app's origin", './morvik.svg', 'inline'],
    ["an absolute address of the app's origin", `${window.location.origin}/morvik.svg`, 'inline'],
    ['a javascript: address', 'javascript:alert(1)', 'text'],
  ])('an image from %s', (_name, src, shown) => {
    render(<MessageContent content={`Vorher ![Bild](${src}) nachher`} />);
    const body = document.querySelector('.message-text')!;
    const img = body.querySelector('img');
    const link = body.querySelector('a.message-image-link');
    if (shown === 'inline') {
      expect(img!.getAttribute('src')).toBe(src);
      expect(link).toBeNull();
    } else {
      expect(img).toBeNull();
    }
    if (shown === 'link') {
      expect(link!.textContent).toBe(link!.getAttribute('href'));
      expect(new URL(link!.getAttribute('href')!, window.location.href).href).toBe(new URL(src, window.location.href).href);
      expect([link!.getAttribute('target'), link!.getAttribute('rel'), link!.getAttribute('title')]).toEqual(['_blank', 'noopener noreferrer', 'Bild']);
    }
    if (shown === 'text') {
      expect(link).toBeNull();
      expect(body.innerHTML).not.toMatch(/javascript|file:/);
      expect(body.textContent).toContain('Bild');
    }
    expect(calls).toEqual([]);
  });

  it('leaves tables unrecognised', () => {
    render(<MessageContent content={'| a | b |\n|---|---|\n| 1 | 2 |'} />);
    expect(document.querySelector('table')).toBeNull();
  });

  it.each([
    ['a fence without language and one line stays inline code', '```\nnur eins\n```', null, 'inline'],
    ['the same fence with two lines is a block labelled with nothing', '```\neins\nzwei\n```', '', 'block'],
    ['a ts fence is labelled ts', '```ts\nconst a = 1;\n```', 'ts', 'block'],
    ['a c++ fence is read as c', '```c++\nint a;\n```', 'c', 'block'],
    ['inline code', 'ein `wort` hier', null, 'inline'],
  ])('%s', (_name, content, label, kind) => {
    render(<MessageContent content={content} />);
    if (kind === 'inline') {
      expect(document.querySelector('.code-block')).toBeNull();
      expect(document.querySelector('code.inline-code')).not.toBeNull();
    } else {
      expect(document.querySelector('.code-block .code-lang')!.textContent).toBe(label);
      expect(document.querySelector('pre pre')).toBeNull();
    }
  });

  it('maps fence names to grammars', () => {
    expect([grammarFor('ts'), grammarFor('TS'), grammarFor('Dockerfile'), grammarFor('zig'), grammarFor(undefined)]).toEqual([
      'typescript',
      'typescript',
      'docker',
      'zig',
      'text',
    ]);
    expect(new Set(Object.values(LANGUAGE_ALIASES)).size).toBe(30);
  });
});

describe('CodeBlock', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `x${i}`).join('\n');

  it.each([
    [5, 0],
    [6, 6],
  ])('code of %i lines shows %i line numbers', (n, expected) => {
    render(<CodeBlock language="ts" code={lines(n)} />);
    expect(document.querySelectorAll('.linenumber')).toHaveLength(expected);
  });

  it('highlights a known grammar and leaves an unknown one plain', () => {
    render(<CodeBlock language="ts" code="const a = 1;" />);
    expect(document.querySelector('.token')!.textContent).toBe('const');
    cleanup();
    render(<CodeBlock language="zig" code="const a = 1;" />);
    expect(document.querySelector('.token')).toBeNull();
    expect(document.querySelector('code')!.textContent).toBe('const a = 1;');
  });

  it('copies the code and shows a check mark for 2 s', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<CodeBlock language="ts" code="abc" />);
    const btn = screen.getByTitle('Kopieren');
    const icon = () => btn.querySelector('svg')!.getAttribute('class');
    const before = icon();
    fireEvent.click(btn);
    expect(writeText).toHaveBeenCalledWith('abc');
    expect(icon()).not.toBe(before);
    await act(async () => clock.advance(1999));
    expect(icon()).not.toBe(before);
    await act(async () => clock.advance(1));
    expect(icon()).toBe(before);
  });
});

describe('tool calls', () => {
  const header = () => document.querySelector('.tool-calls-group-header')!;

  it('group texts while running and failing, and when all are done', () => {
    const { rerender } = render(
      <ToolCallGroup toolCalls={[call({ status: 'running' }), call({ status: 'error' }), call({ status: 'done' })]} />,
    );
    expect(document.querySelector('.tool-calls-group-text')!.textContent).toBe('3 Tool-Aufrufe · 1 aktiv · 1 Fehler');
    expect(document.querySelector('.tool-calls-group-done')).toBeNull();
    expect(header().className).toContain('running');
    rerender(<ToolCallGroup toolCalls={[call({}), call({}), call({})]} />);
    expect(document.querySelector('.tool-calls-group-text')!.textContent).toBe('3 Tool-Aufrufe');
    expect(document.querySelector('.tool-calls-group-done')!.textContent).toBe('3 erledigt');
    expect(document.querySelector('.status-done')).not.toBeNull();
    expect(document.querySelector('.tool-calls-container')).toBeNull();
    fireEvent.click(header());
    expect(document.querySelectorAll('.tool-call-block')).toHaveLength(3);
    rerender(<ToolCallGroup toolCalls={[call({})]} />);
    expect(document.querySelector('.tool-calls-group-text')!.textContent).toBe('1 Tool-Aufruf');
  });

  it('labels tools by name, "custom_" names without the prefix and the wrench', () => {
    expect([toolLabel('custom_deploy_check'), toolLabel('Grep'), toolLabel('mystery')]).toEqual(['deploy_check', 'Inhalt suchen', 'mystery']);
    expect(toolIcon('custom_deploy_check')).toBe(TOOL_ICONS.create_tool);
    render(<ToolCallCard toolCall={call({ name: 'custom_deploy_check', inputPreview: 'prod' })} />);
    expect(document.querySelector('.tool-call-name')!.textContent).toBe('deploy_check');
    expect(document.querySelector('.tool-call-preview')!.textContent).toBe('prod');
  });

  it('cuts an output of 2,500 characters to 2,000 and a note on a new line', () => {
    render(<ToolCallCard toolCall={call({ output: 'a'.repeat(2500), isError: true, status: 'error' })} />);
    fireEvent.click(document.querySelector('.tool-call-header')!);
    const out = document.querySelector('.tool-call-output')!;
    expect(out.textContent).toBe(`${'a'.repeat(2000)}\n... (gekuerzt)`);
    expect(out.className).toContain('error');
  });

  it.each([
    ['run_command', { command: 'npm test' }, '.tool-call-command', '$ npm test'],
    ['write_file', { path: 'a.txt', content: 'x' }, '.tool-call-input', '{\n  "path": "a.txt",\n  "content": "x"\n}'],
    ['browser_test', {}, '.tool-call-command', '🌐 localhost'],
  ])('body of %s', (name, input, selector, text) => {
    render(<ToolCallCard toolCall={call({ name, input })} />);
    fireEvent.click(document.querySelector('.tool-call-header')!);
    expect(document.querySelector(selector)!.textContent).toBe(text);
    expect(document.querySelector('.tool-call-body')!.children).toHaveLength(1);
  });

  it('shows the diff of an edit_file call with its file name', () => {
    render(<ToolCallCard toolCall={call({ name: 'edit_file', input: { path: 'src\\app\\main.ts', old_string: 'a\nb', new_string: 'c' } })} />);
    fireEvent.click(document.querySelector('.tool-call-header')!);
    expect(document.querySelector('.diff-header')!.textContent).toBe(' main.ts');
    const rows = [...document.querySelectorAll('.diff-line')].map((r) => [r.className, r.textContent]);
    expect(rows).toEqual([
      ['diff-line removed', '-a'],
      ['diff-line removed', '-b'],
      ['diff-line added', '+c'],
    ]);
  });

  it('an Edit with both strings empty shows only the head', () => {
    render(<ToolCallCard toolCall={call({ name: 'Edit', input: { file_path: '/x/y.rs' } })} />);
    fireEvent.click(document.querySelector('.tool-call-header')!);
    expect(document.querySelector('.diff-content')).toBeNull();
  });

  it('shows a browser_test screenshot read as bytes, only for a .png path', async () => {
    expect(screenshotPathOf('ok\nScreenshot gespeichert:   /tmp/a b.png (1.2 KB) .png.bak\nx')).toBe('/tmp/a b.png (1.2 KB) .png');
    expect(screenshotPathOf('Screenshot gespeichert: /tmp/a.jpg')).toBeNull();
    render(<ToolCallCard toolCall={call({ name: 'browser_test', input: { url: 'http://x' }, output: 'Screenshot gespeichert: /tmp/s.png' })} />);
    fireEvent.click(document.querySelector('.tool-call-header')!);
    await act(async () => settle());
    expect(calls).toEqual([{ cmd: 'read_file_binary', args: { path: '/tmp/s.png' } }]);
    const img = document.querySelector<HTMLImageElement>('img.browser-test-screenshot')!;
    expect([img.alt, img.src]).toEqual(['Browser Test Screenshot', 'data:image/png;base64,iVBORw0KGgo=']);
  });
});

describe('markdown blocks', () => {
  it.each([
    ['paragraphs split at blank lines', 'a\n\nb\n\nc', ['a\n', 'b\n', 'c']],
    ['a fence with blank lines stays whole', 'x\n\n```ts\na\n\nb\n```\n\ny', ['x\n', '```ts\na\n\nb\n```\n', 'y']],
    ['indented continuation stays with its list item', '- a\n\n  weiter\n- b\n\nende', ['- a\n\n  weiter\n- b\n', 'ende']],
    ['an unclosed fence keeps the rest', '```\na\n\nb', ['```\na\n\nb']],
  ])('%s', async (_name, text, blocks) => {
    const { splitMarkdownBlocks } = await import('./markdownBlocks');
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });

  it('renders the same as one piece for paragraphs, fences and lists', () => {
    const text = 'Eins\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n1. x\n\n2. y\n\n> z';
    render(<MessageContent content={text} />);
    expect(document.querySelectorAll('.code-block')).toHaveLength(1);
    expect([...document.querySelectorAll('ol')].map((o) => o.getAttribute('start'))).toEqual([null, '2']);
    expect(document.querySelector('.markdown-blockquote')!.textContent).toContain('z');
  });
});
