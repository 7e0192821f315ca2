#!/usr/bin/env node
// A scripted `claude` for the MCP calls: keeps its servers in $HOME/fake-mcp.json,
// logs every call's arguments and working folder to $HOME/fake-mcp-calls.jsonl.
// $HOME/fake-mcp-list, when present, is printed as is by `mcp list`;
// $HOME/fake-mcp-fail, when present, makes every call fail with its text.
import { appendFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const home = process.env.HOME;
const argv = process.argv.slice(2);
appendFileSync(join(home, 'fake-mcp-calls.jsonl'), JSON.stringify({ argv, cwd: process.cwd() }) + '\n');
const stateFile = join(home, 'fake-mcp.json');
const servers = existsSync(stateFile) ? JSON.parse(readFileSync(stateFile, 'utf8')) : [];
const failFile = join(home, 'fake-mcp-fail');
if (existsSync(failFile)) {
  process.stderr.write(readFileSync(failFile, 'utf8'));
  process.exit(1);
}
const [group, verb, ...rest] = argv;
if (group !== 'mcp') process.exit(2);
if (verb === 'list') {
  const fixed = join(home, 'fake-mcp-list');
  if (existsSync(fixed)) process.stdout.write(readFileSync(fixed, 'utf8'));
  else for (const s of servers) process.stdout.write(JSON.stringify({ name: s.name, type: s.type, ...(s.url ? { displayUrl: s.url } : {}), state: 'failed' }) + '\n');
  process.exit(0);
}
if (verb === 'add') {
  let type = 'stdio';
  const positional = [];
  let tail = [];
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === '--transport') type = rest[++i];
    else if (rest[i] === '--') {
      tail = rest.slice(i + 1);
      break;
    } else positional.push(rest[i]);
  }
  const [name, urlOrCommand] = positional;
  if (!name || (!urlOrCommand && tail.length === 0)) {
    process.stderr.write("error: missing required argument 'commandOrUrl'\n");
    process.exit(1);
  }
  const entry = type === 'sse' ? { name, type, url: urlOrCommand } : { name, type, command: tail[0] ?? urlOrCommand, args: tail.slice(1) };
  writeFileSync(stateFile, JSON.stringify([...servers, entry]));
  process.exit(0);
}
if (verb === 'remove') {
  const left = servers.filter((s) => s.name !== rest[0]);
  if (left.length === servers.length) {
    process.stderr.write(`No MCP server found with name: ${rest[0]}\n`);
    process.exit(1);
  }
  writeFileSync(stateFile, JSON.stringify(left));
  process.exit(0);
}
process.exit(2);
