// The lines of the package and template panels: each manager's form of the
// four actions, names kept one argument, names that read as options refused.
import { describe, expect, it } from 'vitest';
import { packagePanelLines, templatePanelLines, type PanelPackageManager } from './commandLines';

describe('package actions per manager', () => {
  it.each([
    ['npm', 'install', 'npm install axios --save', 'npm install axios --save-dev'],
    ['yarn', 'install', 'yarn add axios', 'yarn add axios --dev'],
    ['pnpm', 'install', 'pnpm add axios', 'pnpm add axios --save-dev'],
    ['pip', 'install', 'pip install axios', 'pip install axios'],
  ] as const)('%s %s', (manager, _action, prod, dev) => {
    expect(packagePanelLines.install(manager, 'axios', false)).toBe(prod);
    expect(packagePanelLines.install(manager, 'axios', true)).toBe(dev);
  });

  it.each([
    ['npm', 'npm install axios@latest', 'npm uninstall axios', 'npm audit fix'],
    ['yarn', 'yarn upgrade axios --latest', 'yarn remove axios', 'yarn audit fix'],
    ['pnpm', 'pnpm update axios --latest', 'pnpm remove axios', 'pnpm audit --fix'],
    ['pip', 'pip install --upgrade axios', 'pip uninstall axios -y', 'npm audit fix'],
  ] as const)('%s update, remove, audit fix', (manager, update, remove, fix) => {
    expect(packagePanelLines.update(manager, 'axios')).toBe(update);
    expect(packagePanelLines.remove(manager, 'axios')).toBe(remove);
    expect(packagePanelLines.auditFix(manager)).toBe(fix);
  });

  it('a name with blanks and shell characters is one quoted argument', () => {
    expect(packagePanelLines.install('npm', "a b; rm -rf ~ 'x'", false)).toBe(`npm install 'a b; rm -rf ~ '\\''x'\\''' --save`);
    expect(packagePanelLines.update('npm', '$(id)')).toBe(`npm install '$(id)@latest'`);
  });

  it.each(['npm', 'yarn', 'pnpm', 'pip'] as PanelPackageManager[])('%s: a name beginning with "-" is refused', (manager) => {
    const text = 'Paketname darf nicht mit "-" beginnen: --prefix=/tmp';
    expect(() => packagePanelLines.install(manager, '--prefix=/tmp', false)).toThrow(text);
    expect(() => packagePanelLines.update(manager, '--prefix=/tmp')).toThrow(text);
    expect(() => packagePanelLines.remove(manager, '--prefix=/tmp')).toThrow(text);
  });
});

describe('template lines', () => {
  it('keeps paths and scaffolder versions one argument', () => {
    expect(templatePanelLines.makeFolder('/home/a b/-x')).toBe(`mkdir -p -- '/home/a b/-x'`);
    expect(templatePanelLines.scaffolder('npx', 'create-next-app', '16.4.3', '.')).toBe('npx create-next-app@16.4.3 .');
    expect(templatePanelLines.scaffolder('npm create', 'vite', '1; id', '.')).toBe(`npm create 'vite@1; id' .`);
    expect(templatePanelLines.venv()).toBe('python3 -m venv venv');
  });
});
