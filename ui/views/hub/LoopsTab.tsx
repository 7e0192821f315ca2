// The tasks panel's "Loops" tab: the local scheduler's recurring Claude Code
// tasks, a form for a new one and a card per task. The list is read again
// every 5 seconds while the tab is shown and at once after each action.
import { useCallback, useEffect, useRef, useState } from 'react';
import { CircleAlert, CircleCheck, Pause, Play, Plus, Timer, Trash2, X } from 'lucide-react';
import { getClock } from '../../base/clock';
import { countOf } from '../../base/germanFormat';
import { localSchedulerService, type LocalSchedulerService, type ScheduledTask } from '../../ai/localScheduler';
import { getSetting } from '../../platform/settings';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { intervalValue, lastRunText, loopIntervalText } from './loopDisplay';
import { styles } from './taskPanelStyles';

export const LOOPS_REFRESH_MS = 5_000;

export type LoopScheduler = Pick<LocalSchedulerService, 'init' | 'getTasks' | 'addTask' | 'toggleTask' | 'removeTask' | 'runNow' | 'stats'>;

type Unit = 'minutes' | 'hours';
// The interval as typed: an empty field is fine while typing; the number is read when the task is created.
const emptyForm = { name: '', prompt: '', value: '60', unit: 'minutes' as Unit };

function LoopForm({ onCreate }: { onCreate: (f: typeof emptyForm) => void }) {
  const [form, setForm] = useState(emptyForm);
  const ready = form.name.trim() !== '' && form.prompt.trim() !== '';
  return (
    <div style={styles.form} data-testid="loop-form">
      <input autoFocus style={styles.input} placeholder="Task-Name (z.B. E-Mail pruefen)" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
      <textarea
        rows={3}
        style={styles.input}
        placeholder="Prompt fuer Claude (z.B. Pruefe ob neue E-Mails da sind und fasse sie zusammen)"
        value={form.prompt}
        onChange={(e) => setForm({ ...form, prompt: e.target.value })}
      />
      <div style={styles.formRow}>
        <label>
          Alle{' '}
          <input
            type="number"
            min={1}
            aria-label="Intervall"
            style={{ ...styles.input, width: 70 }}
            value={form.value}
            onChange={(e) => setForm({ ...form, value: e.target.value })}
          />
        </label>
        <select aria-label="Einheit" style={styles.input} value={form.unit} onChange={(e) => setForm({ ...form, unit: e.target.value as Unit })}>
          <option value="minutes">Minuten</option>
          <option value="hours">Stunden</option>
        </select>
        <span style={styles.grow} />
        <button
          type="button"
          style={styles.button(true, !ready)}
          disabled={!ready}
          data-testid="loop-create"
          onClick={() => {
            onCreate(form);
            setForm(emptyForm);
          }}
        >
          Task erstellen
        </button>
      </div>
    </div>
  );
}

const loopStyles = {
  card: (enabled: boolean) => ({
    margin: '6px 10px',
    padding: '6px 8px',
    borderRadius: 4,
    border: `1px solid ${enabled ? 'var(--accent)' : 'var(--border)'}`,
    opacity: enabled ? 1 : 0.6,
    display: 'flex',
    flexDirection: 'column' as const,
    gap: 3,
  }),
  head: { display: 'flex', alignItems: 'center', gap: 6 },
};

