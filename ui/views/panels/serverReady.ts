// Opens the browser when a started program's port answers. Every project tree
// asks for it while it exists, but the event is heard once, however many trees
// are shown: one server, one browser page.
import { listen } from '../../platform';
import { open } from '../../platform/shell';

export const SERVER_READY_EVENT = 'server:ready';

let users = 0;
let stop: Promise<() => void> | null = null;

function onReady(url: string): void {
  console.log('[Run] Server bereit:', url);
  open(url).then(
    () => console.log('[Run] Browser geoeffnet:', url),
    (err: unknown) => console.error('[Run] Browser oeffnen fehlgeschlagen:', err),
  );
}

/** Starts hearing `server:ready` for one user; returns the function that ends it. */
export function holdServerReadyBrowser(): () => void {
  users += 1;
  if (users === 1) {
    stop = listen<string>(SERVER_READY_EVENT, (e) => onReady(String(e.payload))).catch((err: unknown) => {
      console.error('[Run] server:ready nicht abonniert:', err);
      return () => {};
    });
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    users -= 1;
    if (users === 0 && stop) {
      const ending = stop;
      stop = null;
      void ending.then((unlisten) => unlisten());
    }
  };
}
