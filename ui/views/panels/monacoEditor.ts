// The code editor, bundled with the front end and loaded only when the editor
// panel first shows a file: the editor core with its standard features, the
// languages of the file-name table that it offers, the language services of
// TypeScript/JavaScript, JSON, CSS and HTML, and their workers, all served by
// the app itself. A language id it lacks (such as "toml") shows as plain text.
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
  const model = monaco.editor.createModel(setup.value, editorLanguage(setup.language));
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
  const models = { original: monaco.editor.createModel(original, lang), modified: monaco.editor.createModel(modified, lang) };
  const diff = monaco.editor.createDiffEditor(element, { ...DIFF_OPTIONS, theme: EDITOR_THEME_NAME });
  diff.setModel(models);
  diff.onDidDispose(() => {
    models.original.dispose();
    models.modified.dispose();
  });
  return diff;
}
