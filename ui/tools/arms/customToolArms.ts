// create_tool, list_custom_tools, delete_custom_tool and sync_custom_tools:
// an assistant's own tools, through the custom tool registry.
import { customToolRegistry } from '../customToolRegistry';
import { inputText, type ToolArm } from './armTypes';

export const createTool: ToolArm = async (input) => {
  const name = inputText(input, 'name');
  const description = inputText(input, 'description');
  const scriptFilename = inputText(input, 'script_filename');
  const scriptContent = inputText(input, 'script_content');
  if (!name || !description || !scriptFilename || !scriptContent) {
    throw new Error('name, description, script_filename and script_content are required');
  }
  const raw = input.parameters_schema;
  const schemaText = raw === undefined || raw === null ? '{}' : String(raw);
  let parameters: unknown;
  try {
    parameters = JSON.parse(schemaText);
  } catch {
    throw new Error('parameters_schema muss gueltiges JSON sein');
  }
  const m = await customToolRegistry.createTool(name, description, parameters, scriptFilename, scriptContent);
  return [
    `Custom Tool "${m.name}" erstellt!`,
    `Script: ${m.script}`,
    `Beschreibung: ${m.description}`,
    `Du kannst es jetzt als "custom_${m.name}" aufrufen.`,
  ].join('\n');
};

export const listCustomTools: ToolArm = async () => {
  const tools = await customToolRegistry.loadAll();
  if (tools.length === 0) return 'Keine Custom Tools vorhanden. Erstelle neue mit create_tool.';
  const blocks = tools.map((t, i) => {
    const lines = [`${i + 1}. ${t.name} (${t.script})`, `   ${t.description}`];
    if (t.created_at) lines.push(`   Erstellt: ${t.created_at}`);
    return lines.join('\n');
  });
  return `${blocks.join('\n\n')}\n\nGesamt: ${tools.length} Custom Tools`;
};

export const deleteCustomTool: ToolArm = async (input) => {
  const name = inputText(input, 'name');
  if (!name) throw new Error('name is required');
  return customToolRegistry.deleteTool(name);
};

export const syncCustomTools: ToolArm = async (input) => {
  const direction = inputText(input, 'direction') || 'full';
  if (direction === 'pull') {
    const r = await customToolRegistry.syncFromServer();
    return `Server → Lokal: ${r.imported} Tools importiert, ${r.skipped} uebersprungen`;
  }
  if (direction === 'push') {
    const r = await customToolRegistry.syncToServer();
    return `Lokal → Server: ${r.pushed} Tools gepusht, ${r.failed} fehlgeschlagen`;
  }
  const r = await customToolRegistry.fullSync();
  return `Full Sync: ${r.imported} vom Server importiert, ${r.pushed} zum Server gepusht`;
};

export const CUSTOM_TOOL_ARMS: Record<string, ToolArm> = {
  create_tool: createTool,
  list_custom_tools: listCustomTools,
  delete_custom_tool: deleteCustomTool,
  sync_custom_tools: syncCustomTools,
};
