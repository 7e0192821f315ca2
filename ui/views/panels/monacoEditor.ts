// The code editor, bundled with the front end and loaded only when the editor
// panel first shows a file: the editor core with its standard features, the
// languages of the file-name table that it offers, the language services of
// TypeScript/JavaScript, JSON, CSS and HTML, and their workers, all served by
// the app itself. A language id it lacks (such as "toml") shows as plain text.
//
// Memory: a tab's model lives as long as its editor; when no TypeScript or
// JavaScript model is left, the language worker is ended, so what it parsed
// goes with it. A large file keeps its language id, so it is coloured as
// usual, but never reaches the language worker: its requests get empty
// answers there, instead of the worker copying and parsing the whole text.
// Large means over 4 MiB, the size above which TypeScript's own language
// server leaves a file's text out of its programs (the worker's parse of a
// file of a few MB already costs the web process gigabytes), or over 300,000
// lines. The editor itself skips
// tokenizing a model over 20 MB or 300,000 lines, and any line over 20,000
// characters.
import * as monaco from 'monaco-editor/editor/editor.api.js';
import 'monaco-editor/features/register.all.js';
import 'monaco-editor/languages/features/register.all.js';
import 'monaco-editor/languages/definitions/typescript/register.js';
import 'monaco-editor/languages/definitions/javascript/register.js';
import 'monaco-editor/languages/definitions/python/register.js';
import 'monaco-editor/languages/definitions/rust/register.js';
import 'monaco-editor/languages/definitions/go/register.js';
import 'monaco-editor/languages/definitions/java/register.js';
import 'monaco-editor/languages/definitions/kotlin/register.js';
import 'monaco-editor/languages/definitions/swift/register.js';
import 'monaco-editor/languages/definitions/cpp/register.js';
import 'monaco-editor/languages/definitions/css/register.js';
import 'monaco-editor/languages/definitions/scss/register.js';
import 'monaco-editor/languages/definitions/less/register.js';
import 'monaco-editor/languages/definitions/html/register.js';
import 'monaco-editor/languages/definitions/yaml/register.js';
import 'monaco-editor/languages/definitions/markdown/register.js';
import 'monaco-editor/languages/definitions/sql/register.js';
import 'monaco-editor/languages/definitions/shell/register.js';
import 'monaco-editor/languages/definitions/dockerfile/register.js';
import 'monaco-editor/languages/definitions/xml/register.js';
import EditorWorker from 'monaco-editor/editor/editor.worker.js?worker';
import TsWorker from 'monaco-editor/language/typescript/ts.worker.js?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker.js?worker';
import CssWorker from 'monaco-editor/language/css/css.worker.js?worker';
import HtmlWorker from 'monaco-editor/language/html/html.worker.js?worker';
import { WorkerManager } from 'monaco-editor/languages/features/typescript/workerManager.js';
import { javascriptDefaults, typescriptDefaults } from 'monaco-editor/languages/features/typescript/register.js';
import { DIFF_OPTIONS, EDITOR_OPTIONS, EDITOR_THEME, EDITOR_THEME_NAME } from './editorTheme';

export type { monaco };
export type CodeEditor = monaco.editor.IStandaloneCodeEditor;
export type DiffEditor = monaco.editor.IStandaloneDiffEditor;

function workerFor(label: string): Worker {
  switch (label) {
    case 'typescript':
    case 'javascript':
      return new TsWorker();
    case 'json':
      return new JsonWorker();
    case 'css':
    case 'scss':
    case 'less':
      return new CssWorker();
    case 'html':
    case 'handlebars':
    case 'razor':
      return new HtmlWorker();
    default:
      return new EditorWorker();
  }
}

(self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = {
  getWorker: (_id, label) => workerFor(label),
};

monaco.editor.defineTheme(EDITOR_THEME_NAME, EDITOR_THEME);

/** A file larger than either bound opens without the language worker's services. */
export const LARGE_FILE_CHARS = 4 * 1024 * 1024;
export const LARGE_FILE_LINES = 300_000;

export function isLargeFile(text: string): boolean {
  if (text.length > LARGE_FILE_CHARS) return true;
  let lines = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) if (++lines > LARGE_FILE_LINES) return true;
  return false;
}

// The models of large files (by URI) that the TypeScript/JavaScript worker never sees.
const withoutServices = new Set<string>();
let largeModels = 0;

// What the language features get for such a model in place of the worker:
// no diagnostics, no hints, no rename, nothing else.
const NO_SERVICES = new Proxy(
  {},
  {
    get: (_target, name) => {
      if (name === 'then') return undefined; // not a promise itself
      const method = String(name);
      if (method.endsWith('Diagnostics') || method === 'provideInlayHints') return async () => [];
      if (method === 'getRenameInfo')
        return async () => ({ canRename: false, localizedErrorMessage: 'Fuer grosse Dateien sind die Sprachdienste aus' });
      return async () => undefined;
    },
  },
);

