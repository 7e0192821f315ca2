// The bottom panel's twelve tabs. Tabs 1 to 9 and 12 are fetched when first
// shown, each as a piece of its own; activity and diagnostics come with the
// main front end.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import {
  Activity,
  Brain,
  Bug,
  ChartColumn,
  FolderPlus,
  GitBranch,
  History,
  ListTodo,
  Package,
  Play,
  SquareTerminal,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { ActivityPanel } from '../../views/chat/ActivityPanel';
import { DiagnosticsPanel } from '../../views/chat/DiagnosticsPanel';

export type BottomTabId =
  | 'terminal'
  | 'git'
  | 'debug'
  | 'processes'
  | 'packages'
  | 'dashboard'
  | 'snapshots'
  | 'templates'
  | 'memory'
  | 'activity'
  | 'diagnostics'
  | 'tasks';

export interface BottomTab {
  id: BottomTabId;
  label: string;
  icon: LucideIcon;
  /** The panel; a lazy one is fetched when first shown. */
  panel: ComponentType | LazyExoticComponent<ComponentType>;
  /** Which loading boundary a fetched panel waits in. */
  boundary: 'tools' | 'tasks' | null;
}

export const BOTTOM_TABS: readonly BottomTab[] = [
  { id: 'terminal', label: 'Terminal', icon: SquareTerminal, panel: lazy(() => import('../../views/panels/TerminalPanel')), boundary: 'tools' },
  { id: 'git', label: 'Git', icon: GitBranch, panel: lazy(() => import('../../views/panels/GitPanel')), boundary: 'tools' },
  { id: 'debug', label: 'Debug', icon: Bug, panel: lazy(() => import('../../views/panels/DebugPanel')), boundary: 'tools' },
  { id: 'processes', label: 'Prozesse', icon: Play, panel: lazy(() => import('../../views/panels/ProcessPanel')), boundary: 'tools' },
  { id: 'packages', label: 'Packages', icon: Package, panel: lazy(() => import('../../views/panels/PackagePanel')), boundary: 'tools' },
  { id: 'dashboard', label: 'Dashboard', icon: ChartColumn, panel: lazy(() => import('../../views/panels/DashboardPanel')), boundary: 'tools' },
  { id: 'snapshots', label: 'Snapshots', icon: History, panel: lazy(() => import('../../views/tools/SnapshotPanel')), boundary: 'tools' },
  { id: 'templates', label: 'Templates', icon: FolderPlus, panel: lazy(() => import('../../views/panels/TemplatePanel')), boundary: 'tools' },
  { id: 'memory', label: 'Memory', icon: Brain, panel: lazy(() => import('../../views/panels/MemoryPanel')), boundary: 'tools' },
  { id: 'activity', label: 'Aktivitaet', icon: Activity, panel: ActivityPanel, boundary: null },
  { id: 'diagnostics', label: 'Diagnostik', icon: TriangleAlert, panel: DiagnosticsPanel, boundary: null },
  { id: 'tasks', label: 'Aufgaben', icon: ListTodo, panel: lazy(() => import('../../views/hub/TasksPanel')), boundary: 'tasks' },
];

export function isBottomTabId(value: unknown): value is BottomTabId {
  return typeof value === 'string' && BOTTOM_TABS.some((t) => t.id === value);
}

/**
 * The tab a key press selects: Ctrl with 1 to 9, without Shift and Alt. The
 * digit is read from the key, or from the key's position on layouts whose
 * digit row gives other characters.
 */
export function tabForKey(e: Pick<KeyboardEvent, 'ctrlKey' | 'shiftKey' | 'altKey' | 'key' | 'code'>): BottomTabId | null {
  if (!e.ctrlKey || e.shiftKey || e.altKey) return null;
  const digit = /^[1-9]$/.test(e.key) ? e.key : /^Digit([1-9])$/.exec(e.code ?? '')?.[1];
  if (!digit) return null;
  return BOTTOM_TABS[Number(digit) - 1].id;
}
