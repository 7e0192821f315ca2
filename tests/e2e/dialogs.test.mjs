// What a new user meets in the real window at 1280x800, with no maker's server
// set up: every modal dialog takes the focus, keeps Tab inside, makes the page
// behind inert, closes with Escape as its own close or cancel button does and
// gives the focus back; drop-down lists follow the theme (dark stays dark, a
// light background gets light ones); the hub's channel list says quietly that
// no server is set up, with the way to the settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s;

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

before(async () => {
  display = await startDisplay();
  home = makeHome('dialogs', { firstRunDone: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [{ providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e-dialogs', selectedModel: 'claude-sonnet-4-6', isConnected: true }],
      wizardCompleted: true,
      agentDefaults: {},
      externalApiKeys: {},
    }),
  );
  writeGeneralWorkspace(home, {});
  s = await startSession(APP, { display: display.display, env: home.env });
  await s.cmd('POST', '/window/rect', { width: 1280, height: 800 });
  await waitFor(() => s.execute('return window.innerWidth === 1280 && window.innerHeight === 800;'), { what: 'the window at 1280x800' });
  await waitFor(
    () => s.execute('return window.__morvikTest?.workspaceStore.getState().activeWorkspace?.name === "Allgemein" && !!document.querySelector("[data-testid=chat-panel]")'),
    { timeout: 60000, what: 'the general workspace open in the chat' },
  );
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

/** Where the focus is: inside the dialog, and a short name of the focused element. */
const focusState = (dialog) =>
  s.execute(
    `const a = document.activeElement;
     const d = document.querySelector(arguments[0]);
     return { inside: !!d && !!a && d.contains(a), tag: a ? a.tagName.toLowerCase() + (a.id ? '#' + a.id : '') + (a.className && typeof a.className === 'string' ? '.' + a.className.split(' ')[0] : '') : null };`,
    dialog,
  );

/** How many controls of the dialog Tab can reach. */
const tabStops = (dialog) =>
  s.execute(
    `const d = document.querySelector(arguments[0]);
     const all = d.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])');
     return [...all].filter((e) => !e.disabled && e.getClientRects().length > 0).length;`,
    dialog,
  );

async function markFocusBefore(css) {
  await s.execute(
    `document.querySelectorAll('[data-e2e-before]').forEach((e) => e.removeAttribute('data-e2e-before'));
     const e = document.querySelector(arguments[0]); e.focus(); e.setAttribute('data-e2e-before', '1');`,
    css,
  );
}

const focusIsBack = () => s.execute('return document.activeElement?.hasAttribute("data-e2e-before") === true;');

async function typeInChat(text) {
  const input = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${input}/value`, { text });
}

// Each dialog: how it opens (with the control focused before), its root, what
// Escape leaves behind, and what proves it closed.
const dialogs = [
  {
    name: 'Einstellungen',
    root: '[data-testid="settings-overlay"]',
    before: '.sidebar-footer .icon-btn',
    open: () => s.click('.sidebar-footer .icon-btn'),
  },
  {
    name: 'Neuer Workspace',
    root: '[data-testid="create-workspace-dialog"]',
    before: '.workspace-list-header [title="Neuer Workspace"]',
    open: () => s.click('.workspace-list-header [title="Neuer Workspace"]'),
    firstFocus: 'input#ws-name',
  },
  {
    name: 'MCP Server',
    root: '[data-testid="mcp-overlay"]',
    before: '.chat-input-row textarea',
    open: () => s.execute("window.__morvikTest.mcpStore.getState().setPanelOpen(true);"),
  },
  {
    name: 'Projekt durchsuchen',
    root: '.global-search-overlay',
    before: '.chat-input-row textarea',
    open: () => s.chord(KEYS.Control, KEYS.Shift, 'F'),
    firstFocus: 'input.global-search-input',
  },
  {
    name: 'Multi-Agent Konfiguration (Build-Start)',
    root: '[data-testid="orch-config-dialog"]',
    before: '.chat-input-row textarea',
    open: () => typeInChat('/build Baue einen Taschenrechner\uE007'),
  },
];

test('every modal dialog: focus in, Tab stays inside, the page behind inert, Escape closes, focus back', async () => {
  const table = [];
  for (const d of dialogs) {
    await markFocusBefore(d.before);
    await d.open();
    await waitFor(() => present(d.root), { what: `${d.name} open`, timeout: 30000 });
    await waitFor(async () => (await focusState(d.root)).inside, { what: `the focus in ${d.name}` });
    const first = (await focusState(d.root)).tag;
    // the page behind: the chat input can take neither focus nor keys
    const behindInert = await s.execute('return document.querySelector(".chat-input-row textarea").closest("[inert]") !== null;');
    const stops = await tabStops(d.root);
    let tabInside = true;
    for (let i = 0; i < stops + 2; i++) {
      await s.chord(KEYS.Tab);
      if (!(await focusState(d.root)).inside) tabInside = false;
    }
    for (let i = 0; i < 3; i++) {
      await s.chord(KEYS.Shift, KEYS.Tab);
      if (!(await focusState(d.root)).inside) tabInside = false;
    }
    await s.chord(KEYS.Escape);
    await waitFor(async () => !(await present(d.root)), { what: `${d.name} closed by Escape`, timeout: 5000 }).catch(() => {});
    const closed = !(await present(d.root));
    await waitFor(focusIsBack, { what: `the focus back after ${d.name}`, timeout: 5000 }).catch(() => {});
    table.push({ dialog: d.name, first, stops, tabInside, behindInert, closed, focusBack: await focusIsBack() });
    if (!closed) await s.execute('window.__morvikTest.providerStore.getState().setSettingsPanelOpen(false);');
  }
  console.log(table);
  for (const row of table) {
    const d = dialogs.find((x) => x.name === row.dialog);
    assert.deepEqual(
      { tabInside: row.tabInside, behindInert: row.behindInert, closed: row.closed, focusBack: row.focusBack },
      { tabInside: true, behindInert: true, closed: true, focusBack: true },
      row.dialog,
    );
    if (d.firstFocus) assert.equal(row.first, d.firstFocus, row.dialog);
  }
  // nothing stayed inert after the last dialog
  assert.equal(await s.execute('return document.querySelectorAll("[inert]").length;'), 0);
});

test('Escape in the settings: a field with an edit drops it first, the next Escape closes; the chat behind got nothing', async () => {
  await markFocusBefore('.sidebar-footer .icon-btn');
  await s.click('.sidebar-footer .icon-btn');
  await waitFor(() => present('.settings-panel'), { what: 'the settings' });
  await s.click('.settings-tab[data-tab="account"]');
  await waitFor(() => present('[data-setting="SERVER_BASE_URL"] input'), { what: 'the server field' });
  await s.type('[data-setting="SERVER_BASE_URL"] input', 'http://127.0.0.1:9');
  await s.chord(KEYS.Escape);
  assert.equal(await present('.settings-panel'), true, 'the settings stay open');
  assert.equal(await s.execute('return document.querySelector("[data-setting=SERVER_BASE_URL] input").value;'), '');
  await s.chord(KEYS.Escape);
  await waitFor(async () => !(await present('.settings-panel')), { what: 'the settings closed' });
  await waitFor(focusIsBack, { what: 'the focus on the gear again' });
  assert.equal(await s.execute('return window.__morvikTest.chatPanelStore.getState().input;'), '');
});

test('the first-run wizard after its first step: Escape skips like "Ueberspringen", then starts like its button', async () => {
  await markFocusBefore('.chat-input-row textarea');
  await s.execute('window.__morvikTest.providerStore.getState().setWizardOpen(true);');
  await waitFor(() => present('[data-testid="provider-wizard"]'), { what: 'the wizard' });
  await waitFor(async () => (await focusState('[data-testid="provider-wizard"]')).inside, { what: 'the focus in the wizard' });
  // the first step has no way out: Escape changes nothing
  await s.chord(KEYS.Escape);
  assert.equal(await s.execute('return document.querySelector(".wizard-modal").dataset.step;'), 'select');
  await s.click('.wizard-provider-card[data-provider="openai"]');
  await s.click('.wizard-footer .wizard-btn.primary');
  await waitFor(async () => (await s.execute('return document.querySelector(".wizard-modal")?.dataset.step;')) === 'configure', { what: 'the configure step' });
  await markFocusBefore('.wizard-modal input, .wizard-modal button');
  await s.chord(KEYS.Escape);
  await waitFor(async () => (await s.execute('return document.querySelector(".wizard-modal")?.dataset.step;')) === 'done', { what: 'skipped to done' });
  await s.chord(KEYS.Escape);
  await waitFor(async () => !(await present('[data-testid="provider-wizard"]')), { what: 'the wizard closed' });
  assert.equal(await s.execute('return window.__morvikTest.providerStore.getState().wizardCompleted;'), true);
  assert.equal(await s.execute('return document.querySelectorAll("[inert]").length;'), 0);
});

/** The select's computed colours and the colour drawn in its middle, read from a screenshot of it. */
async function selectLook(css) {
  const look = await s.execute(
    `const e = document.querySelector(arguments[0]); const st = getComputedStyle(e);
     return { scheme: st.colorScheme, color: st.color, background: st.backgroundColor };`,
    css,
  );
  const box = await s.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + 4), y: Math.round(r.top + 4), w: Math.round(r.width - 30), h: Math.round(r.height - 8) };`,
    css,
  );
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const png = Buffer.from(await s.cmd('GET', '/screenshot'), 'base64');
  return { ...look, drawn: meanBrightness(png, box) };
}

test('drop-down lists follow the theme: dark in a dark theme, light on a light background', async () => {
  await s.click('.workspace-list-header [title="Neuer Workspace"]');
  await waitFor(() => present('#ws-provider'), { what: 'the dialog with its select' });
  const dark = await selectLook('#ws-provider');
  await shot('dialogs-select-dark.png');
  await s.chord(KEYS.Escape);
  await s.execute(
    `const t = window.__morvikTest.themeStore.getState();
     t.setCustomColor('bgPrimary', '#ffffff'); t.setCustomColor('bgTertiary', '#f0f0f0'); t.setCustomColor('textPrimary', '#1a1b26');`,
  );
  await s.click('.workspace-list-header [title="Neuer Workspace"]');
  await waitFor(() => present('#ws-provider'), { what: 'the dialog again' });
  const light = await selectLook('#ws-provider');
  await shot('dialogs-select-light.png');
  await s.chord(KEYS.Escape);
  await s.execute('window.__morvikTest.themeStore.getState().resetCustomColors();');
  console.log({ dark, light });
  assert.equal(dark.scheme, 'dark');
  assert.equal(dark.background, 'rgb(30, 31, 43)');
  assert.equal(dark.color, 'rgb(192, 202, 245)');
  assert.ok(dark.drawn < 80, `the select is drawn dark (mean brightness ${dark.drawn})`);
  assert.equal(light.scheme, 'light');
  assert.equal(light.background, 'rgb(240, 240, 240)');
  assert.ok(light.drawn > 170, `the select is drawn light (mean brightness ${light.drawn})`);
});

test('first start without a server: the hub list says so quietly, with the way to the settings', async () => {
  await waitFor(() => present('.hub-empty.no-server'), { what: 'the quiet state', timeout: 30000 });
  const look = await s.execute(
    `const box = document.querySelector('.hub-empty.no-server');
     const colours = [...box.querySelectorAll('*')].map((e) => getComputedStyle(e).color);
     return { text: box.innerText, colours: [...new Set([getComputedStyle(box).color, ...colours])], retry: !!document.querySelector('.hub-retry-btn'), error: !!document.querySelector('.hub-error-text') };`,
  );
  await shot('dialogs-hub-no-server.png');
  assert.match(look.text, /^Kein Server eingerichtet\n/);
  assert.match(look.text, /Server einrichten/);
  assert.doesNotMatch(look.text, /SERVER_BASE_URL|Erneut verbinden|Keine Kanaele/);
  assert.deepEqual({ retry: look.retry, error: look.error }, { retry: false, error: false });
  // no red (the theme's #f7768e, the hub's #e53935) anywhere in it
  for (const c of look.colours) assert.ok(!['rgb(247, 118, 142)', 'rgb(229, 57, 53)'].includes(c), c);
  await s.click('.hub-setup-btn');
  await waitFor(() => present('.settings-tab[data-tab="account"].active'), { what: 'the settings on the account tab' });
  assert.equal(await present('[data-setting="SERVER_BASE_URL"] input'), true);
  await s.chord(KEYS.Escape);
  await waitFor(async () => !(await present('.settings-panel')), { what: 'the settings closed' });
});

// ---- the mean brightness of a box in a PNG (8-bit RGB or RGBA, not interlaced), enough for a screenshot ----
function meanBrightness(png, box) {
  let pos = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString('ascii', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  let sum = 0;
  for (let y = box.y; y < box.y + box.h; y++) {
    for (let x = box.x; x < box.x + box.w; x++) {
      const i = y * stride + x * channels;
      sum += (out[i] + out[i + 1] + out[i + 2]) / 3;
    }
  }
  return Math.round(sum / (box.w * box.h));
}
