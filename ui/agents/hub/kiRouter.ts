// The messenger router: where a messenger message goes (an editor bridge, a
// hub channel, or both). Not built yet: nothing is routed.
export class KIRouterService {
  /** Hands a text to Claude through an editor bridge; answers its reply, or null. */
  async routeToVSCode(_text: string, _folder: string): Promise<string | null> {
    return null;
  }

  /** Passes a text from one assistant to another. */
  async triggerKI(_from: string, _to: string, _text: string): Promise<void> {}
}

export const kiRouterService = new KIRouterService();
