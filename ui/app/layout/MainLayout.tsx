// The main layout: sidebar, editor pane, chat area with the bottom panel,
// the overlays and the status strip.
import { lazy, Suspense, useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { Settings } from 'lucide-react';
import { ProviderWizard } from '../../views/ai/ProviderWizard';
import { McpPanel } from '../../views/ai/McpPanel';
import { StatusBar } from './StatusBar';
import { useProviderStore } from '../../ai/providerStore';
import { ChatPanel } from '../../views/chat/ChatPanel';
import { GlobalSearchOverlay } from '../../views/hub/GlobalSearchOverlay';
import { HubChannelList } from '../../views/hub/HubChannelList';
import { useHubStore } from '../../services/hub/hubStore';
import { FileExplorer } from '../../views/panels/FileExplorer';
import { useEditorStore } from '../../services/panels/editorStore';
import { WorkspaceSidebar } from '../../views/workspaces/WorkspaceSidebar';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { NotificationToasts } from '../../views/notifications/NotificationToasts';
import { BottomPanel } from './BottomPanel';

const EditorPanel = lazy(() => import('../../views/panels/EditorPanel'));
// Pieces of their own, fetched when first shown: the first screen has neither.
const HubChannelView = lazy(() => import('../../views/hub/HubChannelView').then((m) => ({ default: m.HubChannelView })));
const SettingsPanel = lazy(() => import('../settings/SettingsPanel').then((m) => ({ default: m.SettingsPanel })));

export interface MainLayoutProps {
  bottomHeight: number;
  resizing: boolean;
  onResizeStart: (e: ReactMouseEvent) => void;
}

export const LAYOUT_PAINTED_MARK = 'morvik:layout-painted';

/** Marks the first frame that shows the layout (read by the start-up benchmark). */
function useFirstPaintMark(): void {
  useEffect(() => {
    if (typeof performance === 'undefined' || performance.getEntriesByName(LAYOUT_PAINTED_MARK).length > 0) return;
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(LAYOUT_PAINTED_MARK)));
  }, []);
}

export function MainLayout({ bottomHeight, resizing, onResizeStart }: MainLayoutProps) {
  useFirstPaintMark();
  const wizardOpen = useProviderStore((s) => s.wizardOpen);
  const openSettings = useProviderStore((s) => s.setSettingsPanelOpen);
  const sidebarOpen = useWorkspaceStore((s) => s.sidebarOpen);
  const activeChannelId = useHubStore((s) => s.activeChannelId);
  const editorShown = useEditorStore((s) => s.isEditorVisible && s.tabs.length > 0);
  const inChannel = activeChannelId !== null;
  // The settings panel, once opened, stays in the page (it keeps its tab when hidden).
  const settingsOpen = useProviderStore((s) => s.settingsPanelOpen);
  const [settingsUsed, setSettingsUsed] = useState(settingsOpen);
  if (settingsOpen && !settingsUsed) setSettingsUsed(true);

  return (
    <div className="app" data-testid="main-layout">
      {wizardOpen && <ProviderWizard />}
      <GlobalSearchOverlay />
      <NotificationToasts />
      <McpPanel />
      {settingsUsed && (
        <Suspense fallback={null}>
          <SettingsPanel />
        </Suspense>
      )}

      {sidebarOpen && (
        <aside className="sidebar">
          <WorkspaceSidebar />
          <div className="sidebar-hub-section">
            <HubChannelList />
          </div>
          <FileExplorer />
          <div className="sidebar-footer">
            <button type="button" className="icon-btn" title="Einstellungen" onClick={() => openSettings(true)}>
              <Settings size={16} />
            </button>
          </div>
        </aside>
      )}

      <main className="main-content">
        <div className={`panels${editorShown ? ' with-editor' : ''}`}>
          {editorShown && (
            <div className="panel-editor" data-testid="editor-pane">
              <Suspense fallback={<div style={{ padding: 16, color: '#565f89' }}>Editor wird geladen...</div>}>
                <EditorPanel />
              </Suspense>
            </div>
          )}
          <div className="panel-chat-area">
            <div className="panel-chat">{inChannel ? (
                <Suspense fallback={null}>
                  <HubChannelView />
                </Suspense>
              ) : (
                <ChatPanel />
              )}</div>
            {!inChannel && (
              <>
                <div
                  className={`panel-resize-handle${resizing ? ' active' : ''}`}
                  data-testid="panel-resize-handle"
                  onMouseDown={onResizeStart}
                />
                <div className="panel-bottom" data-testid="panel-bottom" style={{ height: bottomHeight }}>
                  <BottomPanel />
                </div>
              </>
            )}
          </div>
        </div>
      </main>

      <StatusBar />
    </div>
  );
}
