export interface PackageRegistryOptions {
  npm?: Record<string, string[]>;
  /** npm packages whose tarball has a program named after the package; it writes "<name>-ran" into its working folder. */
  npmBins?: string[];
  pip?: Record<string, string[]>;
  advisories?: Record<string, Array<Record<string, unknown>>>;
  idleMs?: number;
}
export interface PackageRegistry {
  url: string;
  requests: Array<{ method: string; path: string }>;
  stop(): Promise<void>;
}
export function startPackageRegistry(options?: PackageRegistryOptions): Promise<PackageRegistry>;
