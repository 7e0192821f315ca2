// Shown until the application root is in place.
export function StartPage() {
  return (
    <main data-testid="start-page" style={{ color: '#c0caf5', fontFamily: 'sans-serif', padding: 32 }}>
      <h1>Morvik Desktop</h1>
      <p>KI-gestuetzter Programmier-Assistent</p>
    </main>
  );
}
