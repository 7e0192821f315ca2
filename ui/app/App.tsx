// The front end's root: the session loading view, then the main layout, with
// the start-up sequence and the workspace poll started the moment the session
// has loaded. The poll lives as long as the page, also behind an error page.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { LoaderCircle } from 'lucide-react';
import { onCloseRequested } from '../platform';
import { loadSession, useAuthStore } from '../services/auth';
import { CustomToolTrustDialog } from '../views/tools/CustomToolTrustDialog';
import { MainLayout } from './layout/MainLayout';
import {
  defaultStartupServices,
  failureText,
  initializeApp,
  saveAllAtClose,
  startWorkspacePoll,
  type StartupServices,
} from './startup';

export const BOTTOM_PANEL_DEFAULT_HEIGHT = 350;
export const BOTTOM_PANEL_MIN_HEIGHT = 150;
export const BOTTOM_PANEL_MAX_HEIGHT = 800;

export function clampBottomHeight(h: number): number {
  return Math.min(BOTTOM_PANEL_MAX_HEIGHT, Math.max(BOTTOM_PANEL_MIN_HEIGHT, Math.round(h)));
}

/** The bottom panel's height and the drag of its resize handle. */
function useBottomPanelResize() {
  const [height, setHeight] = useState(BOTTOM_PANEL_DEFAULT_HEIGHT);
  const [resizing, setResizing] = useState(false);
  const heightRef = useRef(height);
  heightRef.current = height;
  const stopRef = useRef<(() => void) | null>(null);

  useEffect(() => () => stopRef.current?.(), []);

  const onResizeStart = useCallback((e: ReactMouseEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = heightRef.current;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'row-resize';
    body.userSelect = 'none';
    setResizing(true);

    const onMove = (ev: MouseEvent) => setHeight(clampBottomHeight(startHeight + (startY - ev.clientY)));
    const stop = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', stop);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      stopRef.current = null;
      setResizing(false);
    };
    stopRef.current = stop;
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', stop);
  }, []);

  return { height, resizing, onResizeStart };
}

export interface AppProps {
  /** The start-up sequence's services; replaced in tests. */
  services?: StartupServices;
  /** The session's read when the page began it before the first render; without it the view reads the session itself. */
  sessionLoad?: Promise<void>;
}

export function App({ services = defaultStartupServices, sessionLoad }: AppProps) {
  const isLoading = useAuthStore((s) => s.isLoading);
  const [startupError, setStartupError] = useState<string | null>(null);
  const started = useRef(false);
  const resize = useBottomPanelResize();

  useEffect(() => {
    if (!sessionLoad) void loadSession();
    let saved = false;
    const onUnload = () => {
      if (saved) return;
      saved = true;
      return saveAllAtClose();
    };
    // Closing the window waits for the saves; a reload only sends them.
    const stopClose = onCloseRequested(onUnload);
    window.addEventListener('beforeunload', onUnload);
    window.addEventListener('pagehide', onUnload);
    return () => {
      stopClose();
      window.removeEventListener('beforeunload', onUnload);
      window.removeEventListener('pagehide', onUnload);
    };
  }, [sessionLoad]);

  useEffect(() => {
    if (isLoading || started.current) return;
    started.current = true;
    initializeApp(services).catch((err) => setStartupError(failureText(err)));
    startWorkspacePoll();
  }, [isLoading, services]);

  if (isLoading) {
    return (
      <div className="login-loading" data-testid="session-loading">
        <LoaderCircle size={24} className="spinning" />
        <p>Sitzung wird geladen...</p>
      </div>
    );
  }
  if (startupError !== null) {
    return (
      <div data-testid="startup-error" style={{ padding: 20, color: '#f7768e', background: '#1a1b26', height: '100vh' }}>
        <h2>Fehler</h2>
        <pre>{startupError}</pre>
      </div>
    );
  }
  return (
    <>
      <MainLayout bottomHeight={resize.height} resizing={resize.resizing} onResizeStart={resize.onResizeStart} />
      <CustomToolTrustDialog />
    </>
  );
}
