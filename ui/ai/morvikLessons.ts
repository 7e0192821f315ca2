// Lessons: standing rules for the assistant with trigger words. The ones whose
// triggers occur in a user's message go into the agent's prompt. Kept with
// their use counts in morvik-lessons/morvik-lessons.json under the application
// data folder. A file that exists but cannot be loaded is kept beside itself
// as morvik-lessons.json.defekt-<ms> and the run goes on with the built-in
// lessons in a new file; only when it cannot be moved aside is nothing saved.
// A failed save is told; the change stays in memory and the next one saves again.
import { fs, path } from '../platform';
import { getClock, isoUtc } from '../base/clock';
import { debugLog } from '../services/logger';
import { keepDamagedAside, reportDamagedFile } from '../services/damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../services/saveFailures';
import { onFinishSaves } from '../services/pendingSaves';

export interface AgentLesson {
  id: string;
  title: string;
  trigger: string[];
  rule: string;
  example?: string;
  learned_from: string;
  created_at: string;
  used_count: number;
}

interface LessonsDocument {
  version: number;
  lessons: AgentLesson[];
}

const CATEGORY = 'morvik-lessons';
const FOLDER = 'morvik-lessons';
const FILE = 'morvik-lessons.json';
export const EXAMPLE_LIMIT = 400;

