// The tasks panel's "Aufgaben" tab: the maker's tasks that the user did not
// create himself, open ones first, a form for new ones and the finished ones
// behind a toggle.
import { useState } from 'react';
import { Bot, ChevronDown, ChevronRight, Circle, CircleCheck, Clock, ListTodo, Loader2, Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { getClock } from '../../base/clock';
import type { NewTask, ServerTask, TaskPriority } from '../../services/hub/taskService';
import { useTaskStore } from '../../services/hub/taskStore';
import {
  creatorBadge,
  dueDateText,
  finishedTasksText,
  isOpen,
  isPastDue,
  openTasksText,
  priorityBadge,
  shownTasks,
  STATUS_TITLES,
} from './taskDisplay';
import { badgeStyle, styles } from './taskPanelStyles';
import { useCreateForm } from './useCreateForm';

const ignore = () => {};

const emptyForm = { title: '', description: '', priority: 3 as TaskPriority, dueDate: '', aiExecutable: false };

function TaskForm({ onClose }: { onClose: () => void }) {
  const createTask = useTaskStore((s) => s.createTask);
  const { form, setForm, submitting, submit, onKeyDown } = useCreateForm(
    emptyForm,
    (f) => {
      const title = f.title.trim();
      if (!title) return null;
      const task: NewTask = { title, priority: f.priority, is_ai_executable: f.aiExecutable };
      const description = f.description.trim();
      if (description) task.description = description;
      if (f.dueDate) task.due_date = f.dueDate;
      return createTask(task);
    },
    onClose,
  );
  const title = form.title.trim();

  return (
    <div style={styles.form} data-testid="task-form">
      <input
        autoFocus
        style={styles.input}
        placeholder="Aufgabentitel..."
        value={form.title}
        onChange={(e) => setForm({ ...form, title: e.target.value })}
        onKeyDown={onKeyDown}
      />
      <textarea
        style={styles.input}
        rows={2}
        placeholder="Beschreibung (optional)"
        value={form.description}
        onChange={(e) => setForm({ ...form, description: e.target.value })}
      />
      <div style={styles.formRow}>
        <label>
          Prioritaet{' '}
          <select style={styles.input} value={form.priority} onChange={(e) => setForm({ ...form, priority: Number(e.target.value) as TaskPriority })}>
            <option value={1}>Kritisch</option>
            <option value={2}>Hoch</option>
            <option value={3}>Normal</option>
            <option value={4}>Niedrig</option>
          </select>
        </label>
        <label>
          Faellig <input type="date" style={styles.input} value={form.dueDate} onChange={(e) => setForm({ ...form, dueDate: e.target.value })} />
        </label>
        <label>
          <input type="checkbox" checked={form.aiExecutable} onChange={(e) => setForm({ ...form, aiExecutable: e.target.checked })} /> KI-ausfuehrbar
        </label>
      </div>
      <div style={styles.formRow}>
        <span style={styles.grow} />
        <button type="button" style={styles.button(false)} onClick={onClose}>
          Abbrechen
        </button>
        <button type="button" style={styles.button(true, !title || submitting)} disabled={!title || submitting} onClick={() => void submit()}>
          {submitting ? <Loader2 size={12} className="spinning" /> : <Plus size={12} />} Erstellen
        </button>
      </div>
    </div>
  );
}

function TaskRow({ task }: { task: ServerTask }) {
  const { completeTask, rejectTask, deleteTask } = useTaskStore.getState();
  const [hover, setHover] = useState(false);
  const open = isOpen(task);
  const priority = priorityBadge(task.priority);
  const creator = creatorBadge(task.created_by);
  const past = open && task.due_date ? isPastDue(task.due_date, getClock().now()) : false;
  const checkIcon = open ? (
    task.status === 'in_progress' ? <Loader2 size={16} color="var(--accent)" /> : <Circle size={16} />
  ) : task.status === 'done' ? (
    <CircleCheck size={16} color="var(--green)" />
  ) : (
    <X size={16} color="var(--red)" />
  );

  return (
    <div
      style={styles.row(!open)}
      data-testid="task-row"
      data-task-id={String(task.id)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <button
        type="button"
        style={styles.checkButton}
        title={open ? 'Als erledigt markieren' : STATUS_TITLES[task.status] ?? task.status}
        disabled={!open}
        onClick={() => void completeTask(task.id).catch(ignore)}
      >
        {checkIcon}
      </button>
      <div style={styles.rowBody}>
        <div style={styles.title(!open)}>
          <span data-testid="task-title">{task.title}</span>
          {task.is_ai_executable && <Bot size={12} color="var(--accent)" />}
        </div>
        {task.description && <div style={styles.oneLine}>{task.description}</div>}
        <div style={styles.badges}>
          <span style={badgeStyle(priority)} data-testid="priority-badge">
            {priority.text}
          </span>
          {task.status === 'in_progress' && <span style={badgeStyle({ text: '', background: 'var(--accent)', color: '#c0caf5' })}>In Arbeit</span>}
          {creator && (
            <span style={badgeStyle(creator)} data-testid="creator-badge">
              {creator.text}
            </span>
          )}
          {task.due_date && (
            <span style={styles.meta(past ? 'var(--red)' : 'var(--text-muted)')} data-testid="due-date" data-past={past ? 'true' : 'false'}>
              <Clock size={10} /> {dueDateText(task.due_date)}
            </span>
          )}
        </div>
      </div>
      {hover && (
        <div style={styles.actions}>
          {open && (
            <button type="button" style={styles.iconButton} title="Ablehnen" onClick={() => void rejectTask(task.id).catch(ignore)}>
              <X size={14} />
            </button>
          )}
          <button type="button" style={{ ...styles.iconButton, color: 'var(--red)' }} title="Loeschen" onClick={() => void deleteTask(task.id).catch(ignore)}>
            <Trash2 size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

export function TasksTab() {
  const tasks = useTaskStore((s) => s.tasks);
  const loadTasks = useTaskStore((s) => s.loadTasks);
  const [formOpen, setFormOpen] = useState(false);
  const [showFinished, setShowFinished] = useState(false);
  const { open, finished } = shownTasks(tasks);

  return (
    <div data-testid="tasks-tab">
      <div style={styles.toolbar}>
        <span data-testid="open-count">{openTasksText(open.length)}</span>
        <span style={styles.grow} />
        <button type="button" style={styles.iconButton} title="Aktualisieren" onClick={() => void loadTasks()}>
          <RefreshCw size={14} />
        </button>
        <button type="button" style={styles.iconButton} title="Neue Aufgabe" onClick={() => setFormOpen(!formOpen)}>
          {formOpen ? <X size={14} /> : <Plus size={14} />}
        </button>
      </div>
      {formOpen && <TaskForm onClose={() => setFormOpen(false)} />}
      {open.length === 0 && !formOpen && (
        <div style={styles.centered}>
          <ListTodo size={24} />
          <span>Keine offenen Aufgaben</span>
        </div>
      )}
      <div data-testid="open-tasks">
        {open.map((t) => (
          <TaskRow key={String(t.id)} task={t} />
        ))}
      </div>
      {finished.length > 0 && (
        <>
          <button type="button" style={styles.toggleLine} data-testid="finished-toggle" onClick={() => setShowFinished(!showFinished)}>
            {showFinished ? <ChevronDown size={12} /> : <ChevronRight size={12} />} {finishedTasksText(finished.length)}
          </button>
          {showFinished && (
            <div data-testid="finished-tasks">
              {finished.map((t) => (
                <TaskRow key={String(t.id)} task={t} />
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}
