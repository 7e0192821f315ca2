// The project briefing put in front of each chat message. Not built yet:
// there is no briefing, so nothing is put in front.
export async function buildProjectBriefing(_workspaceName: string, _localPath?: string): Promise<string> {
  return '';
}
