// The template panel under the tab "Templates": creates a new project from one
// of the built-in templates and lists the last projects an assistant created
// (announced by the window event `morvik:template-created`).
import { Bot, Loader2, Plus, Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getClock } from '../../base/clock';
import { useNotificationStore } from '../../services/notifications';
import { getSetting } from '../../platform/settings';
import { cleanProjectName, projectTemplates, TEMPLATE_CATEGORIES, type TemplateCategory } from './projectTemplates';
import { createFromTemplate, withAnnouncement, type AgentCreatedProject } from './templateCreate';

export const TEMPLATE_CREATED_EVENT = 'morvik:template-created';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export default function TemplatePanel() {
  const [category, setCategory] = useState<TemplateCategory | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [target, setTarget] = useState(() => `${getSetting('NEW_PROJECTS_DIR')}/`);
  const [log, setLog] = useState<string[]>([]);
  const [logShown, setLogShown] = useState(false);
  const [agentCreated, setAgentCreated] = useState<AgentCreatedProject[]>([]);

  useEffect(() => {
    const onCreated = (e: Event) => {
      const d = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
      const entry = { name: text(d.name), template: text(d.template), path: text(d.path), at: getClock().now() };
      setAgentCreated((list) => withAnnouncement(list, entry));
    };
    window.addEventListener(TEMPLATE_CREATED_EVENT, onCreated);
    return () => window.removeEventListener(TEMPLATE_CREATED_EVENT, onCreated);
  }, []);

  const templates = projectTemplates().filter((t) => category === null || t.category === category);
  const blocked = !name.trim() || creating !== null;

  const create = async (id: string) => {
    const template = projectTemplates().find((t) => t.id === id);
    if (!template || !name.trim()) return;
    setCreating(id);
    const { addNotification } = useNotificationStore.getState();
    try {
      await createFromTemplate(template, name, target, {
        start: () => {
          setLog([]);
          setLogShown(true);
        },
        add: (line) => setLog((l) => [...l, line]),
        end: () => setLogShown(false),
      });
      addNotification({ type: 'success', title: `Projekt "${name}" erstellt mit ${template.name}` });
      setName('');
    } catch (e) {
      addNotification({ type: 'error', title: `Fehler: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      setCreating(null);
    }
  };

  return (
    <div className="template-panel" data-testid="panel-template">
      <div className="template-header">
        <Sparkles size={14} />
        <span>Neues Projekt</span>
      </div>
      <div className="template-name-input">
        <input placeholder="Projekt-Name..." value={name} onChange={(e) => setName(cleanProjectName(e.target.value))} />
        <input
          className="template-target"
          placeholder="Ziel-Verzeichnis..."
          value={target}
          onChange={(e) => setTarget(e.target.value)}
        />
      </div>
      <div className="template-categories">
        {TEMPLATE_CATEGORIES.map((c) => (
          <button
            type="button"
            key={c.label}
            className={`template-cat-btn${category === c.category ? ' active' : ''}`}
            onClick={() => setCategory(c.category === null || category === c.category ? null : c.category)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <div className="template-list">
        {templates.map((t) => (
          <div key={t.id} className="template-card" data-template={t.id}>
            <div className="template-card-icon">{t.icon}</div>
            <div className="template-card-info">
              <div className="template-card-name">{t.name}</div>
              <div className="template-card-desc">{t.description}</div>
              <div className="template-card-stack">
                {t.techStack.map((s) => (
                  <span key={s} className="tech-tag">
                    {s}
                  </span>
                ))}
              </div>
            </div>
            <button type="button" className="template-create-btn" disabled={blocked} onClick={() => void create(t.id)}>
              {creating === t.id ? (
                <>
                  <Loader2 size={12} className="spinning" />
                  Erstelle...
                </>
              ) : (
                <>
                  <Plus size={12} />
                  Erstellen
                </>
              )}
            </button>
          </div>
        ))}
      </div>
      {logShown && (
        <div className="template-log">
          <div className="template-log-header">
            <Loader2 size={12} className="spinning" />
            Setup laeuft...
          </div>
          {log.map((line, i) => (
            <pre key={i} className="template-log-line">
              {line}
            </pre>
          ))}
        </div>
      )}
      {agentCreated.length > 0 && (
        <div className="template-agent-created">
          <div className="agent-created-header">
            <Bot size={12} />
            Vom Agent erstellt
          </div>
          {agentCreated.map((p, i) => (
            <div key={`${p.at}:${i}`} className="agent-created-item">
              <span className="agent-created-name">{p.name}</span>
              <span className="agent-created-template">{p.template}</span>
              <span className="agent-created-path" title={p.path}>
                {p.path}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
