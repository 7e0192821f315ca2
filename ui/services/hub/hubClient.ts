// The hub client: text messages to hub channels. Not built yet: every post
// fails with a German note.
export const HUB_CLIENT_MISSING = 'Hub-Client ist in dieser Version noch nicht verfuegbar';

export class HubClient {
  async sendMessage(_channelId: string | number, _text: string): Promise<void> {
    throw new Error(HUB_CLIENT_MISSING);
  }
}

export const hubClient = new HubClient();
