// Files dropped on the window arrive as the event "drag-drop" with
// {paths: string[], position: {x, y}}.
import { listen, type ShellEvent } from './index';

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

export function onDragDrop(handler: (e: ShellEvent<DragDropPayload>) => void): Promise<() => void> {
  return listen<DragDropPayload>('drag-drop', handler);
}
