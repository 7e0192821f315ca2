// The "Erscheinungsbild" tab: the preset themes and the colour overrides.
// The theme store applies and saves every change itself.
import { THEMES, useThemeStore, type ThemeColorKey, type ThemeColors } from '../../services/theme';

export const COLOR_ROWS: ReadonlyArray<readonly [string, ThemeColorKey]> = [
  ['Text', 'textPrimary'],
  ['Text (sekundaer)', 'textSecondary'],
  ['Akzent', 'accent'],
  ['Hintergrund', 'bgPrimary'],
  ['Sidebar', 'bgSecondary'],
  ['Rahmen', 'border'],
  ['Gruen', 'green'],
  ['Rot', 'red'],
];

export interface ColorPickerRowProps {
  label: string;
  colorKey: ThemeColorKey;
  colors: ThemeColors;
  onChange: (key: ThemeColorKey, value: string) => void;
}

export function ColorPickerRow({ label, colorKey, colors, onChange }: ColorPickerRowProps) {
  const value = colors[colorKey];
  return (
    <label className="theme-color-item" data-color-key={colorKey}>
      <input
        type="color"
        className="theme-color-input"
        value={value}
        onChange={(e) => onChange(colorKey, e.target.value)}
      />
      <span>{label}</span>
      <span className="theme-color-hex">{value}</span>
    </label>
  );
}

export function ThemeTab() {
  const activeThemeId = useThemeStore((s) => s.activeThemeId);
  const customColors = useThemeStore((s) => s.customColors);
  const setTheme = useThemeStore((s) => s.setTheme);
  const setCustomColor = useThemeStore((s) => s.setCustomColor);
  const resetCustomColors = useThemeStore((s) => s.resetCustomColors);
  const getActiveColors = useThemeStore((s) => s.getActiveColors);
  const colors = getActiveColors();
  const hasOverrides = customColors !== null && Object.keys(customColors).length > 0;

  return (
    <div className="theme-settings">
      <div className="theme-section">
        <div className="theme-section-header">
          <span className="theme-section-label">Theme</span>
        </div>
        <div className="theme-preset-grid">
          {THEMES.map((theme) => (
            <button
              key={theme.id}
              type="button"
              className={`theme-preset-btn${theme.id === activeThemeId ? ' active' : ''}`}
              data-theme-id={theme.id}
              onClick={() => setTheme(theme.id)}
            >
              <div className="theme-preview">
                <div className="theme-preview-bar" style={{ background: theme.colors.bgSecondary }} />
                <div className="theme-preview-main" style={{ background: theme.colors.bgPrimary }}>
                  <span style={{ color: theme.colors.textPrimary, fontSize: 10 }}>Aa</span>
                  <span style={{ color: theme.colors.accent, fontSize: 8 }}>●</span>
                </div>
              </div>
              <span className="theme-preset-name">{theme.name}</span>
            </button>
          ))}
        </div>
      </div>

      <div className="theme-section">
        <div className="theme-section-header">
          <span className="theme-section-label">Farbanpassung</span>
          {hasOverrides && (
            <button type="button" className="theme-reset-btn" onClick={() => resetCustomColors()}>
              Zuruecksetzen
            </button>
          )}
        </div>
        <div className="theme-color-grid">
          {COLOR_ROWS.map(([label, key]) => (
            <ColorPickerRow key={key} label={label} colorKey={key} colors={colors} onChange={setCustomColor} />
          ))}
        </div>
      </div>
    </div>
  );
}
