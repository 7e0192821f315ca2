// Asks the file explorer to read its project trees again.
export const FILE_REFRESH_EVENT = 'morvik:file-refresh';

export function requestFileRefresh(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(FILE_REFRESH_EVENT));
}
