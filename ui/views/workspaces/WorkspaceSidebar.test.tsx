// The sidebar's grouping, switching, context menu and deleting, and the
// creation dialog's name rules, record and errors, against the memory shell.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import type { ProviderConnection } from '../../ai/providers';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { buildWorkspaceRecord, defaultModelFor, EMPTY_FORM, groupWorkspaces } from './workspaceForm';
import { WorkspaceSidebar } from './WorkspaceSidebar';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';

let shell: MemoryShell;

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  resetWorkspaceStore();
  resetProviderStore();
});

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
  ...extra,
});

/** Stores the workspaces in the shell and the store, the first one active. */
function seed(list: WorkspaceConfig[], active = list[0]) {
  for (const w of list) shell.putWorkspace(w);
  useWorkspaceStore.setState({ workspaces: list, activeWorkspace: active ?? null });
}

const names = () => [...document.querySelectorAll('.workspace-item .workspace-name')].map((e) => e.textContent);
const item = (name: string) => document.querySelector(`[data-workspace="${name}"]`) as HTMLElement;
const activeName = () => useWorkspaceStore.getState().activeWorkspace?.name;

describe('groupWorkspaces and defaultModelFor', () => {
  it('keeps groups in first-met order and the ungrouped after them', () => {
    const list = [ws('a'), ws('b', { group: 'Zeta' }), ws('c', { group: 'Alpha' }), ws('d', { group: 'Zeta' }), ws('e', { group: '' })];
    const { groups, ungrouped } = groupWorkspaces(list);
    expect(groups.map((g) => [g.name, g.workspaces.map((w) => w.name)])).toEqual([
      ['Zeta', ['b', 'd']],
      ['Alpha', ['c']],
    ]);
    expect(ungrouped.map((w) => w.name)).toEqual(['a', 'e']);
  });

  it.each([
    ['claude', 'claude-sonnet-4-6'],
    ['openai', 'gpt-4o'],
    ['gemini', 'gemini-2.5-flash'],
    ['deepseek', 'deepseek-chat'],
    ['mistral', 'mistral-large-latest'],
    ['grok', 'grok-2'],
    ['ollama', 'llama3.3'],
    ['perplexity', 'default'],
    ['toString', 'default'],
  ])('%s -> %s', (provider, model) => expect(defaultModelFor(provider)).toBe(model));
});

describe('buildWorkspaceRecord', () => {
  const now = () => 1_700_000_000_000;
  const t36 = (1_700_000_000_000).toString(36);

  it('hybrid: one server and a local and a remote project', () => {
    const record = buildWorkspaceRecord(
      { ...EMPTY_FORM, name: ' shop ', type: 'hybrid', projectPath: 'C:\\work\\shop', serverHost: 'srv1', remotePath: '/var/www/shop' },
      now,
    );
    expect(record).toEqual({
      name: 'shop',
      type: 'hybrid',
      local_paths: ['C:\\work\\shop'],
      servers: [{ id: `srv-${t36}`, name: 'srv1', host: 'srv1', user: 'root', port: 22, paths: ['/var/www/shop'] }],
      projects: [
        { id: `proj-${t36}-0`, name: 'shop', location: { type: 'local', path: 'C:\\work\\shop' }, knowledge_generated: false },
        {
          id: `proj-${t36}-1`,
          name: 'shop (srv1)',
          location: { type: 'remote', server_id: `srv-${t36}`, path: '/var/www/shop' },
          knowledge_generated: false,
        },
      ],
      ki: { primary: 'claude', provider_config: { claude: { model: 'claude-sonnet-4-6', mode: 'api' } } },
      telegram: { enabled: false, notifications: [] },
    });
  });

  it('server with an empty host: no server and no projects key', () => {
    const record = buildWorkspaceRecord({ ...EMPTY_FORM, name: 'x', type: 'server', remotePath: '/srv' }, now);
    expect(record.servers).toEqual([]);
    expect('projects' in record).toBe(false);
  });

  it('server type ignores a project path typed before; key and user are taken trimmed', () => {
    const record = buildWorkspaceRecord(
      { ...EMPTY_FORM, name: 'x', type: 'server', projectPath: '/home/me/p', serverHost: 'h', serverUser: ' deploy ', sshKeyPath: ' ~/.ssh/k ' },
      now,
    );
    expect(record.local_paths).toEqual([]);
    expect(record.servers[0]).toMatchObject({ user: 'deploy', key: '~/.ssh/k', paths: [] });
    expect('projects' in record).toBe(false);
  });

  it('a path ending in a slash names the project after the whole path', () => {
    const record = buildWorkspaceRecord({ ...EMPTY_FORM, name: 'x', projectPath: '/home/me/p/', provider: 'mistral' }, now);
    expect(record.projects![0].name).toBe('/home/me/p/');
    expect(record.ki).toEqual({ primary: 'mistral', provider_config: { mistral: { model: 'mistral-large-latest', mode: 'api' } } });
  });
});

