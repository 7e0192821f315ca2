// The tasks panel's "Automationen" tab: the maker's automations, active ones
// first, a form per trigger kind, switch, run and delete per row.
import { useState } from 'react';
import { CircleAlert, Clock, Loader2, Play, Plus, RefreshCw, Trash2, X, Zap } from 'lucide-react';
import type { ActionType, Automation, IntervalUnit, NewAutomation, TaskId, TriggerType } from '../../services/hub/taskService';
import { useTaskStore } from '../../services/hub/taskStore';
import { actionText, automationsText, nextRunText, sortedAutomations, triggerText } from './taskDisplay';
import { badgeStyle, styles } from './taskPanelStyles';
import { useCreateForm } from './useCreateForm';

const ignore = () => {};

const emptyForm = {
  name: '',
  description: '',
  trigger: 'interval' as TriggerType,
  intervalValue: '30',
  unit: 'minutes' as IntervalUnit,
  cron: '',
  event: '',
  action: 'ai_prompt' as ActionType,
};

function AutomationForm({ onClose }: { onClose: () => void }) {
  const createAutomation = useTaskStore((s) => s.createAutomation);
  const { form, setForm, submitting, submit, onKeyDown } = useCreateForm(
    emptyForm,
    (f) => {
      const name = f.name.trim();
      if (!name) return null;
      const automation: NewAutomation = { name, trigger_type: f.trigger, action_type: f.action, is_active: true };
      if (f.description) automation.description = f.description;
      if (f.trigger === 'interval') {
        automation.interval_value = Number(f.intervalValue);
        automation.interval_unit = f.unit;
      } else if (f.trigger === 'cron') automation.cron_expression = f.cron;
      else automation.trigger_event = f.event;
      return createAutomation(automation);
    },
    onClose,
  );
  const name = form.name.trim();

  return (
    <div style={styles.form} data-testid="automation-form">
      <input autoFocus style={styles.input} placeholder="Automations-Name..." value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} onKeyDown={onKeyDown} />
      <input style={styles.input} placeholder="Beschreibung (optional)" value={form.description} onChange={(e) => setForm({ ...form, description: e.target.value })} />
      <div style={styles.formRow}>
        <label>
          Trigger{' '}
          <select style={styles.input} value={form.trigger} onChange={(e) => setForm({ ...form, trigger: e.target.value as TriggerType })}>
            <option value="interval">Intervall</option>
            <option value="cron">Zeitplan (Cron)</option>
            <option value="event">Event</option>
          </select>
        </label>
        <label>
          Aktion{' '}
          <select style={styles.input} value={form.action} onChange={(e) => setForm({ ...form, action: e.target.value as ActionType })}>
            <option value="ai_prompt">KI-Prompt</option>
            <option value="tool_call">Tool-Aufruf</option>
            <option value="notification">Benachrichtigung</option>
            <option value="workflow">Workflow</option>
          </select>
        </label>
      </div>
      <div style={styles.formRow}>
        {form.trigger === 'interval' && (
          <>
            <label>
              Alle{' '}
              <input type="number" min={1} style={{ ...styles.input, width: 70 }} value={form.intervalValue} onChange={(e) => setForm({ ...form, intervalValue: e.target.value })} />
            </label>
            <select style={styles.input} value={form.unit} onChange={(e) => setForm({ ...form, unit: e.target.value as IntervalUnit })}>
              <option value="minutes">Minuten</option>
              <option value="hours">Stunden</option>
              <option value="days">Tage</option>
            </select>
          </>
        )}
        {form.trigger === 'cron' && (
          <label>
            Cron-Ausdruck <input style={styles.input} placeholder="*/5 * * * *" value={form.cron} onChange={(e) => setForm({ ...form, cron: e.target.value })} />
          </label>
        )}
        {form.trigger === 'event' && (
          <label>
            Event-Name <input style={styles.input} placeholder="z.B. deploy_complete" value={form.event} onChange={(e) => setForm({ ...form, event: e.target.value })} />
          </label>
        )}
      </div>
      <div style={styles.formRow}>
        <span style={styles.grow} />
        <button type="button" style={styles.button(false)} onClick={onClose}>
          Abbrechen
        </button>
        <button type="button" style={styles.button(true, !name || submitting)} disabled={!name || submitting} onClick={() => void submit()}>
          {submitting ? <Loader2 size={12} className="spinning" /> : <Zap size={12} />} Erstellen
        </button>
      </div>
    </div>
  );
}

