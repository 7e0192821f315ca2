// App-type detection on the real back end (command host): fixture folders in
// a temporary HOME, the shell's listing when the back end's listing fails.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { detectAppType, type AppType } from './appDetection';

let host: CommandHost;
let count = 0;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  setTransport(host.transport);
});

/** A project folder holding the given files. */
function project(files: Record<string, string>, folderName = `projekt-${++count}`): string {
  const dir = join(host.home, folderName);
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return dir;
}

interface Row {
  name: string;
  files: Record<string, string>;
  expected: AppType;
  /** The back end's listing fails, so the shell's listing is used. */
  listingFails?: boolean;
  folderName?: string;
  /** Detect a folder that is not there. */
  missing?: boolean;
}

const REACT_PACKAGE = JSON.stringify({ name: 'shop', dependencies: { react: '^19.0.0' } }, null, 2);

const ROWS: Row[] = [
  { name: 'bot.py beside a React package.json: the first rule wins', files: { 'bot.py': 'print(1)\n', 'package.json': REACT_PACKAGE }, expected: 'python_cli' },
  { name: 'main.py importing telegram', files: { 'main.py': 'from telegram.ext import ApplicationBuilder\n' }, expected: 'python_cli' },
  { name: 'a tkinter GUI', files: { 'main.py': 'import tkinter as tk\nroot = tk.Tk()\n' }, expected: 'python_gui' },
  { name: 'package.json with "react" in quotes', files: { 'package.json': REACT_PACKAGE }, expected: 'react_frontend' },
  {
    name: 'package.json naming react only inside a description',
    files: { 'package.json': '{ "description": "A reactive store without react bindings", "dependencies": { "lodash": "4" } }' },
    expected: 'unknown',
  },
  { name: 'express', files: { 'package.json': '{ "dependencies": { "express": "^5.0.0" } }' }, expected: 'node_cli' },
  { name: 'Django without main.py', files: { 'manage.py': 'import django\n', 'requirements.txt': 'django\n' }, expected: 'web_app' },
  {
    name: 'FastAPI with main.py',
    files: { 'main.py': 'from fastapi import FastAPI\napp = FastAPI()\n', 'requirements.txt': 'fastapi\n' },
    expected: 'rest_api',
  },
  { name: 'requirements.txt without a GUI library', files: { 'requirements.txt': 'requests\n', 'run.sh': '' }, expected: 'python_cli' },
  { name: 'requirements.txt with PyQt', files: { 'requirements.txt': 'PyQt6==6.7\n' }, expected: 'python_gui' },
  { name: 'only setup.exe', files: { 'setup.exe': 'MZ' }, expected: 'exe_service' },
  { name: 'a .py file', files: { 'werkzeug.py': 'print(2)\n' }, expected: 'python_cli' },
  { name: 'an empty folder', files: {}, expected: 'unknown' },
  {
    name: "a failing read_directory: the shell's listing finds Bot.PY in a folder with a blank and a quote",
    files: { 'Bot.PY': '', 'notes.txt': '' },
    folderName: "it's my app",
    listingFails: true,
    expected: 'python_cli',
  },
  { name: 'a missing folder', files: {}, missing: true, expected: 'unknown' },
];

describe('detectAppType', () => {
  it.each(ROWS)('$name', async (row) => {
    const dir = row.missing ? join(host.home, 'gibt-es-nicht') : project(row.files, row.folderName);
    const lines: string[] = [];
    setTransport((cmd, args) => {
      if (cmd === 'execute_command') lines.push(String((args as { command: string }).command));
      if (cmd === 'read_directory' && row.listingFails) return Promise.reject('Zugriff verweigert (os error 13)');
      return host.transport(cmd, args);
    });
    expect(await detectAppType(dir)).toBe(row.expected);
    // The shell lists the folder only when the back end's listing failed.
    if (row.listingFails || row.missing) expect(lines).toHaveLength(1);
    else expect(lines).toEqual([]);
  });
});
