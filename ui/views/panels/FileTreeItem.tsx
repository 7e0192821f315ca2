// One entry row of a project tree: a folder with its chevron and folder icon,
// or a file with a blank of the chevron's width and a file icon. Click, Enter
// and Space activate it.
import { ChevronDown, ChevronRight, File, Folder } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import type { DirectoryEntry } from '../../platform/commands';

export const CHEVRON_SIZE = 14;

/** 16 px per level plus 8 px; level 1 for top-level entries. */
export function rowIndent(level: number): number {
  return level * 16 + 8;
}

export interface FileTreeItemProps {
  entry: DirectoryEntry;
  level: number;
  expanded: boolean;
  onActivate: (entry: DirectoryEntry) => void;
}

export function activateOnKey(e: KeyboardEvent, activate: () => void): void {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    activate();
  }
}

export function FileTreeItem({ entry, level, expanded, onActivate }: FileTreeItemProps) {
  const activate = () => onActivate(entry);
  return (
    <div
      className={`file-tree-item${entry.is_dir ? ' folder' : ''}`}
      role="button"
      tabIndex={0}
      data-path={entry.path}
      data-level={level}
      style={{ paddingLeft: rowIndent(level) }}
      onClick={activate}
      onKeyDown={(e) => activateOnKey(e, activate)}
    >
      {entry.is_dir ? (
        <>
          {expanded ? <ChevronDown size={CHEVRON_SIZE} /> : <ChevronRight size={CHEVRON_SIZE} />}
          <Folder size={14} />
        </>
      ) : (
        <>
          <span style={{ display: 'inline-block', width: CHEVRON_SIZE, flexShrink: 0 }} />
          <File size={14} />
        </>
      )}
      <span className="file-name" title={entry.name}>
        {entry.name}
      </span>
    </div>
  );
}
