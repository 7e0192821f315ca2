// The bottom panel's "Aufgaben": the maker's tasks and automations and the
// local loops, each on a tab of its own. Loads both lists once when it is shown.
import { useEffect } from 'react';
import { CircleAlert, Clock, ListTodo, Loader2, Zap } from 'lucide-react';
import { useTaskStore, type TasksPanelTab } from '../../services/hub/taskStore';
import { NO_SERVER_TEXT } from '../../services/makerServer';
import { AutomationsTab } from './AutomationsTab';
import { NoServerNotice } from './NoServerNotice';
import { LoopsTab } from './LoopsTab';
import { openTaskBadgeCount } from './taskDisplay';
import { styles } from './taskPanelStyles';
import { TasksTab } from './TasksTab';

export function TasksPanel() {
  const tasks = useTaskStore((s) => s.tasks);
  const automations = useTaskStore((s) => s.automations);
  const activeTab = useTaskStore((s) => s.activeTab);
  const loading = useTaskStore((s) => s.loading);
  const error = useTaskStore((s) => s.error);
  const setActiveTab = useTaskStore((s) => s.setActiveTab);

  useEffect(() => {
    const { loadTasks, loadAutomations } = useTaskStore.getState();
    void loadTasks();
    void loadAutomations();
  }, []);

  const openCount = openTaskBadgeCount(tasks);
  const activeCount = automations.filter((a) => a.is_active).length;
  const tabs: Array<{ id: TasksPanelTab; label: string; icon: typeof ListTodo; badge: number; colour: string }> = [
    { id: 'tasks', label: 'Aufgaben', icon: ListTodo, badge: openCount, colour: 'var(--accent)' },
    { id: 'automations', label: 'Automationen', icon: Zap, badge: activeCount, colour: 'var(--green)' },
    { id: 'scheduler', label: 'Loops', icon: Clock, badge: 0, colour: '' },
  ];

  return (
    <div style={styles.panel} data-testid="tasks-panel">
      <div style={styles.tabBar}>
        {tabs.map(({ id, label, icon: Icon, badge, colour }) => (
          <button key={id} type="button" aria-pressed={activeTab === id} data-inner-tab={id} style={styles.tab(activeTab === id)} onClick={() => setActiveTab(id)}>
            <Icon size={13} /> {label}
            {badge > 0 && (
              <span style={styles.tabBadge(colour)} data-testid={`${id}-badge`}>
                {badge}
              </span>
            )}
          </button>
        ))}
      </div>
      {error === NO_SERVER_TEXT ? (
        <NoServerNotice testId="tasks-no-server" />
      ) : error && (
        <div style={styles.errorBar} data-testid="tasks-error">
          <CircleAlert size={14} /> {error}
        </div>
      )}
      <div style={styles.content}>
        {loading && tasks.length === 0 && automations.length === 0 ? (
          <div style={styles.centered}>
            <Loader2 size={20} className="spinning" />
            <span>Laden...</span>
          </div>
        ) : activeTab === 'tasks' ? (
          <TasksTab />
        ) : activeTab === 'automations' ? (
          <AutomationsTab />
        ) : (
          <LoopsTab />
        )}
      </div>
    </div>
  );
}

export default TasksPanel;
