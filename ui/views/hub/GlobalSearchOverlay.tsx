// The search over the active project's files (Ctrl+Shift+F). Not built yet:
// it never opens.
export function GlobalSearchOverlay() {
  return null;
}
