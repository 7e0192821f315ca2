// The status strip in the top right corner. Not built yet: it shows no items.
export function StatusBar() {
  return null;
}
