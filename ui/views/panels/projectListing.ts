// A project tree's listings of its folders, the root's with the signature the
// poll compares. A local folder's signature is the back end's digest of the
// listing's names, kinds and sizes, so a poll that finds nothing changed
// carries a short text instead of every entry; a remote folder's is the
// listing as name:is_dir:size per entry, joined with "|". Local listings come
// as one compact text (a page reads that far faster than a list of records).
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

/** A local folder's listing and its digest. */
async function listLocal(path: string): Promise<SignedListing> {
  const answer = JSON.parse(await invoke('read_directory_compact', { path })) as {
    digest: string;
    entries: Array<[string, number, number]>;
  };
  const folder = path.endsWith('/') ? path : `${path}/`;
  const entries = answer.entries.map(([name, dir, size]): DirectoryEntry => ({ name, path: folder + name, is_dir: dir === 1, size }));
  return { signature: answer.digest, entries };
}

/** The folder's entries. */
export async function listFolder(location: ProjectLocation, path: string): Promise<DirectoryEntry[]> {
  if (location.type === 'remote') return serverConnection.listDirectory(location, path);
  return (await listLocal(path)).entries;
}

/** The folder's entries with their signature. */
export async function listSigned(location: ProjectLocation, path: string): Promise<SignedListing> {
  if (location.type === 'remote') {
    const entries = await serverConnection.listDirectory(location, path);
    return { signature: listingSignature(entries), entries };
  }
  return listLocal(path);
}

/** The folder's entries with their signature when that differs from `known`, else null. */
export async function listIfChanged(location: ProjectLocation, path: string, known: string): Promise<SignedListing | null> {
  if (location.type === 'remote') {
    const listing = await listSigned(location, path);
    return listing.signature === known ? null : listing;
  }
  const signature = await invoke('read_directory_digest', { path });
  return signature === known ? null : listLocal(path);
}