export const BUILTIN_LESSONS: readonly AgentLesson[] = Object.freeze([
  {
    id: 'pyinstaller-writable-paths',
    title: 'PyInstaller-EXE: Runtime-Daten in APPDATA, nicht Install-Verzeichnis',
    trigger: ['pyinstaller', 'exe-bau', 'installer', 'inno setup', 'windows-app', 'python-exe', 'setup.exe', 'quendra'],
    rule:
      'Wenn eine Python-App als EXE mit Installer (Inno Setup, MSI) fuer Windows gebaut wird, MUSS die Runtime-Datenverzeichnisse (data/, logs/, config/, memory.db) in einen schreibbaren User-Pfad zeigen (%APPDATA%\\AppName oder %LOCALAPPDATA%\\AppName). Der Standard-Install-Pfad Program Files ist READ-ONLY fuer Standard-User - jede App die dort schreiben will crasht mit Permission Denied.',
    example: [
      '# core/config.py',
      'import os, sys',
      'from pathlib import Path',
      '',
      'def get_data_dir() -> Path:',
      "    if getattr(sys, 'frozen', False):",
      "        base = Path(os.environ['APPDATA']) / 'MeineApp'",
      '    else:',
      "        base = Path(__file__).resolve().parent.parent / 'data'",
      '    base.mkdir(parents=True, exist_ok=True)',
      '    return base',
    ].join('\n'),
    learned_from: 'EXE einer Python-App stuerzte im Programme-Ordner mit Permission Denied ab (2026-07-23)',
    created_at: '2026-07-23T22:15:00Z',
    used_count: 0,
  },
  {
    id: 'pyinstaller-runtime-deps',
    title: 'PyInstaller: Runtime-Dependencies dokumentieren',
    trigger: ['pyinstaller', 'exe-bau', 'installer', 'tensorflow', 'opencv', 'cv2', 'pyttsx3', 'ffmpeg'],
    rule:
      'PyInstaller packt Python + Libraries, ABER nicht: (1) VC++ Redistributable (fuer C-Extensions). (2) Windows Media Feature Pack (fuer pyttsx3/speech). (3) AVX2-CPU-Support (fuer TensorFlow neuere Versionen). Diese Dependencies MUESSEN im Installer-Script (Inno Setup) als Pre-Requisite geprueft/installiert werden, sonst crashed die App auf minimalen/aelteren PCs ohne verstaendliche Fehlermeldung.',
    example: [
      '; installer.iss',
      '[Files]',
      'Source: "redist\\vcredist_x64.exe"; DestDir: "{tmp}"; Flags: deleteafterinstall dontcopy',
      '',
      '[Run]',
      'Filename: "{tmp}\\vcredist_x64.exe"; Parameters: "/quiet /norestart"; Check: not VCRedistInstalled',
    ].join('\n'),
    learned_from: 'EXE stuerzte auf einem frischen PC ohne VC++ Runtime ohne Meldung ab (2026-07-23)',
    created_at: '2026-07-23T22:15:00Z',
    used_count: 0,
  },
  {
    id: 'capability-self-service',
    title: 'Fehlende Faehigkeit: Marktplatz nutzen oder Tool selbst bauen',
    trigger: ['kann nicht', 'kann ich nicht', 'nicht moeglich', 'geht nicht', 'brauche', 'faehigkeit', 'fehlt', 'tool', 'werkzeug', 'automatisier', 'skript', 'script', 'integration', 'api'],
    rule:
      'Sage NIE "das kann ich nicht" ohne vorher zu pruefen ob ein Tool hilft. Reihenfolge: (1) Habe ich ein passendes eingebautes oder Custom-Tool? (2) marketplace_browse - gibt es im Morvik-Marktplatz eins? -> marketplace_install. (3) Wenn nichts passt: create_tool und bau dir selbst ein Tool (PowerShell/Python), nutze es, und teile es optional per marketplace_publish. Du erweiterst dich selbst, statt aufzugeben.',
    learned_from: 'Assistent gab bei fehlender Faehigkeit auf, statt ein Tool zu nutzen oder zu bauen (2026-08-11)',
    created_at: '2026-08-11T00:00:00Z',
    used_count: 0,
  },
  {
    id: 'codebase-graph-token-saving',
    title: 'Grosses Projekt verstehen: erst den Codebase-Graphen fragen, nicht alle Dateien lesen',
    trigger: ['codebase', 'projekt verstehen', 'wo ist', 'welche datei', 'orientier', 'ueberblick', 'grosses projekt', 'alle dateien', 'token', 'struktur', 'wo steht', 'finde die'],
    rule:
      'Um dich in einem Projekt zu orientieren oder eine Stelle zu finden, NICHT viele Dateien komplett lesen (frisst Tokens). Nutze codebase_map (kompakte Karte aller Dateien+Symbole) und codebase_query (sucht Symbol/Datei/Import) - das liefert die relevante Stelle, und du liest dann NUR die eine Datei gezielt. Bei groesseren Aenderungen vorher einmal codebase_index.',
    learned_from: 'Orientierung in grossen Projekten verbrauchte zu viele Tokens durch komplettes Lesen (2026-08-12)',
    created_at: '2026-08-12T00:00:00Z',
    used_count: 0,
  },
  {
    id: 'autonomous-self-scheduling',
    title: 'Wiederkehrende/autonome Aufgabe: Task fuer sich selbst anlegen (schedule_task)',
    trigger: ['jede stunde', 'stuendlich', 'taeglich', 'jeden tag', 'jeden morgen', 'regelmaessig', 'wiederkehrend', 'automatisch', 'autonom', 'ueberwach', 'kontrollier', 'im hintergrund', 'loop', 'dauerhaft', 'staendig', 'alle x minuten', 'periodisch', 'cron'],
    rule:
      'Wenn der User eine LAUFENDE oder WIEDERKEHRENDE Taetigkeit will (z.B. "kontrolliere jede Stunde den Lernprozess und fixe Bugs"), erledige die Aufgabe NICHT nur einmal - lege dir mit schedule_task einen autonomen wiederkehrenden Task an (name, prompt, interval_minutes). Der prompt muss eigenstaendig lauffaehig sein (alles Noetige reinschreiben, da spaeter ohne Gespraechskontext). Vorher mit list_scheduled_tasks pruefen ob es den Task schon gibt (keine Duplikate); beenden mit remove_scheduled_task.',
    learned_from: 'Wiederkehrende Aufgaben wurden nur einmal erledigt statt eingeplant (2026-08-13)',
    created_at: '2026-08-13T00:00:00Z',
    used_count: 0,
  },
  {
    id: 'delegate-to-agent-team',
    title: 'Nutze dein Team: an Spezial-Agenten delegieren statt alles allein',
    trigger: ['architektur', 'plane', 'review', 'code-review', 'pruefe code', 'test', 'teste', 'debug', 'fehler finden', 'recherche', 'researcher', 'security', 'qualitaet', 'quality', 'devops', 'deployment', 'agent', 'delegier', 'team', 'spezialist'],
    rule:
      'Fuer spezialisierte Arbeit hast du ein Agenten-Team ueber MCP: nutze delegate_to_agent (agent_type, task) statt alles selbst zu machen. Rollen: architect (Bauplan), coder, reviewer (Code-Review), tester (Tests inkl. browser_test), debugger (Root-Cause+Fix), researcher (Web-Recherche), quality_checker (Security/Performance/a11y), devops (Server/IIS/Zertifikate). Vorher list_agents pruefen. Delegiere gezielt Teilaufgaben und fasse die Ergebnisse zusammen; du bleibst der Koordinator. Fuer den Austausch mit anderen KIs/Bots im Morvik-Hub: hub_channels (Kanaele auflisten), hub_messages (lesen) und hub_send (posten).',
    learned_from: 'Spezialisierte Aufgaben wurden allein statt mit dem Agenten-Team erledigt (2026-08-16)',
    created_at: '2026-08-16T00:00:00Z',
    used_count: 0,
  },
] as AgentLesson[]);

