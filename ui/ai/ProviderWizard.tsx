// The first-run provider wizard. Not built yet: while the provider store asks
// for it, nothing is drawn, so the layout stays usable.
export function ProviderWizard() {
  return null;
}
