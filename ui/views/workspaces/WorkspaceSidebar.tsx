// The workspace list at the top of the sidebar: groups first, then the
// ungrouped workspaces; a right-click opens the menu to group or delete one.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { AlertTriangle, ChevronRight, Folder, FolderMinus, FolderOpen, FolderPlus, Plus, Trash2 } from 'lucide-react';
import { invoke } from '../../platform';
import { CreateWorkspaceDialog } from './CreateWorkspaceDialog';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { groupNames, groupWorkspaces, WORKSPACE_TYPE_OPTIONS } from './workspaceForm';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { countOf } from '../../base/germanFormat';

interface MenuState {
  x: number;
  y: number;
  workspace: WorkspaceConfig;
  face: 'menu' | 'group' | 'confirm';
  groupText: string;
}

function typeOption(type: string) {
  return WORKSPACE_TYPE_OPTIONS.find((o) => o.id === type);
}

/** Reloads the list after a creation and activates the new workspace. */
export async function reloadAfterCreate(name: string): Promise<void> {
  try {
    const list = await invoke('list_workspaces');
    const store = useWorkspaceStore.getState();
    store.setWorkspaces(list);
    const created = list.find((w) => w.name === name);
    if (created) store.setActiveWorkspace(created);
  } catch (err) {
    console.error('Workspaces konnten nicht geladen werden:', err);
  }
}

/** Deletes a workspace with its chat, reloads the list and moves the selection if needed. */
export async function deleteWorkspace(name: string): Promise<void> {
  await invoke('delete_chat', { workspace: name }).catch(() => {});
  try {
    await invoke('delete_workspace', { name });
    const list = await invoke('list_workspaces');
    const store = useWorkspaceStore.getState();
    store.setWorkspaces(list);
    if (store.activeWorkspace?.name === name) store.setActiveWorkspace(list[0] ?? null);
  } catch (err) {
    console.error('Workspace konnte nicht geloescht werden:', err);
  }
}

