// Records of the tool layer shared by the executor, its arms and the panels;
// the back end's records are those of the call map.
export type { CommandOutput, CustomToolManifest, DirectoryEntry } from '../platform/commands';
