// Creates the hub channel of a new workspace. Not built yet: nothing is created.
export async function ensureWorkspaceChannel(_name: string, _type: string): Promise<void> {}
