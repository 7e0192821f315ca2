// The settings panel (providers, appearance, account, agents, outside APIs).
// Not built yet: it is never drawn.
export function SettingsPanel() {
  return null;
}
