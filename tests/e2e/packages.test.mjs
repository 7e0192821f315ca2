// The package and template tabs in the real window. Packages: an npm project
// with an outdated dependency from a fake registry on 127.0.0.1 is the first
// project of the active workspace. Templates: "express-ts" created into a
// temporary target folder, the new project added to the workspace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPackageRegistry } from '../fakes/package-registry.mjs';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, project, registry, target;

before(async () => {
  registry = await startPackageRegistry({
    npm: { 'morvik-alpha': ['1.0.0', '1.1.0'], 'morvik-beta': ['2.0.0', '2.1.0'] },
    advisories: {
      'morvik-beta': [
        { id: 1, url: 'https://example.invalid/1', title: 'Prototype pollution in beta', severity: 'critical', vulnerable_versions: '<2.1.0', cwe: [], cvss: { score: 9.8, vectorString: null } },
      ],
    },
  });
  display = await startDisplay();
  home = makeHome('packages', { firstRunDone: true });
  const npmEnv = {
    npm_config_registry: `${registry.url}/`,
    npm_config_cache: join(home.base, 'npm-cache'),
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
  };
  project = join(home.base, 'Shop');
  mkdirSync(project, { recursive: true });
  writeFileSync(
    join(project, 'package.json'),
    JSON.stringify({ name: 'shop', version: '1.0.0', dependencies: { 'morvik-alpha': '1.0.0' }, devDependencies: { 'morvik-beta': '2.0.0' } }, null, 2),
  );
  // the fake registry runs in this process: npm must not block it
  await promisify(execFile)('npm', ['install', '--no-audit'], { cwd: project, env: { ...process.env, ...npmEnv, HOME: home.home } });
  target = join(home.base, 'neu');

  writeGeneralWorkspace(home, {
    projects: [{ id: 'p1', name: 'Shop', location: { type: 'local', path: project }, tech_stack: null, knowledge_generated: false, last_scan: null }],
  });
  s = await startSession(APP, { display: display.display, env: { ...home.env, ...npmEnv, MORVIK_NEW_PROJECTS_DIR: target } });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  await registry?.stop();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const count = (css) => s.execute('return document.querySelectorAll(arguments[0]).length;', css);
const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('packages tab: the outdated and the vulnerable dependency, then an update', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await s.click('.bottom-tab[data-tab="packages"]');
  await waitFor(async () => (await q('.package-update-banner')) === '2 Updates verfuegbar', { timeout: 60000, what: 'the outdated report' });
  await waitFor(async () => (await q('.pkg-badge')) === '1', { timeout: 60000, what: 'the audit' });
  assert.equal(await q('.package-header span'), 'Packages (npm)');
  assert.deepEqual(await texts('.package-item .package-name'), ['morvik-alpha', 'morvik-beta']);
  assert.deepEqual(await texts('.package-item .package-update'), ['→ 1.1.0', '→ 2.1.0']);
  assert.deepEqual(await texts('.package-item .package-type'), ['prod', 'dev']);
  assert.equal(await count('.package-item.vulnerable'), 1);
  await shot('packages-1-dependencies.png');

  await s.click('.pkg-tab:nth-child(2)');
  await waitFor(async () => (await count('.vuln-item')) === 1, { what: 'the security tab' });
  assert.equal(await q('.vuln-severity'), 'critical');
  assert.equal(await q('.vuln-fix-btn'), 'npm audit fix');
  await shot('packages-2-security.png');

  await s.click('.pkg-tab:nth-child(1)');
  await waitFor(async () => (await count('.package-item')) === 2, { what: 'the list again' });
  await s.click('.package-item[data-package="morvik-alpha"] .package-actions button');
  await waitFor(() => JSON.parse(readFileSync(join(project, 'package.json'), 'utf8')).dependencies['morvik-alpha'] === '^1.1.0', {
    timeout: 60000,
    what: 'morvik-alpha updated in package.json',
  });
  await waitFor(async () => (await q('.package-update-banner')) === '1 Updates verfuegbar', { timeout: 60000, what: 'the list after the update' });
  // the reload lists first and marks after its audit; the buttons come back when the action is over
  await waitFor(async () => (await count('.package-item.vulnerable')) === 1, { timeout: 60000, what: 'the audit after the update' });
  await waitFor(async () => (await count('.package-actions button:disabled')) === 0, { timeout: 60000, what: 'the action to end' });
  await shot('packages-3-updated.png');
});

test('templates tab: express-ts into the target folder', async () => {
  await s.click('.bottom-tab[data-tab="templates"]');
  await waitFor(async () => (await count('.template-card')) === 7, { what: 'the seven templates' });
  const targetValue = await s.execute('return document.querySelector(\'input[placeholder="Ziel-Verzeichnis..."]\').value;');
  assert.equal(targetValue, `${target}/`);
  await s.type('input[placeholder="Projekt-Name..."]', 'meine api!');
  assert.equal(await s.execute('return document.querySelector(\'input[placeholder="Projekt-Name..."]\').value;'), 'meineapi');
  await s.click('.template-cat-btn:nth-child(3)');
  await waitFor(async () => (await count('.template-card')) === 3, { what: 'the backend templates' });
  await shot('templates-1-backend.png');
  await s.click('.template-card[data-template="express-ts"] .template-create-btn');
  await waitFor(() => existsSync(join(target, 'meineapi', 'package.json')), { timeout: 60000, what: 'npm init in the new folder' });
  await waitFor(async () => (await texts('.notification-toast.success .notification-title')).includes('Projekt "meineapi" erstellt mit Express.js API'), {
    timeout: 30000,
    what: 'the success notification',
  });
  assert.equal(readFileSync(join(target, 'meineapi', '.env'), 'utf8'), 'PORT=3000\nNODE_ENV=development\n');
  await s.execute(
    'window.dispatchEvent(new CustomEvent("morvik:template-created", {detail: {name: "agent-app", template: "node-cli", path: "/home/dev/agent-app"}}));',
  );
  await waitFor(async () => (await count('.agent-created-item')) === 1, { what: 'the agent list' });
  await shot('templates-2-created.png');
  await waitFor(
    () => JSON.parse(readFileSync(join(home.home, '.morvik', 'workspaces', 'Allgemein', 'workspace.json'), 'utf8')).projects.length === 2,
    { what: 'the project saved in the workspace', timeout: 20000 },
  );
});
