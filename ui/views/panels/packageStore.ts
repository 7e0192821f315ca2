// The package panel's store: the dependencies of the project folder, their
// known vulnerabilities and the package manager found there. It keeps its
// content while the program runs, so showing the tab again for the same
// folder loads nothing.
import { create } from 'zustand';

export interface PackageInfo {
  name: string;
  /** The declared version or range, or the installed version. */
  currentVersion: string;
  latestVersion?: string;
  wantedVersion?: string;
  type: 'dependency' | 'devDependency';
  hasUpdate: boolean;
  vulnerable: boolean;
  vulnerabilitySeverity?: string;
}

export interface PackageVulnerability {
  package: string;
  /** "low", "moderate", "high", "critical" ... */
  severity: string;
  title: string;
  fixAvailable: boolean;
}

export type DetectedManager = 'npm' | 'yarn' | 'pnpm' | 'pip' | 'cargo';

export interface PackageState {
  packages: PackageInfo[];
  vulnerabilities: PackageVulnerability[];
  packageManager: DetectedManager | null;
  loading: boolean;
  installing: boolean;
  projectPath: string | null;
  setPackages(packages: PackageInfo[]): void;
  setVulnerabilities(vulnerabilities: PackageVulnerability[]): void;
  setPackageManager(manager: DetectedManager | null): void;
  setLoading(loading: boolean): void;
  setInstalling(installing: boolean): void;
  setProjectPath(path: string | null): void;
}

const initial = {
  packages: [] as PackageInfo[],
  vulnerabilities: [] as PackageVulnerability[],
  packageManager: null as DetectedManager | null,
  loading: false,
  installing: false,
  projectPath: null as string | null,
};

export const usePackageStore = create<PackageState>()((set) => ({
  ...initial,
  setPackages: (packages) => set({ packages }),
  setVulnerabilities: (vulnerabilities) => set({ vulnerabilities }),
  setPackageManager: (packageManager) => set({ packageManager }),
  setLoading: (loading) => set({ loading }),
  setInstalling: (installing) => set({ installing }),
  setProjectPath: (projectPath) => set({ projectPath }),
}));

/** Back to the start state (tests). */
export function resetPackageStore(): void {
  usePackageStore.setState({ ...initial });
}