function LoopCard({ task, onRun, onToggle, onRemove }: { task: ScheduledTask; onRun: () => void; onToggle: () => void; onRemove: () => void }) {
  let line = `Alle ${loopIntervalText(task.intervalMinutes)}`;
  if (task.lastRun) line += ` | Letzter Lauf: ${lastRunText(task.lastRun)}`;
  if (task.runCount > 0) line += ` | ${task.runCount}x ausgefuehrt`;
  return (
    <div style={loopStyles.card(task.enabled)} data-testid="loop-card" data-loop-id={task.id}>
      <div style={loopStyles.head}>
        {task.enabled ? <CircleCheck size={14} color="var(--green)" /> : <Pause size={14} color="var(--text-muted)" />}
        <span style={styles.grow} data-testid="loop-name">
          {task.name}
        </span>
        <button type="button" style={styles.iconButton} data-action="run" onClick={onRun}>
          <Play size={12} /> Jetzt ausfuehren
        </button>
        {task.enabled ? (
          <button type="button" style={{ ...styles.iconButton, color: 'var(--yellow)' }} data-action="toggle" onClick={onToggle}>
            <Pause size={12} /> Pausieren
          </button>
        ) : (
          <button type="button" style={{ ...styles.iconButton, color: 'var(--green)' }} data-action="toggle" onClick={onToggle}>
            <Play size={12} /> Aktivieren
          </button>
        )}
        <button type="button" style={{ ...styles.iconButton, color: 'var(--red)' }} data-action="remove" onClick={onRemove}>
          <Trash2 size={12} /> Loeschen
        </button>
      </div>
      <div style={styles.meta('var(--text-secondary)')} data-testid="loop-line">
        {line}
      </div>
      <div style={styles.oneLine}>{task.prompt}</div>
      {task.lastResult && (
        <div style={{ ...styles.oneLine, color: 'var(--green)' }} data-testid="loop-result">
          {task.lastResult.slice(0, 100)}
        </div>
      )}
      {task.lastError && (
        <div style={styles.meta('var(--red)')} data-testid="loop-error">
          <CircleAlert size={12} /> {task.lastError.slice(0, 80)}
        </div>
      )}
    </div>
  );
}

export function LoopsTab({ scheduler = localSchedulerService }: { scheduler?: LoopScheduler }) {
  const [tasks, setTasks] = useState<ScheduledTask[]>([]);
  const [activeCount, setActiveCount] = useState(0);
  const [formOpen, setFormOpen] = useState(false);
  const shown = useRef(true);

  const refresh = useCallback(() => {
    if (!shown.current) return;
    setTasks(scheduler.getTasks());
    setActiveCount(scheduler.stats.activeCount);
  }, [scheduler]);

  useEffect(() => {
    shown.current = true;
    void scheduler.init().then(refresh);
    const clock = getClock();
    const timer = clock.setInterval(refresh, LOOPS_REFRESH_MS);
    return () => {
      shown.current = false;
      clock.clearInterval(timer);
    };
  }, [scheduler, refresh]);

  /** Shows the change at once and again when the action has ended (a run or a save). */
  const after = (work: Promise<unknown>) => {
    refresh();
    void work.then(refresh, refresh);
  };

  const create = (f: typeof emptyForm) => {
    const workspacePath = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0] || getSetting('DEFAULT_BOT_FOLDER');
    const value = intervalValue(f.value);
    const intervalMinutes = f.unit === 'hours' ? value * 60 : value;
    setFormOpen(false);
    after(scheduler.addTask({ name: f.name.trim(), prompt: f.prompt.trim(), workspacePath, intervalMinutes, enabled: true }));
  };

  // The runs the cards count, also those from before this start (the scheduler's
  // own statistic counts only this session's).
  const totalRuns = tasks.reduce((sum, t) => sum + t.runCount, 0);

  return (
    <div data-testid="loops-tab">
      <div style={styles.toolbar}>
        <Timer size={14} />
        <span>Autonome Tasks</span>
        <span style={{ color: 'var(--text-muted)' }} data-testid="loops-counts">
          {activeCount} aktiv | {countOf(totalRuns, 'Lauf', 'Laeufe')}
        </span>
        <span style={styles.grow} />
        <button type="button" style={styles.iconButton} data-testid="loop-new" onClick={() => setFormOpen(!formOpen)}>
          {formOpen ? (
            <>
              <X size={14} /> Abbrechen
            </>
          ) : (
            <>
              <Plus size={14} /> Neuer Task
            </>
          )}
        </button>
      </div>
      {formOpen && <LoopForm onCreate={create} />}
      {tasks.length === 0 ? (
        <div style={styles.centered}>
          <span>Keine autonomen Tasks konfiguriert.</span>
          <span style={{ fontSize: 11 }}>Erstelle einen Task der regelmaessig ausgefuehrt wird.</span>
        </div>
      ) : (
        tasks.map((t) => (
          <LoopCard
            key={t.id}
            task={t}
            onRun={() => after(scheduler.runNow(t.id))}
            onToggle={() => after(scheduler.toggleTask(t.id))}
            onRemove={() => after(scheduler.removeTask(t.id))}
          />
        ))
      )}
    </div>
  );
}
