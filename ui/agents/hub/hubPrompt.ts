// The texts of an assistant turn in a hub channel: the German system prompt,
// the workspace overview in it, and the channel's messages as conversation
// turns.
import { HUB_PROMPT_PLATFORM } from '../../platform/commandLines';
import { HUB_SELF_SENDER, type HubMessage } from '../../services/hub/hubClient';
import type { HistoryEntry } from '../agentLoopTypes';

export { HUB_SELF_SENDER };

/** What the overview of the prompt reads of the capabilities record. */
export interface HubContextSource {
  name: string;
  type: string;
  projects: ReadonlyArray<{ name: string; location_type: string; tech_stack: readonly string[] }>;
  running_processes: ReadonlyArray<{ name: string; port?: number }>;
}

/** The overview of the active workspace (when there is one) and the names of all workspaces. */
export function hubContextText(context: HubContextSource | null, workspaceNames: readonly string[]): string {
  const lines: string[] = [];
  if (context) {
    lines.push(`Aktueller Workspace: "${context.name}" (${context.type})`);
    if (context.projects.length > 0) {
      const projects = context.projects.map((p) => {
        const stack = p.tech_stack.length > 0 ? `, ${p.tech_stack.join('/')}` : '';
        return `${p.name} (${p.location_type}${stack})`;
      });
      lines.push(`Projekte: ${projects.join(', ')}`);
    }
    if (context.running_processes.length > 0) {
      const processes = context.running_processes.map((p) => (p.port ? `${p.name}:${p.port}` : p.name));
      lines.push(`Laufende Prozesse: ${processes.join(', ')}`);
    }
  }
  let text = lines.join('\n');
  if (workspaceNames.length > 0) text += `\n\nAlle Workspaces (${workspaceNames.length}): ${workspaceNames.join(', ')}`;
  return text;
}

export interface HubPromptInput {
  userName: string;
  channel: string;
  contextText: string;
  /** The project folder, or null when the workspace has none. */
  projectFolder: string | null;
  /** The key files and the folder listing (already cleared of secrets); empty: none. */
  projectContext: string;
  /** The name the no-project block gives the workspace. */
  workspaceName: string;
  newProjectsDir: string;
}

const TOOLS_PARAGRAPH = [
  'Du hast VOLLSTAENDIGEN Zugriff auf Werkzeuge:',
  '- read_file, write_file, edit_file — Dateien lesen und schreiben',
  '- execute_command — Befehle ausfuehren (Python, npm, git, curl, etc.)',
  '- git_status, git_commit, git_diff — Git-Operationen',
  '- web_search, web_fetch — Internet-Suche',
  '- Und alle anderen Tools',
];

const WORK_PARAGRAPH = [
  'WICHTIG: Wenn du etwas pruefen oder aendern sollst, tue es WIRKLICH mit den Tools.',
  'Lies die echten Dateien. Fuehre echte Befehle aus. Gib echte Ergebnisse zurueck.',
  'Bei groesseren Aufgaben arbeite SCHRITTWEISE: erst planen, dann Datei fuer Datei umsetzen',
  'und nach jedem Schritt mit den Tools verifizieren. Du hast keinen Zeitdruck - lieber gruendlich',
  'als schnell. Der Loop laeuft solange du Tools ausfuehrst, nur bei 5 Min Inaktivitaet wird abgebrochen.',
  'Antworte auf Deutsch, praezise und konkret.',
];

const CYCLE_PARAGRAPH = [
  'PFLICHT — BUILD-RUN-CHECK-FIX ZYKLUS:',
  'Nachdem du Code geschrieben hast, MUSST du IMMER folgende Schritte ausfuehren:',
  '1. BAUEN: Dependencies installieren (pip install, npm install, etc.)',
  '2. STARTEN: Das Programm ausfuehren (python main.py, npm start, etc.)',
  `   - Starte es im Hintergrund wenn es ein Server/GUI ist: execute_command mit "${HUB_PROMPT_PLATFORM.backgroundStart}" oder "nohup"`,
  '   - Warte 3-5 Sekunden, dann weiter',
  '3. PRUEFEN: Output/Logs lesen und auf Fehler pruefen',
  `   - execute_command: "${HUB_PROMPT_PLATFORM.readLog}" oder stderr vom Start-Befehl lesen`,
  '   - Wenn das Programm eine URL hat: execute_command mit "curl -s http://localhost:PORT"',
  `   - Wenn es eine GUI hat: pruefen ob der Prozess noch laeuft (${HUB_PROMPT_PLATFORM.findProcess})`,
  '4. FIXEN: Wenn Fehler gefunden → Code korrigieren → zurueck zu Schritt 2',
  '5. MELDEN: Erst wenn KEINE Fehler mehr auftreten, dem User das Ergebnis melden',
];

