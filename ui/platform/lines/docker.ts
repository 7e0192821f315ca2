// Lines of the container tool: docker and docker compose. Container and image
// names stand in positional places; the exec command is a command line by
// purpose and runs inside the container, in its own shell.
import { quoteSh, refuseOptionLike, shArg } from '../commandLines';

export interface DockerLineInput {
  container: string;
  command: string;
  composeFile: string;
}

const DOCKER_FORMATS = {
  ps: ['table {{.Names}}', '{{.Status}}', '{{.Ports}}', '{{.Image}}'],
  images: ['table {{.Repository}}', '{{.Tag}}', '{{.Size}}', '{{.CreatedSince}}'],
  stats: ['table {{.Name}}', '{{.CPUPerc}}', '{{.MemUsage}}', '{{.NetIO}}'],
} as const;

const dockerFormat = (kind: keyof typeof DOCKER_FORMATS): string => quoteSh(DOCKER_FORMATS[kind].join('\t'));

/**
 * The docker line of an action, or null for an unknown one. A container or
 * image name beginning with "-" is refused. The exec command reaches the
 * container's `sh -c` as one quoted argument: no character of it is read by
 * the shell on this side. Actions whose inputs are missing throw their
 * English message.
 */
export function dockerLine(action: string, input: DockerLineInput): string | null {
  const f = input.composeFile ? ` -f ${shArg(input.composeFile)}` : '';
  const image = (): string => {
    refuseOptionLike(input.command, 'Image-Name');
    return shArg(input.command);
  };
  const container = (): string => {
    refuseOptionLike(input.container, 'Container-Name');
    return shArg(input.container);
  };
  switch (action) {
    case 'ps':
      return `docker ps --format ${dockerFormat('ps')}`;
    case 'images':
      return `docker images --format ${dockerFormat('images')}`;
    case 'build':
      return input.command ? `docker build -t ${image()} .` : 'docker compose build';
    case 'up':
      return `docker compose${f} up -d`;
    case 'down':
      return `docker compose${f} down`;
    case 'logs':
      if (!input.container) throw new Error('container is required for logs');
      return `docker logs --tail 100 ${container()}`;
    case 'exec':
      if (!input.container || !input.command) throw new Error('container and command are required for exec');
      return `docker exec ${container()} sh -c ${quoteSh(input.command)}`;
    case 'pull':
      return input.command ? `docker pull ${image()}` : 'docker compose pull';
    case 'stats':
      return `docker stats --no-stream --format ${dockerFormat('stats')}`;
    default:
      return null;
  }
}