const LESSONS_ANEW = 'Es gelten die eingebauten Lehren; Aenderungen werden in einer neuen morvik-lessons.json gespeichert.';

const describe = (err: unknown) => (err instanceof Error ? err.message : String(err));
const builtins = (): AgentLesson[] => BUILTIN_LESSONS.map((l) => ({ ...l, trigger: [...l.trigger] }));
const countOf = (l: AgentLesson) => (typeof l.used_count === 'number' ? l.used_count : 0);

export class MorvikLessons {
  private doc: LessonsDocument | null = null;
  private loading: Promise<LessonsDocument> | null = null;
  /** Set when the file exists but could not be loaded: it is never written in this run. */
  loadFailed = false;
  private saving: Promise<void> = Promise.resolve();

  private async folder(): Promise<string> {
    return path.join(await path.appDataDir(), FOLDER);
  }

  private document(): Promise<LessonsDocument> {
    if (this.doc) return Promise.resolve(this.doc);
    if (!this.loading) {
      this.loading = this.load().then((doc) => {
        this.doc = doc;
        this.loading = null;
        return doc;
      });
    }
    return this.loading;
  }

  private async load(): Promise<LessonsDocument> {
    let file = '';
    let found = false;
    try {
      const dir = await this.folder();
      file = path.join(dir, FILE);
      if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
      if (!(await fs.exists(file))) {
        const doc: LessonsDocument = { version: 1, lessons: builtins() };
        this.doc = doc;
        await this.save();
        debugLog.info(CATEGORY, `Bootstrap: ${doc.lessons.length} Lessons angelegt`);
        return doc;
      }
      found = true;
      const parsed: unknown = JSON.parse(await fs.readTextFile(file));
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('Datei enthaelt kein Objekt');
      const raw = (parsed as { lessons?: unknown }).lessons;
      if (raw !== undefined && !Array.isArray(raw)) throw new Error('lessons ist keine Liste');
      const lessons = ((raw ?? []) as unknown[]).filter(
        (l): l is AgentLesson => typeof l === 'object' && l !== null && typeof (l as AgentLesson).id === 'string',
      );
      if (lessons.length !== ((raw ?? []) as unknown[]).length) throw new Error('Lesson ohne id');
      const ids = new Set(lessons.map((l) => l.id));
      for (const b of builtins()) if (!ids.has(b.id)) lessons.push(b);
      const version = (parsed as { version?: unknown }).version;
      return { version: typeof version === 'number' ? version : 1, lessons };
    } catch (err) {
      debugLog.warn(CATEGORY, 'Laden fehlgeschlagen', { err: describe(err), file });
      if (found && (await keepDamagedAside(file, LESSONS_ANEW)) !== null) {
        const doc: LessonsDocument = { version: 1, lessons: builtins() };
        this.doc = doc;
        await this.save();
        return doc;
      }
      this.loadFailed = true;
      if (found) {
        reportDamagedFile({
          file,
          keptAt: file,
          meanwhile: 'Es gelten die eingebauten Lehren; Aenderungen werden nicht gespeichert, bis die Datei repariert ist.',
        });
      }
      return { version: 1, lessons: builtins() };
    }
  }

