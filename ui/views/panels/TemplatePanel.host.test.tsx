// The template panel on the real back end (command host) in a temporary HOME:
// files written byte for byte, set-up commands run in the new folder with
// their log, the project added to the workspace, the refusal to write over an
// existing file; plus the name filter, the categories and the agent list.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { useNotificationStore } from '../../services/notifications';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import TemplatePanel, { TEMPLATE_CREATED_EVENT } from './TemplatePanel';
import { runSetup, SETUP_TIMEOUT_MS } from './templateCreate';

let host: CommandHost;

beforeAll(async () => {
  host = await startCommandHost({ env: { npm_config_update_notifier: 'false' } });
}, 30000);
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  cleanup();
  setTransport(host.transport);
  resetSettingOverrides();
  resetWorkspaceStore();
  useNotificationStore.setState({ notifications: [] });
});

function openPanel(): void {
  setSettingOverrides({ NEW_PROJECTS_DIR: `${host.home}/projekte` });
  const ws: WorkspaceConfig = {
    name: 'Vorlagen',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
  useWorkspaceStore.setState({ activeWorkspace: ws, workspaces: [ws] });
  render(<TemplatePanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const nameInput = () => q('input[placeholder="Projekt-Name..."]') as HTMLInputElement;
const typeName = (text: string) => act(() => fireEvent.change(nameInput(), { target: { value: text } }));
const create = (id: string) => act(() => fireEvent.click(q(`.template-card[data-template="${id}"] .template-create-btn`)!));
const titles = () => useNotificationStore.getState().notifications.map((x) => [x.type, x.title]);
const done = () => waitFor(() => expect(all('.template-create-btn').every((b) => b.textContent === 'Erstellen')).toBe(true), { timeout: 60000 });

describe('creating from a template', () => {
  it('express-ts: four files byte-exact, "npm init -y" in the new folder, the project and the notification', async () => {
    openPanel();
    expect((q('input[placeholder="Ziel-Verzeichnis..."]') as HTMLInputElement).value).toBe(`${host.home}/projekte/`);
    typeName('api');
    create('express-ts');
    await waitFor(() => expect(titles()).toEqual([['success', 'Projekt "api" erstellt mit Express.js API']]), { timeout: 60000 });
    const dir = `${host.home}/projekte/api`;
    expect(readFileSync(`${dir}/.env`, 'utf8')).toBe('PORT=3000\nNODE_ENV=development\n');
    expect(readFileSync(`${dir}/.gitignore`, 'utf8')).toBe('node_modules/\ndist/\n.env\n');
    expect(readFileSync(`${dir}/tsconfig.json`, 'utf8')).toBe(
      '{\n  "compilerOptions": {\n    "target": "ES2022",\n    "module": "commonjs",\n    "outDir": "./dist",\n    "rootDir": "./src",\n' +
        '    "strict": true,\n    "esModuleInterop": true,\n    "resolveJsonModule": true\n  },\n  "include": [\n    "src/**/*"\n  ]\n}',
    );
    const index = readFileSync(`${dir}/src/index.ts`, 'utf8');
    expect(index.endsWith('});\n')).toBe(true);
    for (const part of ["from 'express'", 'dotenv.config()', 'process.env.PORT || 3000', "'/api/health'", 'Server laeuft auf Port ']) {
      expect(index).toContain(part);
    }
    expect(JSON.parse(readFileSync(`${dir}/package.json`, 'utf8')).name).toBe('api');
    const projects = useWorkspaceStore.getState().activeWorkspace!.projects!;
    expect(projects).toHaveLength(1);
    expect(projects[0]).toMatchObject({
      name: 'api',
      location: { type: 'local', path: dir },
      tech_stack: ['express', 'typescript', 'nodejs'],
      knowledge_generated: false,
    });
    expect(projects[0].id).toMatch(/^proj-[0-9a-z]+$/);
    expect(nameInput().value).toBe('');
    expect(q('.template-log')).toBeNull();
  }, 90000);

  it('flask-api: the venv command runs in the new folder and its three files are written', async () => {
    openPanel();
    typeName('flaskapp');
    create('flask-api');
    await waitFor(() => expect(titles()).toEqual([['success', 'Projekt "flaskapp" erstellt mit Flask API']]), { timeout: 90000 });
    const dir = `${host.home}/projekte/flaskapp`;
    expect(existsSync(`${dir}/venv/bin/python3`)).toBe(true);
    expect(readFileSync(`${dir}/requirements.txt`, 'utf8')).toBe('flask>=3.0\nflask-cors>=4.0\nflask-sqlalchemy>=3.1\npython-dotenv>=1.0\n');
    expect(readFileSync(`${dir}/.gitignore`, 'utf8')).toBe('venv/\n__pycache__/\n*.pyc\n.env\n');
    expect(readFileSync(`${dir}/app.py`, 'utf8')).toMatch(/CORS\(app\)[\s\S]*'\/api\/health'[\s\S]*app\.run\(debug=True, port=5000\)\n$/);
  }, 120000);

  it('refuses to create into a folder holding a file the template writes, leaving it unchanged', async () => {
    const dir = `${host.home}/projekte/bestand`;
    mkdirSync(dir, { recursive: true });
    writeFileSync(`${dir}/package.json`, '{"name":"bestand"}');
    openPanel();
    typeName('bestand');
    create('node-cli');
    await waitFor(() => expect(titles()).toHaveLength(1), { timeout: 60000 });
    expect(titles()[0][0]).toBe('error');
    expect(titles()[0][1]).toBe(`Fehler: Datei existiert bereits und wird nicht ueberschrieben: ${dir}/package.json`);
    expect(readFileSync(`${dir}/package.json`, 'utf8')).toBe('{"name":"bestand"}');
    expect(existsSync(`${dir}/src`)).toBe(false);
    expect(useWorkspaceStore.getState().activeWorkspace!.projects).toEqual([]);
    await done();
  }, 60000);

  it('goes on in an existing folder without such files', async () => {
    const dir = `${host.home}/projekte/leer`;
    mkdirSync(dir, { recursive: true });
    writeFileSync(`${dir}/README.md`, 'bleibt\n');
    openPanel();
    typeName('leer');
    create('django-api');
    await waitFor(() => expect(titles()).toEqual([['success', 'Projekt "leer" erstellt mit Django REST API']]), { timeout: 90000 });
    expect(readFileSync(`${dir}/README.md`, 'utf8')).toBe('bleibt\n');
    expect(readFileSync(`${dir}/.gitignore`, 'utf8')).toBe('venv/\n__pycache__/\n*.pyc\n.env\ndb.sqlite3\nmedia/\n');
  }, 120000);
});

describe('the set-up log', () => {
  const record = () => {
    const log: string[] = [];
    const phases: string[] = [];
    return {
      log,
      phases,
      sink: { start: () => phases.push('start'), add: (l: string) => log.push(l), end: () => phases.push('end') },
    };
  };

  it('logs each command, its output or "Done"; a failing exit code is no failure', async () => {
    const dir = `${host.home}/log-a`;
    mkdirSync(dir);
    const r = record();
    await runSetup(dir, ['true', 'echo "  hallo  "; echo warn >&2', 'pwd', 'exit 3'], r.sink);
    expect(r.log).toEqual(['$ true', 'Done', '$ echo "  hallo  "; echo warn >&2', 'hallo', 'warn', '$ pwd', dir, '$ exit 3', 'Done']);
    expect(r.phases).toEqual(['start', 'end']);
  });

  it('a rejected command logs "Fehler: …" and the next one runs, each with the two-minute time-out', async () => {
    const calls: Array<{ command: string; timeoutMs?: number }> = [];
    setTransport(async (cmd, args) => {
      const a = args as { command: string; timeoutMs?: number };
      calls.push({ command: a.command, timeoutMs: a.timeoutMs });
      if (calls.length === 1) throw 'Befehl konnte nicht gestartet werden';
      return { stdout: 'ok\n', stderr: '', exit_code: 0, timed_out: false };
    });
    const r = record();
    await runSetup('/tmp/x', ['eins', 'zwei'], r.sink);
    expect(r.log).toEqual(['$ eins', 'Fehler: Befehl konnte nicht gestartet werden', '$ zwei', 'ok']);
    expect(calls.map((c) => c.timeoutMs)).toEqual([SETUP_TIMEOUT_MS, SETUP_TIMEOUT_MS]);
    expect(SETUP_TIMEOUT_MS).toBe(120000);
  });
});

describe('inputs, categories and the agent list', () => {
  it('drops every character of the name but letters, digits, "_" and "-"', () => {
    openPanel();
    typeName('mein Projekt! _v-2');
    expect(nameInput().value).toBe('meinProjekt_v-2');
    expect(all('.template-create-btn').every((b) => (b as HTMLButtonElement).disabled === false)).toBe(true);
    typeName(' !');
    expect(all('.template-create-btn').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it.each([
    ['Alle', 7],
    ['Frontend', 1],
    ['Backend', 3],
    ['Fullstack', 2],
    ['Desktop/Mobile', 0],
    ['Tools', 1],
  ])('category %s shows %i templates', (label, count) => {
    openPanel();
    const button = all('.template-cat-btn').find((b) => b.textContent === label)!;
    act(() => fireEvent.click(button));
    expect(all('.template-card')).toHaveLength(count);
    if (label !== 'Alle') {
      expect(button.classList.contains('active')).toBe(true);
      act(() => fireEvent.click(button));
      expect(all('.template-card')).toHaveLength(7);
    }
  });

  it('keeps the newest five of six agent announcements', () => {
    openPanel();
    expect(q('.template-agent-created')).toBeNull();
    for (let i = 1; i <= 6; i++) {
      act(() => {
        window.dispatchEvent(
          new CustomEvent(TEMPLATE_CREATED_EVENT, { detail: { name: `app${i}`, template: 'express-ts', path: `/p/app${i}` } }),
        );
      });
    }
    expect(q('.agent-created-header')!.textContent).toBe('Vom Agent erstellt');
    expect(all('.agent-created-name').map((e) => e.textContent)).toEqual(['app6', 'app5', 'app4', 'app3', 'app2']);
    expect(all('.agent-created-path')[0].textContent).toBe('/p/app6');
  });
});
