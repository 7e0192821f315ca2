// docker_manage: docker and docker compose, in the given folder, where the
// active project lives.
import { inLoginFolder } from '../../platform/commandLines';
import { dockerLine } from '../../platform/lines/docker';
import { truncateToolOutput } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { runForProject } from './projectLine';

export const DOCKER_TIMEOUT_MS = 60_000;

export const dockerManage: ToolArm = async (input, ctx) => {
  const action = inputText(input, 'action');
  const line = dockerLine(action, {
    container: inputText(input, 'container'),
    command: inputText(input, 'command'),
    composeFile: inputText(input, 'compose_file'),
  });
  if (line === null) throw new Error(`Unbekannte Docker-Action: ${action}`);
  const path = inputText(input, 'path');
  const out = await runForProject(ctx, path ? inLoginFolder(path, line) : line, DOCKER_TIMEOUT_MS);
  const parts = [out.stdout, out.stderr].filter((s) => s);
  return truncateToolOutput(parts.length > 0 ? parts.join('\n') : 'OK');
};
