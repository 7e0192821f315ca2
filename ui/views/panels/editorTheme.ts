// The code editor's look: the theme "morvik-dark" and the settings every
// editor is created with. Plain data, so the first screen never pulls in the
// editor to read it.
import type { editor } from 'monaco-editor/editor/editor.api.js';

export const EDITOR_THEME_NAME = 'morvik-dark';

export const EDITOR_THEME: editor.IStandaloneThemeData = {
  base: 'vs-dark',
  inherit: true,
  rules: [
    { token: 'comment', foreground: '565f89', fontStyle: 'italic' },
    { token: 'keyword', foreground: 'bb9af7' },
    { token: 'string', foreground: '9ece6a' },
    { token: 'number', foreground: 'ff9e64' },
    { token: 'type', foreground: '7dcfff' },
    { token: 'function', foreground: '7aa2f7' },
    { token: 'variable', foreground: 'c0caf5' },
    { token: 'operator', foreground: '89ddff' },
    { token: 'regexp', foreground: 'e0af68' },
  ],
  colors: {
    'editor.background': '#1a1b26',
    'editor.foreground': '#c0caf5',
    'editor.lineHighlightBackground': '#1e1f2b',
    'editor.selectionBackground': '#33467c',
    'editor.inactiveSelectionBackground': '#292e42',
    'editorCursor.foreground': '#c0caf5',
    'editorWhitespace.foreground': '#3b4261',
    'editorLineNumber.foreground': '#3b4261',
    'editorLineNumber.activeForeground': '#737aa2',
    'editor.selectionHighlightBackground': '#292e4280',
    'editorBracketMatch.background': '#292e42',
    'editorBracketMatch.border': '#7aa2f7',
    'editorIndentGuide.background': '#292e42',
    'editorIndentGuide.activeBackground': '#3b4261',
    'editorGutter.background': '#1a1b26',
    'minimap.background': '#16161e',
    'scrollbarSlider.background': '#292e4280',
    'scrollbarSlider.hoverBackground': '#3b426180',
  },
};

export const EDITOR_OPTIONS: editor.IStandaloneEditorConstructionOptions = {
  fontSize: 13,
  fontFamily: "'Cascadia Code', 'Consolas', 'Courier New', monospace",
  fontLigatures: true,
  minimap: { enabled: true, maxColumn: 80 },
  lineNumbers: 'on',
  renderWhitespace: 'selection',
  smoothScrolling: true,
  cursorBlinking: 'smooth',
  cursorSmoothCaretAnimation: 'on',
  bracketPairColorization: { enabled: true },
  guides: { bracketPairs: true, indentation: true },
  find: { addExtraSpaceOnTop: false, autoFindInSelection: 'multiline', seedSearchStringFromSelection: 'selection' },
  scrollBeyondLastLine: false,
  wordWrap: 'off',
  tabSize: 2,
  padding: { top: 8 },
  automaticLayout: true,
};

/** The diff view: side by side even in a narrow pane, the changed side editable, no minimap. */
export const DIFF_OPTIONS: editor.IStandaloneDiffEditorConstructionOptions = {
  renderSideBySide: true,
  useInlineViewWhenSpaceIsLimited: false,
  readOnly: false,
  originalEditable: false,
  automaticLayout: true,
  minimap: { enabled: false },
};
