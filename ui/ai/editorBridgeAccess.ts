// Connects the provider service to the editor bridges: discovery fills the
// manager's list, so that the client lookup that follows finds it.
import { bridgeManager, type BridgeManager, type BridgeMessage } from './editorBridge';
import { providerService, type EditorBridgeAccess, type EditorBridgeClient } from './providerService';

function chatAnswer(reply: BridgeMessage): { success: boolean; data?: { response?: string } } {
  const data = reply.data !== null && typeof reply.data === 'object' ? reply.data : undefined;
  return {
    success: reply.success === true,
    data: data && { response: typeof data.response === 'string' ? data.response : undefined },
  };
}

export function editorBridgeAccess(manager: BridgeManager): EditorBridgeAccess {
  return {
    discoverBridges: () => manager.discover(),
    async getClient(workspacePath) {
      const client = await manager.getClient(workspacePath);
      if (!client) return null;
      const access: EditorBridgeClient = {
        isConnected: () => client.connected,
        claudeChat: async (message, model) => chatAnswer(await client.claudeChat(message, model)),
        onStream(handler) {
          const callback = (message: BridgeMessage) => handler(message);
          client.onStream(callback);
          return () => client.removeStream(callback);
        },
      };
      return access;
    },
  };
}

/** Lets the shared provider service answer through the shared bridge manager. */
export function installEditorBridges(): void {
  providerService.setEditorBridgeAccess(editorBridgeAccess(bridgeManager));
}
