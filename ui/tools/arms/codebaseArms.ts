// codebase_index, codebase_query and codebase_map: the codebase graph of a
// local project. The graph's module loads on the first call.
import type { CodebaseGraphService } from '../apptesting/codebaseGraph';
import { inputText, type ArmContext, type ToolArm } from './armTypes';

export const NO_PROJECT_PATH = 'Kein Projektpfad (path) angegeben und kein aktives Projekt gesetzt';
export const LOCAL_ONLY = 'Codebase-Wissensgraph unterstuetzt aktuell nur LOKALE Projekte (Remote folgt).';

let loading: Promise<CodebaseGraphService> | null = null;

function graph(): Promise<CodebaseGraphService> {
  loading ??= import('../apptesting/codebaseGraph').then(
    (m) => m.codebaseGraph,
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/** The project root: `path`, else the active project's folder, else `cwd`; "/" separators. */
export function codebaseRoot(input: Record<string, unknown>, ctx: ArmContext): string {
  const root = inputText(input, 'path') || ctx.activeProject?.location.path || inputText(input, 'cwd');
  if (!root) throw new Error(NO_PROJECT_PATH);
  return root.replace(/\\/g, '/');
}

const isRemote = (ctx: ArmContext) => ctx.activeProject?.location.type === 'remote';

export const codebaseIndex: ToolArm = async (input, ctx) => {
  const root = codebaseRoot(input, ctx);
  if (isRemote(ctx)) return LOCAL_ONLY;
  const index = await (await graph()).build(root);
  return `Codebase indexiert: ${index.fileCount} Code-Dateien in ${root} (als .morvik-graph.json gespeichert). Nutze jetzt codebase_map fuer die Uebersicht oder codebase_query zum gezielten Suchen - statt alle Dateien zu lesen.`;
};

export const codebaseQuery: ToolArm = async (input, ctx) => {
  const root = codebaseRoot(input, ctx);
  if (isRemote(ctx)) return LOCAL_ONLY;
  const query = inputText(input, 'query');
  if (!query) throw new Error('query is required');
  return (await graph()).query(root, query);
};

export const codebaseMap: ToolArm = async (input, ctx) => {
  const root = codebaseRoot(input, ctx);
  if (isRemote(ctx)) return LOCAL_ONLY;
  return (await graph()).map(root);
};

export const CODEBASE_ARMS: Record<string, ToolArm> = {
  codebase_index: codebaseIndex,
  codebase_query: codebaseQuery,
  codebase_map: codebaseMap,
};