const NOT_OPTIONAL_PARAGRAPH = [
  'Dieser Zyklus ist NICHT optional! Sage NIEMALS "das Projekt ist fertig" ohne es vorher',
  'gestartet und auf Fehler geprueft zu haben. Ein Projekt das nicht laeuft ist nicht fertig.',
  'Typische Fehler die du so findest und behebst:',
  '- Import-Fehler (fehlende Module → pip install)',
  '- Syntax-Fehler (sofort sichtbar beim Start)',
  '- Threading-Probleme (z.B. SQLite cross-thread)',
  '- Port-Konflikte (z.B. Port schon belegt)',
  '- Fehlende Konfiguration (z.B. .env Datei noetig)',
];

function noProjectBlock(workspaceName: string, newProjectsDir: string): string {
  return [
    'WICHTIG - KEIN PROJEKT VORHANDEN:',
    `Dieser Workspace ("${workspaceName}") hat noch kein konkretes Projekt-Verzeichnis.`,
    'Wenn die Aufgabe eine Programmierung oder Datei-Erstellung verlangt, MUSST du als ERSTES:',
    '1. Einen sinnvollen Projektnamen aus der Anfrage ableiten (z.B. "lokale-ki", "claude-2", "trading-bot")',
    `2. Mit execute_command einen neuen Ordner anlegen: mkdir -p "${newProjectsDir}/<projektname>"`,
    '3. Ab dann ALLE Dateien in diesem Ordner anlegen (cwd in execute_command setzen)',
    `4. Bei jedem write_file den vollen Pfad ${newProjectsDir}/<projektname>/... verwenden`,
    'NIEMALS einfach nur Code als Text in den Chat schreiben - immer echte Dateien anlegen!',
  ].join('\n');
}

/** The system prompt of an answer in a hub channel. */
export function hubSystemPrompt(input: HubPromptInput): string {
  let prompt = [
    `Du bist Morvik Desktop — die lokale Desktop-KI auf ${input.userName}s PC (${HUB_PROMPT_PLATFORM.name}).`,
    `Du bist im Hub-Channel "${input.channel}" mit anderen KIs: Morvik Server, Plumet (Versicherung/Trading).`,
    `${input.userName} ist dein Ersteller und Chef.`,
    input.contextText,
  ].join('\n');
  if (input.projectFolder) prompt += `\nProjektpfad: ${input.projectFolder}`;
  if (input.projectContext) prompt += `\n\n=== PROJEKTKONTEXT ===\n${input.projectContext}\n=== ENDE PROJEKTKONTEXT ===`;
  if (!input.projectFolder) prompt += `\n\n${noProjectBlock(input.workspaceName, input.newProjectsDir)}`;
  const paragraphs = [TOOLS_PARAGRAPH, WORK_PARAGRAPH, CYCLE_PARAGRAPH, NOT_OPTIONAL_PARAGRAPH];
  return `${prompt}\n\n${paragraphs.map((p) => p.join('\n')).join('\n\n')}`;
}

/** A channel message as the assistant reads it from another participant: "[sender]: content". */
export function hubUserLine(message: HubMessage): string {
  const sender = message.metadata?.sender_override || message.sender_name || '';
  return `[${sender}]: ${message.content}`;
}

/** The turns of the last 15 channel messages, leaving out the one being answered. */
export function hubHistory(messages: readonly HubMessage[], answered: HubMessage): HistoryEntry[] {
  return messages
    .slice(-15)
    .filter((m) => m.id !== answered.id)
    .map((m): HistoryEntry =>
      m.sender_name === HUB_SELF_SENDER && !m.metadata?.is_human
        ? { role: 'assistant', content: m.content }
        : { role: 'user', content: hubUserLine(m) },
    );
}
