// The git panel under the tab "Git": the project folder's repository with its
// changes, branches, log and stashes. Loads when the folder changes, on the
// window event `morvik:refresh-git` and by the refresh button. Each part reads
// only the store fields it shows, and the file lists draw the rows in view.
import {
  ArrowDown,
  ArrowRightLeft,
  ArrowUp,
  Check,
  ChevronDown,
  ChevronRight,
  FileMinus,
  FilePen,
  FilePlus,
  FileQuestionMark,
  FileWarning,
  GitBranch,
  RefreshCw,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { getClock } from '../../base/clock';
import { gitActions, loadGit } from './gitCommands';
import { relativeDate, type StashEntry } from './gitParse';
import { initialGitState, useGitStore, type GitFileChange, type GitFileStatus } from './gitStore';
import { currentProjectFolder, useProjectFolder } from './projectFolder';
import { RowWindow } from './rowWindow';

export const REFRESH_GIT_EVENT = 'morvik:refresh-git';

const STATUS_LOOK: Record<GitFileStatus, { icon: LucideIcon; color: string }> = {
  modified: { icon: FilePen, color: 'var(--yellow)' },
  added: { icon: FilePlus, color: 'var(--green)' },
  deleted: { icon: FileMinus, color: 'var(--red)' },
  conflicted: { icon: FileWarning, color: 'var(--red)' },
  untracked: { icon: FileQuestionMark, color: 'var(--text-secondary)' },
  renamed: { icon: ArrowRightLeft, color: 'var(--cyan)' },
};

type GitTab = 'changes' | 'branches' | 'log';

/** The height of one changed file's row (the stylesheet gives the rows this height). */
export const GIT_ROW_PX = 34;

function FileRow({ file, action, onAction }: { file: GitFileChange; action: string; onAction: () => void }) {
  const look = STATUS_LOOK[file.status];
  const Icon = look.icon;
  const shown = file.oldPath !== undefined ? `${file.oldPath} -> ${file.path}` : file.path;
  return (
    <div className={`git-file-item ${file.status}`} data-path={file.path}>
      <Icon size={14} color={look.color} aria-label={file.status} />
      <span className="git-file-path" title={shown}>
        {shown}
      </span>
      <button type="button" className="btn-small secondary" onClick={onAction}>
        {action}
      </button>
    </div>
  );
}

function Section(props: { title: string; open: boolean; onToggle: () => void; extra?: ReactNode; children: ReactNode; name: string }) {
  const Chevron = props.open ? ChevronDown : ChevronRight;
  return (
    <div className={`git-section${props.open ? ' open' : ''}`} data-section={props.name}>
      <div className="git-section-header" onClick={props.onToggle}>
        <Chevron size={12} />
        <span>{props.title}</span>
        {props.extra}
      </div>
      {props.open && props.children}
    </div>
  );
}

/** Runs an action, then loads again; a rejected call leaves its error standing instead. */
type ThenLoad = (action: Promise<boolean>) => Promise<void>;

function Header({ folder, thenLoad, load }: { folder: string; thenLoad: ThenLoad; load: () => Promise<void> }) {
  const currentBranch = useGitStore((s) => s.currentBranch);
  const loading = useGitStore((s) => s.loading);
  return (
    <div className="git-panel-header">
      <div className="git-branch-info">
        <GitBranch size={14} />
        <span className="git-branch-name">{currentBranch || 'HEAD'}</span>
      </div>
      <div className="git-actions">
        <button type="button" className="icon-btn" title="Pull" onClick={() => thenLoad(gitActions.pull(folder))}>
          <ArrowDown size={14} />
        </button>
        <button type="button" className="icon-btn" title="Push" onClick={() => thenLoad(gitActions.push(folder))}>
          <ArrowUp size={14} />
        </button>
        <button type="button" className="icon-btn" title="Aktualisieren" onClick={() => void load()}>
          <RefreshCw size={14} className={loading ? 'spinning' : undefined} />
        </button>
      </div>
    </div>
  );
}

function Tabs({ tab, onTab }: { tab: GitTab; onTab: (tab: GitTab) => void }) {
  const changed = useGitStore((s) => s.files.length);
  return (
    <div className="git-tabs" role="tablist">
      {(
        [
          ['changes', 'Aenderungen'],
          ['branches', 'Branches'],
          ['log', 'Log'],
        ] as const
      ).map(([id, label]) => (
        <button key={id} type="button" role="tab" data-tab={id} className={`git-tab${tab === id ? ' active' : ''}`} onClick={() => onTab(id)}>
          {label}
          {id === 'changes' && changed > 0 && <span className="git-badge">{changed}</span>}
        </button>
      ))}
    </div>
  );
}

function ErrorLine() {
  const error = useGitStore((s) => s.error);
  return error ? <div className="git-error">{error}</div> : null;
}

function FileRows({
  files,
  action,
  onAction,
  scrollElement,
  keyPrefix,
}: {
  files: GitFileChange[];
  action: string;
  onAction: (file: GitFileChange) => void;
  scrollElement: RefObject<HTMLElement | null>;
  keyPrefix: string;
}) {
  return (
    <RowWindow
      className="git-file-rows"
      count={files.length}
      rowPx={GIT_ROW_PX}
      scrollElement={scrollElement}
      rowKey={(i) => `${keyPrefix}:${files[i].path}`}
      row={(i) => <FileRow file={files[i]} action={action} onAction={() => onAction(files[i])} />}
    />
  );
}

/** What the changes tab keeps while the panel is shown, also while another tab is. */
interface ChangesView {
  stagedOpen: boolean;
  unstagedOpen: boolean;
  message: string;
}

function ChangesTab({
  folder,
  thenLoad,
  stashes,
  view,
  onView,
}: {
  folder: string;
  thenLoad: ThenLoad;
  stashes: StashEntry[];
  view: ChangesView;
  onView: (change: Partial<ChangesView>) => void;
}) {
  const files = useGitStore((s) => s.files);
  const { stagedOpen, unstagedOpen, message } = view;
  const setStagedOpen = (stagedOpen: boolean) => onView({ stagedOpen });
  const setUnstagedOpen = (unstagedOpen: boolean) => onView({ unstagedOpen });
  const setMessage = (message: string) => onView({ message });
  const scroller = useRef<HTMLDivElement>(null);
  const [staged, unstaged] = useMemo(() => {
    const on: GitFileChange[] = [];
    const off: GitFileChange[] = [];
    for (const f of files) (f.staged ? on : off).push(f);
    return [on, off];
  }, [files]);
  const canCommit = message.trim().length > 0;
  const commit = () => {
    if (!canCommit) return;
    const text = message;
    setMessage('');
    void thenLoad(gitActions.commit(folder, text));
  };
  const onCommitKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.ctrlKey && e.key === 'Enter') {
      e.preventDefault();
      commit();
    }
  };
  return (
    <div className="git-changes" ref={scroller}>
      <Section name="staged" title={`Staged (${staged.length})`} open={stagedOpen} onToggle={() => setStagedOpen(!stagedOpen)}>
        <FileRows files={staged} keyPrefix="s" action="Unstage" scrollElement={scroller} onAction={(f) => void gitActions.unstage(folder, f.path)} />
      </Section>
      <Section
        name="unstaged"
        title={`Unstaged (${unstaged.length})`}
        open={unstagedOpen}
        onToggle={() => setUnstagedOpen(!unstagedOpen)}
        extra={
          unstaged.length > 0 && (
            <button
              type="button"
              className="btn-small"
              onClick={(e) => {
                e.stopPropagation();
                void gitActions.stageAll(folder);
              }}
            >
              Alle stagen
            </button>
          )
        }
      >
        <FileRows files={unstaged} keyPrefix="u" action="Stage" scrollElement={scroller} onAction={(f) => void gitActions.stage(folder, f.path)} />
      </Section>

      {staged.length > 0 && (
        <div className="git-commit-box">
          <textarea
            className="git-commit-input"
            rows={3}
            placeholder="Commit-Nachricht..."
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={onCommitKey}
          />
          <button type="button" className="git-commit-btn" disabled={!canCommit} onClick={commit}>
            Commit
          </button>
        </div>
      )}

      <div className="git-section stash" data-section="stash">
        <div className="git-section-header">
          <span>{`Stash (${stashes.length})`}</span>
          {files.length > 0 && (
            <button type="button" className="btn-small secondary" onClick={() => thenLoad(gitActions.stash(folder))}>
              Aenderungen stashen
            </button>
          )}
        </div>
        {stashes.map((s) => (
          <div key={s.index} className="git-file-item stash-entry">
            <span className="git-file-path" title={s.message}>
              {s.message}
            </span>
            <button type="button" className="btn-small secondary" onClick={() => thenLoad(gitActions.stashPop(folder, s.index))}>
              Stash anwenden (pop)
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

function BranchesTab({ folder, thenLoad }: { folder: string; thenLoad: ThenLoad }) {
  const branches = useGitStore((s) => s.branches);
  return (
    <div className="git-branches">
      {branches.map((b) => (
        <div
          key={`${b.isRemote ? 'r' : 'l'}:${b.name}`}
          className={`git-branch-item${b.isCurrent ? ' current' : ''}`}
          data-branch={b.name}
          onClick={() => {
            if (!b.isCurrent) void thenLoad(gitActions.checkout(folder, b.name));
          }}
        >
          {b.isCurrent ? <Check size={12} className="git-current-marker" /> : <span className="git-current-marker" />}
          <span>{b.name}</span>
          {b.isRemote && <span className="git-remote-tag">remote</span>}
        </div>
      ))}
    </div>
  );
}

function LogTab() {
  const commits = useGitStore((s) => s.commits);
  const now = getClock().now();
  return (
    <div className="git-log">
      {commits.map((c) => (
        <div key={c.hash} className="git-commit-item">
          <span className="git-commit-hash">{c.shortHash}</span>
          <div className="git-commit-info">
            <span className="git-commit-msg" title={c.message}>
              {c.message}
            </span>
            <span className="git-commit-meta">{`${c.author} · ${relativeDate(c.date, now)}`}</span>
          </div>
        </div>
      ))}
    </div>
  );
}

export default function GitPanel() {
  const folder = useProjectFolder();
  const isGitRepo = useGitStore((s) => s.isGitRepo);
  const [tab, setTab] = useState<GitTab>('changes');
  const [changesView, setChangesView] = useState<ChangesView>({ stagedOpen: true, unstagedOpen: true, message: '' });
  const onChangesView = useCallback((change: Partial<ChangesView>) => setChangesView((v) => ({ ...v, ...change })), []);
  const [stashes, setStashes] = useState<StashEntry[]>([]);
  /** The folder whose repository check has answered; until then "git init" is not offered. */
  const [checked, setChecked] = useState<string | null>(null);

  const load = useCallback(async () => {
    const target = currentProjectFolder();
    if (!target) return;
    const list = await loadGit(target);
    if (currentProjectFolder() !== target) return;
    setStashes(list);
    setChecked(target);
  }, []);

  useEffect(() => {
    const store = useGitStore.getState();
    store.setProjectPath(folder);
    if (!folder) {
      const { isGitRepo, currentBranch, files, branches, commits, error } = initialGitState;
      useGitStore.setState({ isGitRepo, currentBranch, files, branches, commits, error });
      setStashes([]);
      return;
    }
    void load();
  }, [folder, load]);

  useEffect(() => {
    const onRefresh = () => void load();
    window.addEventListener(REFRESH_GIT_EVENT, onRefresh);
    return () => window.removeEventListener(REFRESH_GIT_EVENT, onRefresh);
  }, [load]);

  if (!folder) {
    return (
      <div className="git-panel" data-testid="panel-git">
        <div className="git-panel-empty">Kein Projekt ausgewaehlt</div>
      </div>
    );
  }

  const thenLoad: ThenLoad = (action) => action.then((ok) => (ok ? load() : undefined));

  if (!isGitRepo && checked !== folder) return <div className="git-panel" data-testid="panel-git" />;

  if (!isGitRepo) {
    return (
      <div className="git-panel" data-testid="panel-git">
        <div className="git-panel-empty">
          <GitBranch size={32} />
          <p>Kein Git-Repository</p>
          <button type="button" className="btn-small" onClick={() => thenLoad(gitActions.init(folder))}>
            git init
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="git-panel" data-testid="panel-git">
      <Header folder={folder} thenLoad={thenLoad} load={load} />
      <Tabs tab={tab} onTab={setTab} />
      <ErrorLine />
      {tab === 'changes' && <ChangesTab folder={folder} thenLoad={thenLoad} stashes={stashes} view={changesView} onView={onChangesView} />}
      {tab === 'branches' && <BranchesTab folder={folder} thenLoad={thenLoad} />}
      {tab === 'log' && <LogTab />}
    </div>
  );
}
