// Loads ~/.morvik/builds.json into the orchestrator store. Not built yet:
// nothing is read.
export async function loadBuildProjects(): Promise<void> {}