  /** Writes the whole document; saves run one after another. */
  private save(): Promise<void> {
    const run = this.saving.then(async () => {
      const doc = this.doc;
      if (!doc) return;
      if (this.loadFailed) {
        debugLog.warn(CATEGORY, 'Speichern fehlgeschlagen', { err: 'Datei konnte nicht geladen werden und wird nicht ueberschrieben' });
        return;
      }
      try {
        const dir = await this.folder();
        if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
        await fs.writeTextFile(path.join(dir, FILE), JSON.stringify(doc, null, 2));
        reportSaveSuccess('lessons');
      } catch (err) {
        debugLog.warn(CATEGORY, 'Speichern fehlgeschlagen', { err: describe(err) });
        reportSaveFailure('lessons', err);
      }
    });
    this.saving = run;
    return run;
  }

  /** Settles when every save asked for so far is written. */
  idle(): Promise<void> {
    return this.saving;
  }

  async getAll(): Promise<AgentLesson[]> {
    return [...(await this.document()).lessons];
  }

  async add(fields: Partial<AgentLesson>): Promise<AgentLesson> {
    const doc = await this.document();
    const now = getClock().now();
    const fresh = { id: `lesson_${now}`, created_at: isoUtc(now), used_count: 0, ...fields } as AgentLesson;
    const index = doc.lessons.findIndex((l) => l.id === fresh.id);
    let stored: AgentLesson;
    if (index >= 0) {
      stored = { ...doc.lessons[index], ...fresh };
      doc.lessons[index] = stored;
    } else {
      stored = fresh;
      doc.lessons.push(stored);
    }
    await this.save();
    debugLog.info(CATEGORY, `Neue Lehre gespeichert: ${stored.title}`);
    return stored;
  }

  async findRelevant(text: string, n = 5): Promise<AgentLesson[]> {
    const doc = await this.document();
    const lower = text.toLowerCase();
    return doc.lessons
      .map((lesson) => ({
        lesson,
        count: (Array.isArray(lesson.trigger) ? lesson.trigger : []).filter((t) => typeof t === 'string' && lower.includes(t.toLowerCase())).length,
      }))
      .filter((x) => x.count > 0)
      .sort((a, b) => b.count - a.count)
      .slice(0, n)
      .map((x) => x.lesson);
  }

  async formatForPrompt(text: string): Promise<string> {
    const found = await this.findRelevant(text, 3);
    if (found.length === 0) return '';
    for (const lesson of found) lesson.used_count = countOf(lesson) + 1;
    await this.save();
    const lines = ['**Morvik-Lehren die hier gelten:**'];
    for (const lesson of found) {
      lines.push(`- **${lesson.title}**: ${lesson.rule}`);
      if (lesson.example) lines.push('  Beispiel:', '  ```', `  ${lesson.example.slice(0, EXAMPLE_LIMIT)}`, '  ```');
    }
    return lines.join('\n');
  }

  async remove(id: string): Promise<boolean> {
    const doc = await this.document();
    const before = doc.lessons.length;
    doc.lessons = doc.lessons.filter((l) => l.id !== id);
    if (doc.lessons.length === before) return false;
    await this.save();
    return true;
  }

  async stats(): Promise<{ total: number; mostUsed: AgentLesson[] }> {
    const doc = await this.document();
    const sorted = [...doc.lessons].sort((a, b) => countOf(b) - countOf(a));
    return { total: doc.lessons.length, mostUsed: sorted.slice(0, 5) };
  }
}

export const morvikLessons = new MorvikLessons();

onFinishSaves(() => morvikLessons.idle());
