// The before and after of an edit tool's input.
import { FileText } from 'lucide-react';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function DiffView({ input }: { input: Record<string, unknown> }) {
  const path = text(input.file_path) || text(input.path);
  const parts = path.split(/[\\/]/);
  const name = parts[parts.length - 1] || path;
  const before = text(input.old_string);
  const after = text(input.new_string);
  return (
    <div className="diff-view">
      <div className="diff-header">
        <FileText size={12} /> {name}
      </div>
      {(before || after) && (
        <div className="diff-content">
          {before && (
            <div className="diff-section">
              {before.split('\n').map((line, i) => (
                <div key={i} className="diff-line removed">
                  <span className="diff-sign">-</span>
                  {line}
                </div>
              ))}
            </div>
          )}
          {after && (
            <div className="diff-section">
              {after.split('\n').map((line, i) => (
                <div key={i} className="diff-line added">
                  <span className="diff-sign">+</span>
                  {line}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