function AutomationRow({ automation: a, running, onRun }: { automation: Automation; running: boolean; onRun: (id: TaskId) => void }) {
  const { toggleAutomation, deleteAutomation } = useTaskStore.getState();
  const neutral = { text: '', background: 'var(--bg-tertiary)', color: '#c0caf5' };
  return (
    <div style={styles.row(false)} data-testid="automation-row" data-automation-id={String(a.id)}>
      <button
        type="button"
        role="switch"
        aria-checked={a.is_active}
        style={styles.switchTrack(a.is_active)}
        title={a.is_active ? 'Deaktivieren' : 'Aktivieren'}
        onClick={() => void toggleAutomation(a.id).catch(ignore)}
      >
        <span style={styles.switchKnob} />
      </button>
      <div style={styles.rowBody}>
        <div style={{ ...styles.title(false), color: a.is_active ? 'var(--text-primary)' : 'var(--text-muted)' }} data-testid="automation-name">
          {a.name}
        </div>
        {a.description && <div style={styles.oneLine}>{a.description}</div>}
        <div style={styles.badges}>
          <span style={badgeStyle(neutral)} data-testid="trigger-badge">
            {triggerText(a)}
          </span>
          <span style={badgeStyle(neutral)} data-testid="action-badge">
            {actionText(a.action_type)}
          </span>
          {a.run_count > 0 && (
            <span style={styles.meta('var(--text-muted)')} data-testid="run-count">
              <Play size={10} /> {a.run_count}x
            </span>
          )}
          {a.error_count > 0 && (
            <span style={styles.meta('var(--red)')} data-testid="error-count">
              <CircleAlert size={10} /> {a.error_count} Fehler
            </span>
          )}
          {a.next_run_at && (
            <span style={styles.meta('var(--text-muted)')} data-testid="next-run">
              <Clock size={10} /> Naechster: {nextRunText(a.next_run_at)}
            </span>
          )}
        </div>
      </div>
      <div style={styles.actions}>
        <button type="button" style={styles.iconButton} title="Jetzt ausfuehren" disabled={running} onClick={() => onRun(a.id)}>
          {running ? <Loader2 size={14} className="spinning" /> : <Play size={14} />}
        </button>
        <button type="button" style={{ ...styles.iconButton, color: 'var(--red)' }} title="Loeschen" onClick={() => void deleteAutomation(a.id).catch(ignore)}>
          <Trash2 size={14} />
        </button>
      </div>
    </div>
  );
}

export function AutomationsTab() {
  const automations = useTaskStore((s) => s.automations);
  const loadAutomations = useTaskStore((s) => s.loadAutomations);
  const runAutomation = useTaskStore((s) => s.runAutomation);
  const [formOpen, setFormOpen] = useState(false);
  const [runningId, setRunningId] = useState<TaskId | null>(null);
  const sorted = sortedAutomations(automations);
  const active = automations.filter((a) => a.is_active).length;

  const run = (id: TaskId) => {
    setRunningId(id);
    void runAutomation(id)
      .catch(ignore)
      .finally(() => setRunningId((current) => (current === id ? null : current)));
  };

  return (
    <div data-testid="automations-tab">
      <div style={styles.toolbar}>
        <span data-testid="automation-count">
          {automationsText(automations.length)}
          {active > 0 && <span style={{ color: 'var(--green)' }}>{` (${active} aktiv)`}</span>}
        </span>
        <span style={styles.grow} />
        <button type="button" style={styles.iconButton} title="Aktualisieren" onClick={() => void loadAutomations()}>
          <RefreshCw size={14} />
        </button>
        <button type="button" style={styles.iconButton} title="Neue Automation" onClick={() => setFormOpen(!formOpen)}>
          {formOpen ? <X size={14} /> : <Plus size={14} />}
        </button>
      </div>
      {formOpen && <AutomationForm onClose={() => setFormOpen(false)} />}
      {sorted.length === 0 && !formOpen && (
        <div style={styles.centered}>
          <Zap size={24} />
          <span>Keine Automationen konfiguriert</span>
        </div>
      )}
      {sorted.map((a) => (
        <AutomationRow key={String(a.id)} automation={a} running={runningId === a.id} onRun={run} />
      ))}
    </div>
  );
}
