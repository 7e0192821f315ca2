// Replaces the whole window with an error page once anything below it throws
// while rendering; only reloading the page leaves it.
import { Component, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        data-testid="root-error"
        style={{ padding: 20, color: '#f7768e', background: '#1a1b26', height: '100vh', fontFamily: 'monospace', overflow: 'auto' }}
      >
        <h2 style={{ color: '#c0caf5' }}>Morvik Desktop - Fehler</h2>
        <pre style={{ whiteSpace: 'pre-wrap', marginTop: 16 }}>{error.message}</pre>
        <pre style={{ whiteSpace: 'pre-wrap', marginTop: 8, color: '#565f89', fontSize: 12 }}>{error.stack}</pre>
      </div>
    );
  }
}
