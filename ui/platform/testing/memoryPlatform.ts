// An in-memory stand-in for the desktop shell in Vitest: a file system under a
// fake home folder, a reversible fake protection and answers for back-end
// commands. Install it with setTransport(platform.transport).
export interface MemoryPlatform {
  home: string;
  files: Map<string, string>;
  dirs: Set<string>;
  calls: Array<{ cmd: string; args: any }>;
  /** Back-end commands by name; a thrown value or rejected promise becomes the call's rejection. */
  commands: Map<string, (args: any) => unknown>;
  /** When set, every unprotect rejects with this text. */
  unprotectFailure: string | null;
  /** When set, writes of this path reject with this text. */
  writeFailure: { path: string; text: string } | null;
  /** The origins last given to the window's cross-origin exemption, or null before the first call. */
  corsOrigins: string[] | null;
  transport: (cmd: string, args: unknown) => Promise<unknown>;
}

const FAKE_PREFIX = 'fakeprot1.';

export function fakeProtect(value: string): string {
  return FAKE_PREFIX + Buffer.from(value, 'utf8').toString('base64').split('').reverse().join('');
}

export function createMemoryPlatform(home = '/home/tester'): MemoryPlatform {
  const p: MemoryPlatform = {
    home,
    files: new Map(),
    dirs: new Set([home]),
    calls: [],
    commands: new Map(),
    unprotectFailure: null,
    writeFailure: null,
    corsOrigins: null,
    transport: async (cmd, rawArgs) => {
      const args = rawArgs as any;
      p.calls.push({ cmd, args });
      // Let other promise chains run between platform answers, as over the real channel.
      await new Promise((r) => setTimeout(r, 0));
      switch (cmd) {
        case 'plugin:path|resolve_directory':
          if (args.directory === 'home') return p.home;
          return `${p.home}/.local/share/com.morvik.desktop`;
        case 'plugin:fs|exists':
          return p.files.has(args.path) || p.dirs.has(args.path);
        case 'plugin:fs|mkdir':
          p.dirs.add(args.path);
          return null;
        case 'plugin:fs|read_text_file':
          if (!p.files.has(args.path)) throw new Error(`No such file or directory (os error 2): ${args.path}`);
          return p.files.get(args.path);
        case 'plugin:fs|write_text_file': {
          if (p.writeFailure && p.writeFailure.path === args.path) throw new Error(p.writeFailure.text);
          const dir = args.path.slice(0, args.path.lastIndexOf('/'));
          if (!p.dirs.has(dir)) throw new Error(`No such file or directory (os error 2): ${args.path}`);
          p.files.set(args.path, args.contents);
          return null;
        }
        case 'plugin:fs|remove':
          p.files.delete(args.path);
          return null;
        case 'plugin:protect|protect':
          return fakeProtect(args.value);
        case 'plugin:protect|unprotect': {
          if (p.unprotectFailure) throw new Error(p.unprotectFailure);
          const v = String(args.value);
          if (!v.startsWith(FAKE_PREFIX)) throw new Error('Daten konnten nicht entschluesselt werden');
          return Buffer.from(v.slice(FAKE_PREFIX.length).split('').reverse().join(''), 'base64').toString('utf8');
        }
        case 'plugin:cors|allow_origins':
          p.corsOrigins = [...args.origins];
          return null;
        default: {
          const handler = p.commands.get(cmd);
          if (!handler) throw new Error(`unknown command ${cmd}`);
          return await handler(args);
        }
      }
    },
  };
  return p;
}