export function WorkspaceSidebar() {
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  const damagedWorkspaces = useWorkspaceStore((s) => s.damagedWorkspaces);
  const active = useWorkspaceStore((s) => s.activeWorkspace);
  const setActive = useWorkspaceStore((s) => s.setActiveWorkspace);
  const setGroup = useWorkspaceStore((s) => s.setWorkspaceGroup);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const open = () => setDialogOpen(true);
    document.addEventListener('morvik:create-workspace', open);
    return () => document.removeEventListener('morvik:create-workspace', open);
  }, []);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: globalThis.MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menu]);

  const openMenu = (e: MouseEvent, w: WorkspaceConfig) => {
    e.preventDefault();
    if (w.name.toLowerCase() === 'allgemein') return;
    setMenu({ x: e.clientX, y: e.clientY, workspace: w, face: 'menu', groupText: w.group ?? '' });
  };

  const applyGroup = (name: string, text: string) => {
    const group = text.trim();
    setGroup(name, group === '' ? null : group);
    setMenu(null);
  };

  const toggleGroup = (name: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });

  const item = (w: WorkspaceConfig) => {
    const option = typeOption(w.type);
    const Icon = option?.icon ?? FolderOpen;
    const projects = w.projects?.length ?? 0;
    const isActive = active?.name === w.name;
    const select = () => setActive(w);
    return (
      <div
        key={w.name}
        role="option"
        tabIndex={0}
        aria-selected={isActive}
        data-workspace={w.name}
        className={`workspace-item${isActive ? ' active' : ''}`}
        onClick={select}
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            select();
          }
        }}
        onContextMenu={(e) => openMenu(e, w)}
      >
        <Icon size={14} />
        <div className="workspace-info">
          <span className="workspace-name" title={w.name}>
            {w.name}
          </span>
          <span className="workspace-type">
            {option?.label ?? w.type}
            {projects > 0 && ` · ${countOf(projects, 'Projekt', 'Projekte')}`}
          </span>
        </div>
      </div>
    );
  };

  const { groups, ungrouped } = groupWorkspaces(workspaces);
  const existingGroups = groupNames(workspaces);
  const damaged = damagedWorkspaces.filter((d) => !workspaces.some((w) => w.name === d.name));

  return (
    <div className="workspace-list" data-testid="workspace-list">
      <div className="workspace-list-header">
        <span>Workspaces</span>
        <button type="button" className="icon-btn-sm" title="Neuer Workspace" onClick={() => setDialogOpen(true)}>
          <Plus size={14} />
        </button>
      </div>

      <div role="listbox" aria-label="Workspaces">
        {workspaces.length === 0 && damaged.length === 0 && (
          <div className="workspace-empty">
            <p>Keine Workspaces vorhanden.</p>
            <p>Erstelle einen neuen Workspace um zu starten.</p>
          </div>
        )}
        {groups.map((g) => {
          const open = !collapsed.has(g.name);
          return (
            <div key={`group:${g.name}`} className="workspace-group" data-group={g.name}>
              <div className={`workspace-group-header${open ? ' open' : ''}`} onClick={() => toggleGroup(g.name)}>
                <ChevronRight size={12} className={`workspace-group-chevron${open ? ' open' : ''}`} />
                <Folder size={12} />
                <span className="workspace-group-name" title={g.name}>
                  {g.name}
                </span>
                <span className="workspace-group-count">{g.workspaces.length}</span>
              </div>
              {open && <div className="workspace-group-items">{g.workspaces.map(item)}</div>}
            </div>
          );
        })}
        {ungrouped.map(item)}
        {damaged.map((d) => (
          <div
            key={`damaged:${d.name}`}
            role="option"
            aria-selected={false}
            aria-disabled
            data-workspace={d.name}
            data-damaged=""
            className="workspace-item damaged"
            title={`${d.file}: ${d.error}`}
          >
            <AlertTriangle size={14} />
            <div className="workspace-info">
              <span className="workspace-name" title={d.name}>
                {d.name}
              </span>
              <span className="workspace-type">beschaedigt - workspace.json nicht lesbar</span>
            </div>
          </div>
        ))}
      </div>

      {menu && (
        <div ref={menuRef} className="workspace-context-menu" style={{ left: menu.x, top: menu.y }} data-testid="workspace-menu">
          {menu.face === 'menu' && (
            <>
              <button type="button" className="workspace-context-item" onClick={() => setMenu({ ...menu, face: 'group' })}>
                <FolderPlus size={14} />
                <span>Zur Gruppe hinzufuegen</span>
              </button>
              {menu.workspace.group && (
                <button type="button" className="workspace-context-item" onClick={() => applyGroup(menu.workspace.name, '')}>
                  <FolderMinus size={14} />
                  <span>Aus Gruppe entfernen</span>
                </button>
              )}
              <button type="button" className="workspace-context-item danger" onClick={() => setMenu({ ...menu, face: 'confirm' })}>
                <Trash2 size={14} />
                <span>Workspace loeschen</span>
              </button>
            </>
          )}
          {menu.face === 'group' && (
            <>
              <input
                className="workspace-context-group-input"
                autoFocus
                placeholder="Gruppenname..."
                value={menu.groupText}
                onChange={(e) => setMenu({ ...menu, groupText: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') applyGroup(menu.workspace.name, menu.groupText);
                  else if (e.key === 'Escape') setMenu(null);
                }}
              />
              {existingGroups.length > 0 && (
                <div className="workspace-group-suggestions">
                  {existingGroups.map((name) => (
                    <button key={name} type="button" className="workspace-context-item" onClick={() => applyGroup(menu.workspace.name, name)}>
                      <Folder size={12} />
                      <span>{name}</span>
                    </button>
                  ))}
                </div>
              )}
            </>
          )}
          {menu.face === 'confirm' && (
            <div className="workspace-context-confirm">
              <span>Wirklich loeschen?</span>
              <div className="workspace-context-confirm-btns">
                <button
                  type="button"
                  className="confirm-yes"
                  onClick={() => {
                    const name = menu.workspace.name;
                    setMenu(null);
                    void deleteWorkspace(name);
                  }}
                >
                  Ja
                </button>
                <button type="button" className="confirm-no" onClick={() => setMenu(null)}>
                  Nein
                </button>
              </div>
            </div>
          )}
        </div>
      )}

      {dialogOpen && <CreateWorkspaceDialog onClose={() => setDialogOpen(false)} onCreated={(name) => void reloadAfterCreate(name)} />}
    </div>
  );
}
