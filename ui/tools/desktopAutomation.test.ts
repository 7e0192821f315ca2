// The desktop automation tools through executeTool on the real back end
// (command host, temporary HOME), with the desktop commands answered by the
// test: what each answer becomes, which arguments each call carries, and the
// password of the automatic logon kept out of output, log, audit and chat.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { maskToolInput } from '../agents/chat/chatSend';
import { setClock, systemClock } from '../base/clock';
import { setTransport } from '../platform';
import type { WindowElement } from '../platform/commands';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { auditLog } from '../services/audit';
import { debugLog } from '../services/logger';
import { executeTool } from './toolExecutor';

const DESKTOP_COMMANDS = ['take_desktop_screenshot', 'detect_window_elements', 'ui_interact_window', 'set_auto_login', 'clear_auto_login'];
const NOW = 1_765_432_109_876;

let host: CommandHost;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let n = 0;

/** How the test answers a desktop command: a value, a function of the arguments, or a refusal; none passes it to the host. */
type Answer = { value: unknown } | { of: (args: Record<string, unknown>) => unknown } | { refuse: string };

function answerWith(answer?: Answer): void {
  calls = [];
  setTransport(async (cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    if (!DESKTOP_COMMANDS.includes(cmd)) return host.transport(cmd, args);
    calls.push({ cmd, args: a });
    if (!answer) return host.transport(cmd, args);
    if ('refuse' in answer) throw answer.refuse;
    return 'of' in answer ? answer.of(a) : answer.value;
  });
}

const run = (name: string, input: Record<string, unknown>) => executeTool({ id: `call-${++n}`, name, input }, null);

beforeAll(async () => {
  // The automatic logon of this machine is never touched: an empty folder stands for the display manager's.
  host = await startCommandHost({ env: { MORVIK_AUTOLOGIN_CONFIG_DIR: mkdtempSync(join(tmpdir(), 'morvik-autologin-')) } });
});
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

const element = (fields: Partial<WindowElement>): WindowElement => ({
  element_type: 'button',
  name: 'OK',
  automation_id: '',
  x: 0,
  y: 0,
  width: 0,
  height: 0,
  is_enabled: true,
  is_visible: true,
  ...fields,
});

const shotRecord = (args: Record<string, unknown>) => ({ path: args.outputPath, width: 1400, height: 900, window_title: args.windowTitle });
const hint = (path: string) => `Screenshot gespeichert: ${path}\n\nFuer Vision-Analyse: Lese die Datei mit read_file("${path}") - ich sehe Bilder!`;
const UNAVAILABLE = 'Automatische Anmeldung ist auf diesem System nicht verfuegbar: kein unterstuetzter Anzeige-Manager (GDM oder LightDM) gefunden';

