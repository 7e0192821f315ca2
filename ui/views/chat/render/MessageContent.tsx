// The body of an assistant or system message: CommonMark (raw HTML is shown
// as text, never rendered), highlighted code blocks, file paths that open
// with a click, images only from data, blob and the app's own addresses (any
// other image is a link to its address), and the message's tool calls below
// the text.
import { memo, useMemo, type ComponentPropsWithoutRef, type MouseEvent, type ReactNode } from 'react';
import Markdown, { defaultUrlTransform, type Components } from 'react-markdown';
import { invoke } from '../../../platform';
import type { ToolCallRecord } from '../../../base/chatTypes';
import { CodeBlock } from './CodeBlock';
import { isInlineImageSource } from './imageSource';
import { isLocalFilePath, linkifyWindowsPaths } from './linkify';
import { splitMarkdownBlocks } from './markdownBlocks';
import { ToolCallGroup } from './ToolCallGroup';

function openPath(e: MouseEvent<HTMLElement>): void {
  e.preventDefault();
  e.stopPropagation();
  const path = e.currentTarget.dataset.filepath;
  if (!path) return;
  invoke('open_path', { path }).catch((err) => console.error('Datei konnte nicht geoeffnet werden:', err));
}

function textOf(children: ReactNode): string {
  if (typeof children === 'string') return children;
  if (Array.isArray(children)) return children.map(textOf).join('');
  return children === null || children === undefined || typeof children === 'boolean' ? '' : String(children);
}

export const MARKDOWN_COMPONENTS: Components = {
  code({ className, children }: ComponentPropsWithoutRef<'code'>) {
    const language = /language-(\w+)/.exec(className ?? '')?.[1];
    const code = textOf(children).replace(/\n$/, '');
    if (language || code.includes('\n')) return <CodeBlock language={language} code={code} />;
    return <code className="inline-code">{children}</code>;
  },
  pre({ children }) {
    return <>{children}</>;
  },
  a({ href, children }) {
    if (href && isLocalFilePath(href)) {
      return (
        <span className="file-path-link" data-filepath={href} onClick={openPath} role="link">
          {children}
        </span>
      );
    }
    return (
      <a href={href} target="_blank" rel="noopener noreferrer">
        {children}
      </a>
    );
  },
  blockquote({ children }) {
    return <blockquote className="markdown-blockquote">{children}</blockquote>;
  },
  img({ src, alt }) {
    const source = typeof src === 'string' ? src : '';
    if (source && isInlineImageSource(source)) return <img className="message-image" src={source} alt={alt ?? ''} />;
    if (!source) return <span className="message-image-link">{alt}</span>;
    // Never loaded: a click opens the address outside the window, like every other link.
    return (
      <a className="message-image-link" href={source} target="_blank" rel="noopener noreferrer" title={alt || undefined}>
        {source}
      </a>
    );
  },
};

function decoded(url: string): string {
  try {
    return decodeURI(url);
  } catch {
    return url;
  }
}

// The parser percent-encodes link targets; a local file path is given back as
// written, every other target goes through the safe default. An image source
// that may be shown inline (data:, blob:, the app's own origin) stays as it is.
const urlTransform = (url: string, key: string) => {
  if (key === 'src' && isInlineImageSource(url)) return url;
  const path = decoded(url);
  return isLocalFilePath(path) ? path : defaultUrlTransform(url);
};

export interface MessageContentProps {
  content: string;
  toolCalls?: ToolCallRecord[];
}

/** One top-level block; it renders again only when its own text changes. */
const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown components={MARKDOWN_COMPONENTS} urlTransform={urlTransform}>
      {text}
    </Markdown>
  );
});

export const MessageContent = memo(function MessageContent({ content, toolCalls }: MessageContentProps) {
  const blocks = useMemo(() => splitMarkdownBlocks(linkifyWindowsPaths(content)), [content]);
  return (
    <div className="message-content">
      <div className="message-text">
        {blocks.map((block, i) => (
          <MarkdownBlock key={i} text={block} />
        ))}
      </div>
      {toolCalls && toolCalls.length > 0 && <ToolCallGroup toolCalls={toolCalls} />}
    </div>
  );
});
