// What the codebase graph learns from one source file: its language by
// extension, its declared names, its imports and a one-line summary. Pure
// text work; the service in ./codebaseGraph walks and reads the files.

/** File extension (lower-cased) -> language; other extensions are not indexed. */
export const GRAPH_LANGUAGES: Readonly<Record<string, string>> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  mjs: 'javascript',
  py: 'python',
  rs: 'rust',
  go: 'go',
  java: 'java',
  cs: 'csharp',
  rb: 'ruby',
  php: 'php',
  vue: 'vue',
  svelte: 'svelte',
  c: 'c',
  h: 'c',
  cpp: 'cpp',
  hpp: 'cpp',
  kt: 'kotlin',
  swift: 'swift',
};

export const MAX_FILE_CHARS = 400 * 1024;
export const MAX_SYMBOLS = 60;
export const MAX_IMPORTS = 40;
export const IMPORT_LINES = 200;
export const SUMMARY_LINES = 15;
export const SUMMARY_MAX = 120;
/** A comment line becomes the summary only when longer than this. */
export const SUMMARY_MIN = 8;

/** The language of an extension, or undefined when it is not indexed. */
export function languageOf(extension: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(GRAPH_LANGUAGES, extension) ? GRAPH_LANGUAGES[extension] : undefined;
}

/** The text after the last "." of a name, lower-cased; empty without a ".". */
export function ext(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// A name is a run of ASCII letters, digits and "_".
const N = '([A-Za-z0-9_]+)';

const SCRIPT_SYMBOLS = [
  new RegExp(`\\bexport\\s+(?:async\\s+)?function\\s+${N}`),
  new RegExp(`\\bexport\\s+(?:default\\s+)?class\\s+${N}`),
  new RegExp(`\\bexport\\s+(?:const|let|var)\\s+${N}`),
  new RegExp(`\\bexport\\s+(?:interface|type|enum)\\s+${N}`),
  new RegExp(`(?:^|\\s)(?:async\\s+)?function\\s+${N}`),
  new RegExp(`(?:^|\\s)class\\s+${N}`),
];

const SYMBOL_PATTERNS: Record<string, RegExp[]> = {
  typescript: SCRIPT_SYMBOLS,
  javascript: SCRIPT_SYMBOLS,
  vue: SCRIPT_SYMBOLS,
  svelte: SCRIPT_SYMBOLS,
  python: [new RegExp(`^\\s*def\\s+${N}`), new RegExp(`^\\s*class\\s+${N}`)],
  rust: [
    new RegExp(`\\b(?:pub\\s+)?(?:async\\s+)?fn\\s+${N}`),
    new RegExp(`\\b(?:pub\\s+)?struct\\s+${N}`),
    new RegExp(`\\b(?:pub\\s+)?enum\\s+${N}`),
    new RegExp(`\\b(?:pub\\s+)?trait\\s+${N}`),
  ],
  go: [new RegExp(`\\bfunc\\s+(?:\\([^)]*\\)\\s*)?${N}`), new RegExp(`\\btype\\s+${N}\\s+(?:struct|interface)\\b`)],
};

const GENERIC_SYMBOLS = [new RegExp(`\\b(?:function|def|class|fn|func)\\s+${N}`)];

const SCRIPT_IMPORTS = [/\b(?:from|import)\s+['"]([^'"]+)['"]/, /\brequire\s*\(\s*['"]([^'"]+)['"]\s*\)/];

const IMPORT_PATTERNS: Record<string, RegExp[]> = {
  typescript: SCRIPT_IMPORTS,
  javascript: SCRIPT_IMPORTS,
  vue: SCRIPT_IMPORTS,
  svelte: SCRIPT_IMPORTS,
  python: [/^\s*from\s+([A-Za-z0-9_.]+)\s+import\b/, /^\s*import\s+([A-Za-z0-9_.]+)/],
  rust: [/^use\s+([A-Za-z0-9_:]+)/],
};

/**
 * Every pattern that matches a line adds its first captured name; names come
 * in order of first appearance, without repeats, at most `max`.
 */
function collect(lines: string[], patterns: RegExp[], max: number): string[] {
  const seen = new Set<string>();
  for (const line of lines) {
    for (const pattern of patterns) {
      const name = pattern.exec(line)?.[1];
      if (name !== undefined) seen.add(name);
    }
    if (seen.size > max) break;
  }
  return [...seen].slice(0, max);
}

/** The declared names of a file, at most 60. */
export function extractSymbols(text: string, language: string): string[] {
  const patterns = Object.prototype.hasOwnProperty.call(SYMBOL_PATTERNS, language) ? SYMBOL_PATTERNS[language] : GENERIC_SYMBOLS;
  return collect(text.split('\n'), patterns, MAX_SYMBOLS);
}

/** The imported modules or paths named in the first 200 lines, at most 40. */
export function extractImports(text: string, language: string): string[] {
  if (!Object.prototype.hasOwnProperty.call(IMPORT_PATTERNS, language)) return [];
  return collect(text.split('\n', IMPORT_LINES), IMPORT_PATTERNS[language], MAX_IMPORTS);
}

const COMMENT_START = /^(?:\/\/|\/\*|#|\*)\s?/;

/** The first comment line of the first 15 that says something, else the file name. */
export function summarize(text: string, rel: string): string {
  for (const raw of text.split('\n', SUMMARY_LINES)) {
    const line = raw.trim();
    if (!COMMENT_START.test(line)) continue;
    const rest = line.replace(COMMENT_START, '').replace(/\*\/$/, '').trim();
    if (rest.length > SUMMARY_MIN) return rest.slice(0, SUMMARY_MAX);
  }
  return rel.slice(rel.lastIndexOf('/') + 1);
}
