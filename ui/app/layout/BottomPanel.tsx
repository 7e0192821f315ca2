// The bottom panel: a strip of twelve tabs over the selected tab's panel.
// Only the selected panel is mounted; the others hold nothing. The strip
// scrolls sideways (the mouse wheel turns it too) and keeps the selected tab in
// view when it is chosen and when the strip gets narrower.
import { Suspense, useEffect, useLayoutEffect, useRef, useState, type WheelEvent } from 'react';
import { useActivityStore } from '../../services/chat/activityStore';
import { useGitStore } from '../../views/panels/gitStore';
import { useProcessStore } from '../../services/panels/processStore';
import { BOTTOM_TABS, isBottomTabId, tabForKey, type BottomTabId } from './bottomTabs';
import { scrollLeftToShow } from './stripScroll';

interface Badge {
  count: number;
  error: boolean;
}

function useBadges(): Partial<Record<BottomTabId, Badge>> {
  const gitFiles = useGitStore((s) => s.files.length);
  const running = useProcessStore((s) => s.processes.filter((p) => p.status === 'running').length);
  const active = useActivityStore((s) => s.entries.filter((e) => e.status === 'active').length);
  const errors = useActivityStore((s) => s.diagnostics.filter((d) => d.severity === 'Error').length);
  const warnings = useActivityStore((s) => s.diagnostics.filter((d) => d.severity === 'Warning').length);
  return {
    git: { count: gitFiles, error: false },
    processes: { count: running, error: false },
    activity: { count: active, error: false },
    diagnostics: { count: errors + warnings, error: errors > 0 },
  };
}

/** Scrolls the strip so that its selected tab shows whole. */
function showSelected(strip: HTMLElement | null): void {
  const tab = strip?.querySelector<HTMLElement>('.bottom-tab.active');
  if (!strip || !tab) return;
  const target = scrollLeftToShow(strip.getBoundingClientRect(), tab.getBoundingClientRect(), strip.scrollLeft);
  if (target !== strip.scrollLeft) strip.scrollLeft = target;
}

/** A turn of the wheel over the strip scrolls it sideways. */
function wheelSideways(e: WheelEvent<HTMLDivElement>): void {
  if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
  e.currentTarget.scrollLeft += e.deltaY;
}

const loading = <div style={{ padding: 16, color: '#565f89' }}>Wird geladen...</div>;

export function BottomPanel() {
  const [selected, setSelected] = useState<BottomTabId>('terminal');
  const badges = useBadges();
  const strip = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => showSelected(strip.current), [selected]);
  useEffect(() => {
    const box = strip.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => showSelected(box));
    watch.observe(box);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const tab = tabForKey(e);
      if (!tab) return;
      e.preventDefault();
      setSelected(tab);
    };
    const onActivate = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      const tab = detail && typeof detail === 'object' ? (detail as { tab?: unknown }).tab : undefined;
      if (isBottomTabId(tab)) setSelected(tab);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('morvik:activate-tab', onActivate);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('morvik:activate-tab', onActivate);
    };
  }, []);

  const tab = BOTTOM_TABS.find((t) => t.id === selected)!;
  const Panel = tab.panel;
  return (
    <div className="bottom-tabs" data-testid="bottom-panel">
      <div className="bottom-tabs-header" role="tablist" ref={strip} onWheel={wheelSideways}>
        {BOTTOM_TABS.map((t) => {
          const Icon = t.icon;
          const badge = badges[t.id];
          return (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === selected}
              data-tab={t.id}
              className={`bottom-tab${t.id === selected ? ' active' : ''}`}
              onClick={() => setSelected(t.id)}
            >
              <Icon size={14} />
              <span>{t.label}</span>
              {badge && badge.count > 0 && <span className={`tab-badge ${badge.error ? 'error' : 'info'}`}>{badge.count}</span>}
            </button>
          );
        })}
      </div>
      <div className="bottom-tabs-content" data-testid="bottom-tabs-content">
        {tab.boundary === 'tools' && (
          <Suspense key="tools" fallback={loading}>
            <Panel />
          </Suspense>
        )}
        {tab.boundary === 'tasks' && (
          <Suspense key="tasks" fallback={loading}>
            <Panel />
          </Suspense>
        )}
        {tab.boundary === null && <Panel />}
      </div>
    </div>
  );
}
