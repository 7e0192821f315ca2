// Records of the tool layer shared by the executor and its arms; the back
// end's records are those of the call map (ui/platform/commands.ts).
export type { CommandOutput, CustomToolManifest, DirectoryEntry } from '../platform/commands';
