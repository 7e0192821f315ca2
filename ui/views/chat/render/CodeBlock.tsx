/// <reference types="react-syntax-highlighter" />
// One fenced or multi-line code block: language label, copy button and the
// highlighted code (One Dark, whose colours come from highlight.family.css),
// with line numbers beyond five lines.
import { Check, Copy } from 'lucide-react';
import { memo, useEffect, useRef, useState, type CSSProperties } from 'react';
import { getClock, type TimerId } from '../../../base/clock';
import { Highlighter, grammarFor } from './languages';

export const COPY_CONFIRM_MS = 2000;

const BLOCK_STYLE: CSSProperties = {
  background: 'var(--bg-tertiary, #1a1b26)',
  margin: 0,
  padding: '12px 16px',
  fontSize: '13px',
  lineHeight: '1.5',
  borderRadius: 0,
};
const CODE_STYLE: CSSProperties = { background: 'none', fontSize: '13px', lineHeight: '1.5' };
const LINE_NUMBER_STYLE: CSSProperties = { color: 'var(--text-secondary, #565f89)', fontSize: '12px', minWidth: '2em' };

export interface CodeBlockProps {
  language?: string;
  code: string;
}

export const CodeBlock = memo(function CodeBlock({ language, code }: CodeBlockProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<TimerId | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) getClock().clearTimeout(timer.current);
  }, []);

  const copy = () => {
    navigator.clipboard?.writeText(code).catch(() => {});
    setCopied(true);
    if (timer.current !== null) getClock().clearTimeout(timer.current);
    timer.current = getClock().setTimeout(() => setCopied(false), COPY_CONFIRM_MS);
  };

  const lines = code.split('\n').length;
  return (
    <div className="code-block">
      <div className="code-block-header">
        <span className="code-lang">{language ?? ''}</span>
        <button type="button" className="code-copy-btn" title="Kopieren" onClick={copy}>
          {copied ? <Check size={13} /> : <Copy size={13} />}
        </button>
      </div>
      <Highlighter
        language={grammarFor(language)}
        useInlineStyles={false}
        customStyle={BLOCK_STYLE}
        codeTagProps={{ style: CODE_STYLE }}
        showLineNumbers={lines > 5}
        lineNumberStyle={LINE_NUMBER_STYLE}
        wrapLongLines
      >
        {code}
      </Highlighter>
    </div>
  );
});
