// Icon and German label of a tool call by the tool's name.
import { FilePlus, FileText, Globe, ListTodo, Monitor, Pencil, Search, Terminal, Wrench, type LucideIcon } from 'lucide-react';

export const TOOL_ICONS: Readonly<Record<string, LucideIcon>> = {
  Read: FileText,
  Edit: Pencil,
  Write: FilePlus,
  Bash: Terminal,
  Glob: Search,
  Grep: Search,
  WebFetch: Globe,
  WebSearch: Globe,
  TodoWrite: ListTodo,
  read_file: FileText,
  write_file: FilePlus,
  edit_file: Pencil,
  run_command: Terminal,
  list_directory: Search,
  web_search: Globe,
  browser_test: Monitor,
  create_tool: Wrench,
  list_custom_tools: ListTodo,
  delete_custom_tool: Wrench,
  sync_custom_tools: Globe,
};

export const TOOL_LABELS: Readonly<Record<string, string>> = {
  Read: 'Datei lesen',
  Edit: 'Datei bearbeiten',
  Write: 'Datei schreiben',
  Bash: 'Befehl ausfuehren',
  Glob: 'Dateien suchen',
  Grep: 'Inhalt suchen',
  WebFetch: 'Webseite laden',
  WebSearch: 'Websuche',
  TodoWrite: 'Aufgaben',
  read_file: 'Datei lesen',
  write_file: 'Datei schreiben',
  edit_file: 'Datei bearbeiten',
  run_command: 'Befehl ausfuehren',
  list_directory: 'Verzeichnis auflisten',
  web_search: 'Websuche',
  browser_test: 'Browser-Test',
  create_tool: 'Tool erstellen',
  list_custom_tools: 'Custom Tools',
  delete_custom_tool: 'Tool loeschen',
  sync_custom_tools: 'Tools synchronisieren',
};

export function toolIcon(name: string): LucideIcon {
  return TOOL_ICONS[name] ?? Wrench;
}

export function toolLabel(name: string): string {
  return TOOL_LABELS[name] ?? (name.startsWith('custom_') ? name.slice('custom_'.length) : name);
}
