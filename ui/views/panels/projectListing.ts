// A project tree's listings of its folder, each with the signature the poll
// compares. A local folder's signature is the back end's digest of the
// listing's names, kinds and sizes, so a poll that finds nothing changed
// carries a short text instead of every entry; a remote folder's is the
// listing as name:is_dir:size per entry, joined with "|".
import { invoke } from '../../platform';
import type { DirectoryEntry } from '../../platform/commands';
import type { ProjectLocation } from '../../base/workspaceTypes';
import { serverConnection } from '../../services/panels/serverConnection';

export interface SignedListing {
  signature: string;
  entries: DirectoryEntry[];
}

/** The root listing as name:is_dir:size per entry, joined with "|". */
export function listingSignature(entries: DirectoryEntry[]): string {
  return entries.map((e) => `${e.name}:${e.is_dir}:${e.size}`).join('|');
}

/** The folder's entries with their signature. */
export async function listSigned(location: ProjectLocation, path: string): Promise<SignedListing> {
  if (location.type === 'remote') {
    const entries = await serverConnection.listDirectory(location, path);
    return { signature: listingSignature(entries), entries };
  }
  // Both go into the back end's ordered queue at once, the digest first: a
  // change between the two shows as a new digest at the next poll.
  const [signature, entries] = await Promise.all([
    invoke('read_directory_digest', { path }),
    serverConnection.listDirectory(location, path),
  ]);
  return { signature, entries };
}

/** The folder's entries with their signature when that differs from `known`, else null. */
export async function listIfChanged(location: ProjectLocation, path: string, known: string): Promise<SignedListing | null> {
  if (location.type === 'remote') {
    const listing = await listSigned(location, path);
    return listing.signature === known ? null : listing;
  }
  const signature = await invoke('read_directory_digest', { path });
  if (signature === known) return null;
  return { signature, entries: await serverConnection.listDirectory(location, path) };
}
