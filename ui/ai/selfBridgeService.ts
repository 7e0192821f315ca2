// The self-bridge: hands a prompt to an interactive Claude Code session.
// Not built yet: every request fails with a German note, so the chat shows
// its self-bridge error text.
export const SELF_BRIDGE_MISSING = 'Self-Bridge ist in dieser Version noch nicht verfuegbar';

export interface SelfBridgeStatus {
  active: boolean;
}

export class SelfBridgeService {
  async activate(_folder: string): Promise<boolean> {
    return false;
  }

  async checkStatus(): Promise<SelfBridgeStatus> {
    return { active: false };
  }

  getSetupInstructions(): string {
    return SELF_BRIDGE_MISSING;
  }

  async sendRequest(_text: string, _folder: string): Promise<string> {
    throw new Error(SELF_BRIDGE_MISSING);
  }
}

export const selfBridgeService = new SelfBridgeService();