const serviceWorker = WorkerManager.prototype.getLanguageServiceWorker;
WorkerManager.prototype.getLanguageServiceWorker = function (this: WorkerManager, ...resources: unknown[]) {
  if (resources.some((uri) => withoutServices.has(String(uri)))) return Promise.resolve(NO_SERVICES);
  return serviceWorker.apply(this, resources);
};

const SERVICE_LANGUAGES = new Set(['typescript', 'javascript']);
let workerCheck: ReturnType<typeof setTimeout> | null = null;

/**
 * After a model is gone: when no TypeScript or JavaScript model is left, the
 * language workers end (the same options set again make them start afresh
 * on the next request). Checked once the current work is done, so switching
 * from one such tab to the next keeps the worker.
 */
function endIdleWorkers(): void {
  if (workerCheck !== null) return;
  workerCheck = setTimeout(() => {
    workerCheck = null;
    if (monaco.editor.getModels().some((m) => !m.isDisposed() && SERVICE_LANGUAGES.has(m.getLanguageId()))) return;
    typescriptDefaults.setCompilerOptions(typescriptDefaults.getCompilerOptions());
    javascriptDefaults.setCompilerOptions(javascriptDefaults.getCompilerOptions());
  }, 0);
}

/** A model for a tab's text; a large text's model never reaches the language worker. */
function createTabModel(value: string, language: string): monaco.editor.ITextModel {
  let uri: monaco.Uri | undefined;
  if (SERVICE_LANGUAGES.has(language) && isLargeFile(value)) {
    uri = monaco.Uri.from({ scheme: 'inmemory', path: `/large/${++largeModels}` });
    withoutServices.add(uri.toString());
  }
  const model = monaco.editor.createModel(value, language, uri);
  model.onWillDispose(() => {
    withoutServices.delete(model.uri.toString());
    if (SERVICE_LANGUAGES.has(model.getLanguageId())) endIdleWorkers();
  });
  return model;
}

/** The open models (tests): their language and whether the language worker sees them. */
export function openModels(): Array<{ language: string; languageServices: boolean }> {
  return monaco.editor
    .getModels()
    .map((m) => ({ language: m.getLanguageId(), languageServices: !withoutServices.has(m.uri.toString()) }));
}

/** The language id the editor uses for a tab: the tab's own when the editor knows it, else plain text. */
export function editorLanguage(id: string): string {
  return monaco.languages.getLanguages().some((l) => l.id === id) ? id : 'plaintext';
}

export interface CodeEditorSetup {
  language: string;
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  /** Called on every selection change with the selected text and where the bar goes (null: hide it). */
  onSelection: (text: string, at: { top: number; left: number } | null) => void;
  quickActionOffset: number;
  wantsQuickActions: (text: string) => boolean;
}

/** An editor in the element with the theme, the settings, the save action and the selection watch. */
export function createCodeEditor(element: HTMLElement, setup: CodeEditorSetup): CodeEditor {
  monaco.editor.setTheme(EDITOR_THEME_NAME);
  const model = createTabModel(setup.value, editorLanguage(setup.language));
  const editor = monaco.editor.create(element, { ...EDITOR_OPTIONS, model, theme: EDITOR_THEME_NAME });
  editor.addAction({
    id: 'save-file',
    label: 'Datei speichern',
    keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS],
    run: () => setup.onSave(),
  });
  editor.onDidChangeModelContent(() => setup.onChange(editor.getValue() ?? ''));
  editor.onDidChangeCursorSelection(() => {
    const selection = editor.getSelection();
    const text = selection && !selection.isEmpty() ? model.getValueInRange(selection) : '';
    if (!selection || !setup.wantsQuickActions(text)) return setup.onSelection('', null);
    const at = editor.getScrolledVisiblePosition(selection.getStartPosition());
    setup.onSelection(text, at ? { top: at.top + setup.quickActionOffset, left: at.left } : null);
  });
  editor.onDidDispose(() => model.dispose());
  return editor;
}

/** A side-by-side diff of `original` against `modified`; edits stay in the diff editor's own models. */
export function createDiffEditor(element: HTMLElement, language: string, original: string, modified: string): DiffEditor {
  monaco.editor.setTheme(EDITOR_THEME_NAME);
  const lang = editorLanguage(language);
  const models = { original: createTabModel(original, lang), modified: createTabModel(modified, lang) };
  const diff = monaco.editor.createDiffEditor(element, { ...DIFF_OPTIONS, theme: EDITOR_THEME_NAME });
  diff.setModel(models);
  // The diff editor announces no end of its own (its onDidDispose never
  // fires): its models go right after it.
  const disposeWidget = diff.dispose.bind(diff);
  diff.dispose = () => {
    disposeWidget();
    models.original.dispose();
    models.modified.dispose();
  };
  return diff;
}