describe('WorkspaceSidebar', () => {
  it('shows the empty hint without workspaces', () => {
    render(<WorkspaceSidebar />);
    expect(screen.getByText('Keine Workspaces vorhanden.')).toBeTruthy();
    expect(screen.getByText('Erstelle einen neuen Workspace um zu starten.')).toBeTruthy();
  });

  it('shows groups first, with counts, then the ungrouped; the type label and project count', () => {
    seed([
      ws('Allgemein'),
      ws('web', { group: 'Kunden', type: 'server' }),
      ws('app', { group: 'Kunden', type: 'hybrid', projects: [{ id: 'p', name: 'p', location: { type: 'local', path: '/p' }, knowledge_generated: false }] }),
      ws('odd', { type: 'ftp' }),
    ]);
    render(<WorkspaceSidebar />);
    expect(names()).toEqual(['web', 'app', 'Allgemein', 'odd']);
    const group = document.querySelector('[data-group="Kunden"]')!;
    expect(group.querySelector('.workspace-group-count')!.textContent).toBe('2');
    expect(item('app').querySelector('.workspace-type')!.textContent).toBe('Hybrid · 1 Projekt');
    expect(item('web').querySelector('.workspace-type')!.textContent).toBe('Server');
    expect(item('odd').querySelector('.workspace-type')!.textContent).toBe('ftp');
    fireEvent.click(group.querySelector('.workspace-group-header')!);
    expect(names()).toEqual(['Allgemein', 'odd']);
    fireEvent.click(group.querySelector('.workspace-group-header')!);
    expect(names()).toEqual(['web', 'app', 'Allgemein', 'odd']);
  });

  it('switches by click, Enter and space, and marks the active item as selected', () => {
    seed([ws('Allgemein'), ws('a'), ws('b')]);
    render(<WorkspaceSidebar />);
    fireEvent.click(item('a'));
    expect(activeName()).toBe('a');
    expect(item('a').getAttribute('aria-selected')).toBe('true');
    expect(item('a').classList.contains('active')).toBe(true);
    fireEvent.keyDown(item('b'), { key: 'Enter' });
    expect(activeName()).toBe('b');
    fireEvent.keyDown(item('Allgemein'), { key: ' ' });
    expect(activeName()).toBe('Allgemein');
    expect(item('a').tabIndex).toBe(0);
  });

  it.each(['Allgemein', 'ALLGEMEIN'])('opens no context menu on %s', (name) => {
    seed([ws(name), ws('a')]);
    render(<WorkspaceSidebar />);
    fireEvent.contextMenu(item(name));
    expect(screen.queryByTestId('workspace-menu')).toBeNull();
    fireEvent.contextMenu(item('a'));
    expect(screen.getByTestId('workspace-menu')).toBeTruthy();
  });

  it('deleting the active workspace removes chat and folder and activates the first remaining one', async () => {
    seed([ws('Allgemein'), ws('a'), ws('b')], ws('b'));
    shell.writeFile(`${shell.workspacesDir}/b/chats/current.json`, '[]');
    render(<WorkspaceSidebar />);
    fireEvent.contextMenu(item('b'), { clientX: 40, clientY: 50 });
    fireEvent.click(screen.getByText('Workspace loeschen'));
    expect(screen.getByText('Wirklich loeschen?')).toBeTruthy();
    fireEvent.click(screen.getByText('Ja'));
    await waitFor(() => expect(names()).toEqual(['Allgemein', 'a']));
    expect(shell.callsOf('delete_chat')[0].args).toEqual({ workspace: 'b' });
    expect(shell.workspace('b')).toBeUndefined();
    expect(shell.hasDir(`${shell.workspacesDir}/b`)).toBe(false);
    expect(activeName()).toBe('Allgemein');
    expect(screen.queryByTestId('workspace-menu')).toBeNull();
  });

  it('deleting another workspace keeps the active one; "Nein" deletes nothing', async () => {
    seed([ws('Allgemein'), ws('a'), ws('b')]);
    render(<WorkspaceSidebar />);
    fireEvent.contextMenu(item('a'));
    fireEvent.click(screen.getByText('Workspace loeschen'));
    fireEvent.click(screen.getByText('Nein'));
    expect(shell.callsOf('delete_workspace')).toHaveLength(0);
    fireEvent.contextMenu(item('b'));
    fireEvent.click(screen.getByText('Workspace loeschen'));
    fireEvent.click(screen.getByText('Ja'));
    await waitFor(() => expect(names()).toEqual(['Allgemein', 'a']));
    expect(activeName()).toBe('Allgemein');
  });

  it('a failed delete is written to the console and leaves the list', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('delete_workspace', 'Permission denied (os error 13)');
    shell.fail('delete_chat', 'egal');
    seed([ws('Allgemein'), ws('a')]);
    render(<WorkspaceSidebar />);
    fireEvent.contextMenu(item('a'));
    fireEvent.click(screen.getByText('Workspace loeschen'));
    fireEvent.click(screen.getByText('Ja'));
    await waitFor(() => expect(err).toHaveBeenCalledWith('Workspace konnte nicht geloescht werden:', 'Permission denied (os error 13)'));
    expect(names()).toEqual(['Allgemein', 'a']);
  });

  it('groups through the menu: typed name, blanks only, existing group, removal, Escape', () => {
    seed([ws('Allgemein'), ws('a'), ws('b', { group: 'Kunden' })]);
    render(<WorkspaceSidebar />);
    const groupOf = (n: string) => useWorkspaceStore.getState().workspaces.find((w) => w.name === n)!.group;

    fireEvent.contextMenu(item('a'));
    expect(screen.queryByText('Aus Gruppe entfernen')).toBeNull();
    fireEvent.click(screen.getByText('Zur Gruppe hinzufuegen'));
    const input = screen.getByPlaceholderText('Gruppenname...') as HTMLInputElement;
    expect(input.value).toBe('');
    fireEvent.change(input, { target: { value: '  Intern  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(groupOf('a')).toBe('Intern');
    expect((shell.workspace('a') as WorkspaceConfig).group).toBe('Intern');

    fireEvent.contextMenu(item('a'));
    fireEvent.click(screen.getByText('Zur Gruppe hinzufuegen'));
    expect((screen.getByPlaceholderText('Gruppenname...') as HTMLInputElement).value).toBe('Intern');
    const suggestions = document.querySelector('.workspace-group-suggestions') as HTMLElement;
    expect([...suggestions.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Intern', 'Kunden']);
    fireEvent.click(within(suggestions).getByText('Kunden'));
    expect(groupOf('a')).toBe('Kunden');

    fireEvent.contextMenu(item('b'));
    fireEvent.click(screen.getByText('Zur Gruppe hinzufuegen'));
    const again = screen.getByPlaceholderText('Gruppenname...');
    fireEvent.change(again, { target: { value: '   ' } });
    fireEvent.keyDown(again, { key: 'Enter' });
    expect(groupOf('b')).toBeUndefined();

    fireEvent.contextMenu(item('a'));
    fireEvent.click(screen.getByText('Aus Gruppe entfernen'));
    expect(groupOf('a')).toBeUndefined();
    expect('group' in (shell.workspace('a') as object)).toBe(false);

    fireEvent.contextMenu(item('a'));
    fireEvent.click(screen.getByText('Zur Gruppe hinzufuegen'));
    fireEvent.change(screen.getByPlaceholderText('Gruppenname...'), { target: { value: 'X' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Gruppenname...'), { key: 'Escape' });
    expect(screen.queryByTestId('workspace-menu')).toBeNull();
    expect(groupOf('a')).toBeUndefined();
  });

  it('a mouse press outside closes the menu', () => {
    seed([ws('Allgemein'), ws('a')]);
    render(<WorkspaceSidebar />);
    fireEvent.contextMenu(item('a'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('workspace-menu')).toBeNull();
  });
});

describe('CreateWorkspaceDialog in the sidebar', () => {
  function openDialog() {
    fireEvent.click(screen.getByTitle('Neuer Workspace'));
    return screen.getByTestId('create-workspace-dialog');
  }
  const typeName = (value: string) => fireEvent.change(screen.getByPlaceholderText('MeinProjekt'), { target: { value } });
  const submit = () => fireEvent.click(screen.getByText('Erstellen'));
  const errorBox = () => screen.queryByRole('alert')?.textContent ?? null;

  it('opens on the document event and focuses the name', () => {
    render(<WorkspaceSidebar />);
    act(() => void document.dispatchEvent(new Event('morvik:create-workspace')));
    expect(screen.getByTestId('create-workspace-dialog')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('MeinProjekt'));
  });

  it('disables "Erstellen" for an empty or blank name and refuses a name with a blank', async () => {
    render(<WorkspaceSidebar />);
    openDialog();
    const button = screen.getByText('Erstellen') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    typeName('   ');
    expect(button.disabled).toBe(true);
    typeName('Mein Projekt');
    submit();
    await waitFor(() => expect(errorBox()).toBe('Name darf nur Buchstaben, Zahlen, - und _ enthalten'));
    typeName('Müll');
    submit();
    await waitFor(() => expect(errorBox()).toBe('Name darf nur Buchstaben, Zahlen, - und _ enthalten'));
    expect(shell.callsOf('save_workspace')).toHaveLength(0);
  });

  it('saves a trimmed name, reloads the list and activates the new workspace even when it sorts first', async () => {
    seed([ws('Allgemein'), ws('zeta')]);
    render(<WorkspaceSidebar />);
    openDialog();
    typeName('  Aaa_web-2  ');
    fireEvent.change(screen.getByPlaceholderText('C:/Users/.../MeinProjekt'), { target: { value: '/home/me/web' } });
    submit();
    await waitFor(() => expect(activeName()).toBe('Aaa_web-2'));
    expect(screen.queryByTestId('create-workspace-dialog')).toBeNull();
    expect(names()).toEqual(['Aaa_web-2', 'Allgemein', 'zeta']);
    const stored = shell.workspace('Aaa_web-2') as WorkspaceConfig;
    expect(stored.local_paths).toEqual(['/home/me/web']);
    expect(stored.projects![0]).toMatchObject({ name: 'web', location: { type: 'local', path: '/home/me/web' } });
    expect(shell.hasDir(`${shell.workspacesDir}/Aaa_web-2/knowledge`)).toBe(true);
  });

  it.each([
    ['held in the list', true],
    ['stored but not yet listed', false],
  ])('refuses a name that already exists (%s) and keeps its file', async (_case, listed) => {
    const original = ws('web', { group: 'Kunden', local_paths: ['/alt'] });
    shell.putWorkspace(original);
    useWorkspaceStore.setState({ workspaces: listed ? [ws('Allgemein'), original] : [ws('Allgemein')], activeWorkspace: ws('Allgemein') });
    render(<WorkspaceSidebar />);
    openDialog();
    typeName('web');
    submit();
    await waitFor(() => expect(errorBox()).toBe('Ein Workspace mit dem Namen "web" existiert bereits'));
    expect(shell.callsOf('save_workspace')).toHaveLength(0);
    expect(shell.workspace('web')).toEqual(original);
    expect(screen.getByTestId('create-workspace-dialog')).toBeTruthy();
  });

  it('shows a rejected save in the error box and keeps the form', async () => {
    shell.fail('save_workspace', 'No space left on device (os error 28)');
    render(<WorkspaceSidebar />);
    openDialog();
    typeName('neu');
    submit();
    await waitFor(() => expect(errorBox()).toBe('No space left on device (os error 28)'));
    expect((screen.getByPlaceholderText('MeinProjekt') as HTMLInputElement).value).toBe('neu');
    expect((screen.getByText('Erstellen') as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads "Speichern..." and is disabled while saving', async () => {
    const pause = shell.pause('save_workspace');
    render(<WorkspaceSidebar />);
    openDialog();
    typeName('neu');
    submit();
    const busy = (await screen.findByText('Speichern...')) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    pause.releaseAll();
    await waitFor(() => expect(screen.queryByTestId('create-workspace-dialog')).toBeNull());
  });

  it('shows server fields for server and hybrid, and the project path for local and hybrid', () => {
    render(<WorkspaceSidebar />);
    openDialog();
    const has = (placeholder: string) => screen.queryByPlaceholderText(placeholder) !== null;
    expect([has('C:/Users/.../MeinProjekt'), has('/var/www/mein-projekt')]).toEqual([true, false]);
    fireEvent.click(screen.getByText('Server'));
    expect([has('C:/Users/.../MeinProjekt'), has('/var/www/mein-projekt'), has('root'), has('~/.ssh/id_ed25519')]).toEqual([false, true, true, true]);
    fireEvent.click(screen.getByText('Hybrid'));
    expect([has('C:/Users/.../MeinProjekt'), has('/var/www/mein-projekt')]).toEqual([true, true]);
  });

  it('offers the configured providers in order, or only claude', () => {
    render(<WorkspaceSidebar />);
    openDialog();
    const options = () => [...document.querySelectorAll('#ws-provider option')].map((o) => o.textContent);
    expect(options()).toEqual(['claude']);
    fireEvent.click(screen.getByText('Abbrechen'));
    act(() =>
      useProviderStore.setState({
        connections: [{ providerId: 'openai', authMethod: 'api_key' } as ProviderConnection, { providerId: 'ollama', authMethod: 'local' } as ProviderConnection],
      }),
    );
    openDialog();
    expect(options()).toEqual(['openai', 'ollama']);
  });

  it('closes on "Abbrechen", the close button and a click on the dimmed area, discarding the form', () => {
    render(<WorkspaceSidebar />);
    const overlay = openDialog();
    typeName('weg');
    fireEvent.mouseDown(overlay);
    expect(screen.queryByTestId('create-workspace-dialog')).toBeNull();
    openDialog();
    expect((screen.getByPlaceholderText('MeinProjekt') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByTitle('Schliessen'));
    expect(screen.queryByTestId('create-workspace-dialog')).toBeNull();
  });
});
