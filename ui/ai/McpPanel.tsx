// The MCP servers overlay. Not built yet: it is never drawn.
export function McpPanel() {
  return null;
}