describe('desktop tools', () => {
  const defaultFile = () => `${host.home}/.morvik/screenshots/tests/screenshot_${NOW}.png`;
  it.each<[string, string, Record<string, unknown>, Answer, () => string, Record<string, unknown> | (() => Record<string, unknown>)]>([
    [
      'a window screenshot to a named file',
      'desktop_screenshot',
      { window_title: 'Rechner', output_path: '/tmp/bild.png' },
      { of: shotRecord },
      () => hint('/tmp/bild.png'),
      { outputPath: '/tmp/bild.png', windowTitle: 'Rechner' },
    ],
    [
      'a screen screenshot to the default file, named twice',
      'desktop_screenshot',
      {},
      { of: shotRecord },
      () => hint(defaultFile()),
      () => ({ outputPath: defaultFile(), windowTitle: null }),
    ],
    [
      'elements, active and inactive, with their bounds',
      'ui_detect_elements',
      { window_title: 'Rechner', element_type: 'button' },
      {
        value: [
          element({ name: 'Gleich', x: 10, y: 20, width: 80, height: 24 }),
          element({ element_type: 'edit', name: 'Ergebnis', x: 5, y: 0, width: 300, height: 30, is_enabled: false }),
        ],
      },
      () => '2 UI-Elemente in "Rechner":\n[button] "Gleich" (aktiv) @ 10,20 80x24\n[edit] "Ergebnis" (inaktiv) @ 5,0 300x30',
      { windowTitle: 'Rechner', elementTypeFilter: 'button' },
    ],
    [
      'no elements',
      'ui_detect_elements',
      { window_title: 'Leer' },
      { value: [] },
      () => 'Keine UI-Elemente in Fenster "Leer" gefunden. Fenster offen?',
      { windowTitle: 'Leer', elementTypeFilter: null },
    ],
    [
      'an interaction that succeeds, click by default',
      'ui_interact',
      { window_title: 'Rechner', element_name: 'Gleich' },
      { value: { success: true, action: 'click', element_found: true, message: 'Geklickt: Gleich' } },
      () => 'OK: Geklickt: Gleich',
      { windowTitle: 'Rechner', action: 'click', elementName: 'Gleich', inputText: null },
    ],
    [
      'an interaction that fails, as an output',
      'ui_interact',
      { window_title: 'Rechner', action: 'type', element_name: 'Weiter', input_text: '42' },
      { value: { success: false, action: 'type', element_found: false, message: 'Element nicht gefunden: Weiter' } },
      () => 'Fehlgeschlagen: Element nicht gefunden: Weiter',
      { windowTitle: 'Rechner', action: 'type', elementName: 'Weiter', inputText: '42' },
    ],
    [
      'the automatic logon set',
      'set_auto_login',
      { username: 'anna', password: 'Geheim-123' },
      { value: null },
      () =>
        '✅ Auto-Login gesetzt für "anna". Nach dem Neustart automatisch eingeloggt.\n⚠️ Passwort ist in Registry gespeichert — clear_auto_login nach dem Login aufrufen!',
      { username: 'anna', password: 'Geheim-123', domain: null },
    ],
    [
      'the automatic logon cleared',
      'clear_auto_login',
      {},
      { value: null },
      () => '✅ Auto-Login deaktiviert. Passwort aus Registry entfernt.',
      {},
    ],
  ])('%s', async (_what, tool, input, answer, output, args) => {
    setClock({ ...systemClock, now: () => NOW });
    answerWith(answer);
    expect(await run(tool, input)).toMatchObject({ output: output(), isError: false });
    expect(calls).toEqual([{ cmd: expect.any(String), args: typeof args === 'function' ? args() : args }]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['desktop_screenshot', { window_title: 'Fehlt' }, 'Screenshot fehlgeschlagen: Fenster nicht gefunden: Fehlt'],
    ['ui_detect_elements', { window_title: 'Fehlt' }, 'Fenster nicht gefunden: Fehlt'],
    ['ui_interact', { window_title: 'Fehlt', element_name: 'OK' }, 'Fenster nicht gefunden: Fehlt'],
    ['set_auto_login', { username: 'anna', password: 'Geheim-123', domain: 'FIRMA' }, UNAVAILABLE],
    ['clear_auto_login', {}, UNAVAILABLE],
  ])("%s reports the command's refusal as a failure", async (tool, input, refusal) => {
    answerWith({ refuse: refusal });
    expect(await run(tool, input)).toMatchObject({ output: `Fehler: ${refusal}`, isError: true });
    expect(calls).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['ui_detect_elements', { element_type: 'button' }, 'window_title is required'],
    ['ui_interact', { element_name: 'OK' }, 'window_title is required'],
    ['set_auto_login', { username: 'anna' }, 'username und password sind erforderlich'],
    ['set_auto_login', { password: 'Geheim-123' }, 'username und password sind erforderlich'],
  ])('%s without its required input calls nothing', async (tool, input, text) => {
    answerWith({ refuse: 'darf nicht gerufen werden' });
    expect(await run(tool, input)).toMatchObject({ output: `Fehler: ${text}`, isError: true });
    expect(calls).toEqual([]);
  });

  it("passes ui_interact without an element to the command table, whose refusal is the answer", async () => {
    answerWith();
    const result = await run('ui_interact', { window_title: 'Rechner' });
    expect(result).toMatchObject({ output: "Fehler: invalid args `elementName` for command `ui_interact_window`: invalid type: null, expected a string", isError: true });
    expect(calls[0].args).toMatchObject({ elementName: null });
  });

  it('runs the real automatic-logon commands against the stand-in, which refuses on a system without a display manager', async () => {
    answerWith();
    expect(await run('clear_auto_login', {})).toMatchObject({ output: `Fehler: ${UNAVAILABLE}`, isError: true });
  });
});

describe('the password of the automatic logon', () => {
  const PASSWORD = 'Sonnen-Blume-4711';

  it.each<[string, Answer]>([
    ['set', { value: null }],
    ['refused', { refuse: 'Automatische Anmeldung setzen fehlgeschlagen: Zugriff verweigert' }],
  ])('stays out of the output, the log lines, the audit record and the chat record when %s', async (_how, answer) => {
    answerWith(answer);
    const lines: string[] = [];
    for (const method of ['log', 'warn', 'error'] as const)
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void lines.push(args.map(String).join(' ')));
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    const input = { username: 'anna', password: PASSWORD, domain: 'FIRMA' };

    debugLog.toolStart('set_auto_login', input); // as the agent loop logs each call
    const result = await run('set_auto_login', input);

    expect(calls[0].args.password).toBe(PASSWORD);
    expect(result.output).not.toContain(PASSWORD);
    expect(lines.some((l) => l.includes('set_auto_login'))).toBe(true);
    expect(lines.join('\n')).not.toContain(PASSWORD);
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).slice(before);
    expect(records.map((r) => r.tool)).toEqual(['set_auto_login']);
    expect(records[0].input).toContain('username=anna');
    expect(records[0].input).not.toContain(PASSWORD);
    const day = new Date().toISOString().slice(0, 10);
    expect(readFileSync(`${host.dataHome}/com.morvik.desktop/audit/audit-${day}.jsonl`, 'utf8')).not.toContain(PASSWORD);
    expect(JSON.stringify(maskToolInput('set_auto_login', input))).not.toContain(PASSWORD);
  });
});
