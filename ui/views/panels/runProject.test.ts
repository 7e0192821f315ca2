// Run-command detection and the port guess over real project folders in a
// temporary HOME, through the real back end (command host); the report of a
// failed start with the manual clock.
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { setTransport } from '../../platform';
import { setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { AUTO_SEND_EVENT, detectRunCommand, guessServerPorts, NOT_DETECTED, NOT_DETECTED_ERROR, reportRunFailure } from './runProject';

let host: CommandHost;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost();
}, 30000);
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  setClock(null);
  setTransport(host.transport);
  resetChatStore();
  resetWorkspaceStore();
  setSettingOverrides({});
});

/** A project folder holding `files` (a value of null makes an executable file). */
function project(files: Record<string, string | null>, name = 'Demo'): ProjectConfig {
  const dir = `${host.home}/p${++n}`;
  mkdirSync(dir);
  for (const [file, content] of Object.entries(files)) {
    const path = `${dir}/${file}`;
    mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
    writeFileSync(path, content ?? '#!/bin/sh\necho ok\n');
    if (content === null) chmodSync(path, 0o755);
  }
  return { id: `p${n}`, name, location: { type: 'local', path: dir }, knowledge_generated: false };
}

describe('detectRunCommand', () => {
  const cases: Array<[string, Record<string, string | null>, string | null, string?]> = [
    ['package.json with dev and start (beside main.py)', { 'package.json': '{"scripts":{"dev":"vite","start":"node ."}}', 'main.py': '' }, 'npm run dev'],
    ['package.json with start only', { 'package.json': '{"scripts":{"start":"node ."}}' }, 'npm start'],
    ['package.json that is no valid JSON', { 'package.json': '{nope' }, 'npm run dev'],
    ['Cargo.toml', { 'Cargo.toml': '[package]\nname = "x"\n' }, 'cargo run'],
    ['main.py', { 'main.py': 'print(1)\n' }, 'python3 main.py'],
    ['manage.py', { 'manage.py': '' }, 'python3 manage.py runserver'],
    ['go.mod', { 'go.mod': 'module x\n' }, 'go run .'],
    ['Makefile', { Makefile: 'run:\n\ttrue\n' }, 'make run'],
    ['pyproject scripts key with a hyphen', { 'pyproject.toml': '[project]\nname = "x"\n[project.scripts]\nmy-tool = "x:main"\n' }, 'python3 -m my_tool'],
    ['pyproject with a quoted name', { 'pyproject.toml': '[project]\nname = "cool-app"\n' }, 'python3 -m cool_app'],
    ['requirements with one .py file', { 'requirements.txt': 'requests\n', 'serve.py': '' }, 'python3 serve.py'],
    ['requirements, several files with main.py', { 'requirements.txt': '', 'main2.py': '', 'util.py': '', 'main.py': '' }, 'python3 main.py'],
    ['requirements, several files with the own script', { 'requirements.txt': '', 'util.py': '', 'mein_tool.py': '' }, 'python3 mein_tool.py', 'Mein-Tool'],
    ['requirements, other files only', { 'requirements.txt': '', '__init__.py': '', 'setup.py': '', 'worker.py': '' }, 'python3 worker.py'],
    ['a file name with a blank is quoted', { 'requirements.txt': '', 'mein skript.py': '' }, "python3 'mein skript.py'"],
    ['an executable in dist/', { 'dist/app': null, 'dist/readme.txt': 'x' }, "'dist/app'"],
    ['nothing', { 'README.md': '# x\n' }, null],
  ];
  it.each(cases)('%s', async (_what, files, expected, name) => {
    expect(await detectRunCommand(project(files, name))).toBe(expected);
  });

  it('a pyproject name holding shell syntax gives no command and runs nothing', async () => {
    const marker = `${host.home}/pwned-${n}`;
    const p = project({ 'pyproject.toml': `[project]\nname = "x; touch ${marker}"\n`, 'requirements.txt': '', 'main2.py': '' });
    expect(await detectRunCommand(p)).toBeNull();
    expect(existsSync(marker)).toBe(false);
  });

  it('a remote project has none', async () => {
    expect(await detectRunCommand({ id: 'r', name: 'r', location: { type: 'remote', server_id: 's', path: '/x' }, knowledge_generated: false })).toBeNull();
  });
});

describe('guessServerPorts', () => {
  const cases: Array<[string, Record<string, string>, number[]]> = [
    ['flask run', {}, [5000]],
    ['python3 manage.py runserver 0.0.0.0:8080', {}, [8080]],
    ['python3 manage.py runserver 8081', {}, [8081]],
    ['python3 manage.py runserver', {}, [8000]],
    ['npm run dev', {}, [5173, 3000]],
    ['npm start', {}, [3000]],
    ['npx vite', {}, [5173]],
    ['python3 main.py', { 'requirements.txt': 'Streamlit==1.0\n', 'main.py': 'import flask\n' }, [8501]],
    ['python3 main.py', { 'requirements.txt': 'requests\n', 'main.py': 'from fastapi import FastAPI\n' }, [8000]],
    ['python3 main.py', { 'main.py': 'app = make()\napp.run(debug=True)\n' }, [5000]],
    ['python3 main.py', { 'main.py': 'server.run(host="127.0.0.1", port = 34567)\n' }, [34567]],
    ['python3 main.py', { 'main.py': 'print("hallo")\n' }, []],
    ['python3 fehlt.py', {}, []],
    ['cargo run', {}, []],
  ];
  it.each(cases)('%s (%j)', async (command, files, ports) => {
    const p = project(files);
    expect(await guessServerPorts(command, (p.location as { path: string }).path)).toEqual(ports);
  });
});

describe('reportRunFailure', () => {
  it('posts exactly six lines, and the same text as auto-send 300 ms later', async () => {
    const clock = new ManualClock();
    setClock(clock);
    setSettingOverrides({ RUN_LOG_DIR: '/var/log/morvik' });
    const ws = { name: 'WS', type: 'local', local_paths: [], servers: [], ki: { primary: 'claude', provider_config: {} }, telegram: { enabled: false, notifications: [] } } as WorkspaceConfig;
    useWorkspaceStore.setState({ activeWorkspace: ws });
    const sent: string[] = [];
    const onSend = (e: Event) => sent.push((e as CustomEvent<{ message: string }>).detail.message);
    window.addEventListener(AUTO_SEND_EVENT, onSend);
    try {
      await reportRunFailure(NOT_DETECTED, '/home/x/Mein Projekt', NOT_DETECTED_ERROR);
      const [message] = useChatStore.getState().messages.WS;
      expect(message.id).toBe(`run-error-${clock.now()}`);
      expect(message.role).toBe('user');
      expect(message.content.split('\n')).toEqual([
        'Projekt "Mein Projekt" konnte nicht gestartet werden.',
        '**Befehl:** `(nicht erkannt)`',
        '**Verzeichnis:** `/home/x/Mein Projekt`',
        `**Fehler:** ${NOT_DETECTED_ERROR}`,
        '**Logfile:** `/var/log/morvik/agent-run-Mein Projekt.log`',
        'Bitte analysiere den Fehler und schlage eine Loesung vor.',
      ]);
      await clock.advanceAsync(299);
      expect(sent).toEqual([]);
      await clock.advanceAsync(1);
      expect(sent).toEqual([message.content]);
    } finally {
      window.removeEventListener(AUTO_SEND_EVENT, onSend);
    }
  });

  it('does nothing without an active workspace', async () => {
    await reportRunFailure('npm start', '/x', 'kaputt');
    expect(useChatStore.getState().messages).toEqual({});
  });
});
