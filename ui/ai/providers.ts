// The provider catalogue, the connection record, the per-role strength table
// and the automatic role assignment built on it.
import { getProviderEndpoint, type ProviderEndpointKey } from './endpoints';

export type AuthMethod = 'api_key' | 'vscode_bridge' | 'oauth' | 'local';

export interface ProviderModel {
  id: string;
  name: string;
  description: string;
}

export interface ProviderDefinition {
  id: string;
  name: string;
  icon: string;
  description: string;
  authMethods: AuthMethod[];
  apiKeyUrl: string;
  apiKeyPlaceholder: string;
  baseUrl: string;
  models: ProviderModel[];
  isLocal?: boolean;
}

export interface ProviderConnection {
  providerId: string;
  authMethod: AuthMethod;
  apiKey?: string;
  fallbackApiKey?: string;
  baseUrl?: string;
  selectedModel: string;
  isConnected: boolean;
  vscodeBridgePort?: number;
  isEnabled?: boolean;
  selfBridgeMode?: boolean;
}

/** The fields of a connection in the order they are stored. */
export const CONNECTION_FIELDS = [
  'providerId',
  'authMethod',
  'apiKey',
  'fallbackApiKey',
  'baseUrl',
  'selectedModel',
  'isConnected',
  'vscodeBridgePort',
  'isEnabled',
  'selfBridgeMode',
] as const satisfies readonly (keyof ProviderConnection)[];

export const VSCODE_BRIDGE_PORT = 7862;

type Definition = Omit<ProviderDefinition, 'apiKeyUrl' | 'baseUrl'> & {
  apiKeyUrlSetting: ProviderEndpointKey;
  baseUrlSetting: ProviderEndpointKey;
};

// The addresses are settings, so they are read each time an entry is looked at.
function entry(def: Definition): ProviderDefinition {
  const { apiKeyUrlSetting, baseUrlSetting, ...rest } = def;
  const out = { ...rest } as ProviderDefinition;
  Object.defineProperty(out, 'apiKeyUrl', { enumerable: true, get: () => getProviderEndpoint(apiKeyUrlSetting) });
  Object.defineProperty(out, 'baseUrl', { enumerable: true, get: () => getProviderEndpoint(baseUrlSetting) });
  return out;
}

export const PROVIDERS: ProviderDefinition[] = [
  entry({
    id: 'claude',
    name: 'Claude (Anthropic)',
    icon: '✨',
    description: 'Opus, Sonnet, Haiku - Bester fuer Programmierung und komplexe Aufgaben',
    authMethods: ['vscode_bridge', 'api_key'],
    apiKeyUrlSetting: 'ANTHROPIC_KEYS_URL',
    apiKeyPlaceholder: 'sk-ant-...',
    baseUrlSetting: 'ANTHROPIC_BASE_URL',
    models: [
      { id: 'claude-opus-4-6', name: 'Claude Opus 4.6', description: 'Staerkstes Modell' },
      { id: 'claude-sonnet-4-6', name: 'Claude Sonnet 4.6', description: 'Schnell + intelligent' },
      { id: 'claude-haiku-4-5-20251001', name: 'Claude Haiku 4.5', description: 'Schnellstes Modell' },
    ],
  }),
  entry({
    id: 'openai',
    name: 'ChatGPT (OpenAI)',
    icon: '🤖',
    description: 'GPT-4o, GPT-4.5, o1 - Vielseitig und weit verbreitet',
    authMethods: ['api_key'],
    apiKeyUrlSetting: 'OPENAI_KEYS_URL',
    apiKeyPlaceholder: 'sk-...',
    baseUrlSetting: 'OPENAI_BASE_URL',
    models: [
      { id: 'gpt-4.5-preview', name: 'GPT-4.5', description: 'Neuestes Modell' },
      { id: 'gpt-4o', name: 'GPT-4o', description: 'Schnell + multimodal' },
      { id: 'o1', name: 'o1', description: 'Reasoning-Modell' },
    ],
  }),
  entry({
    id: 'gemini',
    name: 'Gemini (Google)',
    icon: '💎',
    description: 'Gemini 2.5 Pro/Flash - Google OAuth oder API Key',
    authMethods: ['api_key', 'oauth'],
    apiKeyUrlSetting: 'GEMINI_KEYS_URL',
    apiKeyPlaceholder: 'AIza...',
    baseUrlSetting: 'GEMINI_BASE_URL',
    models: [
      { id: 'gemini-2.5-pro', name: 'Gemini 2.5 Pro', description: 'Staerkstes Google-Modell' },
      { id: 'gemini-2.5-flash', name: 'Gemini 2.5 Flash', description: 'Schnell + guenstig' },
    ],
  }),
  entry({
    id: 'deepseek',
    name: 'DeepSeek',
    icon: '🌊',
    description: 'DeepSeek V4 - 1M Context, OpenAI-kompatibel',
    authMethods: ['api_key'],
    apiKeyUrlSetting: 'DEEPSEEK_KEYS_URL',
    apiKeyPlaceholder: 'sk-...',
    baseUrlSetting: 'DEEPSEEK_BASE_URL',
    models: [
      { id: 'deepseek-v4-flash', name: 'DeepSeek V4 Flash', description: 'Schnell + guenstig, 1M Context' },
      { id: 'deepseek-v4-pro', name: 'DeepSeek V4 Pro', description: '1.6T Parameter, Top-Performance' },
      { id: 'deepseek-chat', name: 'DeepSeek V3 (Legacy)', description: 'Routet zu V4-Flash, bis 24.07.2026' },
    ],
  }),
  entry({
    id: 'mistral',
    name: 'Mistral',
    icon: '🌬️',
    description: 'Mistral Large/Medium - EU-basiert, DSGVO-konform',
    authMethods: ['api_key'],
    apiKeyUrlSetting: 'MISTRAL_KEYS_URL',
    apiKeyPlaceholder: '...',
    baseUrlSetting: 'MISTRAL_BASE_URL',
    models: [
      { id: 'mistral-large-latest', name: 'Mistral Large', description: 'Staerkstes Modell' },
      { id: 'mistral-medium-latest', name: 'Mistral Medium', description: 'Balance' },
    ],
  }),
  entry({
    id: 'grok',
    name: 'Grok (xAI)',
    icon: '🚀',
    description: 'Grok-2 - Von xAI, $25 Free Credits',
    authMethods: ['api_key'],
    apiKeyUrlSetting: 'XAI_KEYS_URL',
    apiKeyPlaceholder: 'xai-...',
    baseUrlSetting: 'XAI_BASE_URL',
    models: [{ id: 'grok-2', name: 'Grok-2', description: 'Aktuelles Modell' }],
  }),
  entry({
    id: 'ollama',
    name: 'Ollama (Lokal)',
    icon: '🦥',
    description: 'Lokale KI - Kostenlos, offline, privat. Ollama muss installiert sein.',
    authMethods: ['local'],
    apiKeyUrlSetting: 'OLLAMA_DOWNLOAD_URL',
    apiKeyPlaceholder: '',
    baseUrlSetting: 'OLLAMA_BASE_URL',
    models: [
      { id: 'llama3.3', name: 'Llama 3.3 70B', description: 'Meta, sehr stark' },
      { id: 'mistral', name: 'Mistral 7B', description: 'Schnell, kompakt' },
      { id: 'codellama', name: 'Code Llama', description: 'Fuer Programmierung' },
      { id: 'deepseek-r1', name: 'DeepSeek R1', description: 'Reasoning, lokal' },
    ],
    isLocal: true,
  }),
];

export function getProviderDefinition(providerId: string): ProviderDefinition | undefined {
  return PROVIDERS.find((p) => p.id === providerId);
}

export const AGENT_ROLE_IDS = ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher'] as const;
export type AgentRoleId = (typeof AGENT_ROLE_IDS)[number];

export const PROVIDER_STRENGTHS: Record<string, Record<AgentRoleId, number>> = {
  claude: { architect: 97, coder: 94, reviewer: 98, tester: 92, debugger: 95, researcher: 88 },
  openai: { architect: 88, coder: 90, reviewer: 85, tester: 87, debugger: 86, researcher: 85 },
  deepseek: { architect: 78, coder: 92, reviewer: 75, tester: 82, debugger: 85, researcher: 70 },
  gemini: { architect: 85, coder: 83, reviewer: 82, tester: 80, debugger: 80, researcher: 93 },
  mistral: { architect: 75, coder: 82, reviewer: 78, tester: 75, debugger: 78, researcher: 72 },
  grok: { architect: 78, coder: 80, reviewer: 75, tester: 74, debugger: 76, researcher: 82 },
  ollama: { architect: 60, coder: 65, reviewer: 55, tester: 55, debugger: 58, researcher: 40 },
};

const BRIDGE_BONUS = 5;

function hasClaudeBridge(connections?: ProviderConnection[]): boolean {
  return !!connections?.some((c) => c.providerId === 'claude' && c.authMethod === 'vscode_bridge');
}

function scoreWithBonus(providerId: string, role: string, bridge: boolean): number | undefined {
  const row = Object.prototype.hasOwnProperty.call(PROVIDER_STRENGTHS, providerId)
    ? PROVIDER_STRENGTHS[providerId]
    : undefined;
  if (!row) return undefined;
  const base = Object.prototype.hasOwnProperty.call(row, role) ? row[role as AgentRoleId] : 0;
  return providerId === 'claude' && bridge ? Math.min(100, base + BRIDGE_BONUS) : base;
}

/** The score shown beside a provider in the role pickers (0 to 100). */
export function getEffectiveScore(providerId: string, role: string, connections?: ProviderConnection[]): number {
  return scoreWithBonus(providerId, role, hasClaudeBridge(connections)) ?? 0;
}

/** The best provider per role among the given ids; a tie goes to the id listed first. */
export function getAutoAssignment(providerIds: string[], connections?: ProviderConnection[]): Record<AgentRoleId, string> {
  const bridge = hasClaudeBridge(connections);
  const result = {} as Record<AgentRoleId, string>;
  for (const role of AGENT_ROLE_IDS) {
    let candidate = providerIds.length > 0 ? providerIds[0] : 'claude';
    let best = 0;
    for (const id of providerIds) {
      const score = scoreWithBonus(id, role, bridge);
      if (score === undefined) continue;
      if (score > best) {
        best = score;
        candidate = id;
      }
    }
    result[role] = candidate;
  }
  return result;
}

export const PROVIDER_DISPLAY_NAMES: Record<string, string> = {
  claude: 'Claude',
  openai: 'ChatGPT',
  gemini: 'Gemini',
  deepseek: 'DeepSeek',
  mistral: 'Mistral',
  grok: 'Grok',
  ollama: 'Ollama',
};

export const PROVIDER_GREETINGS: Record<string, string> = {
  claude: 'Wie kann ich dir helfen?',
  openai: 'Wie kann ich dir helfen?',
  gemini: 'Was kann ich fuer dich tun?',
  deepseek: 'Stelle mir eine Frage.',
  mistral: 'Wie kann ich helfen?',
  grok: 'Was willst du wissen?',
  ollama: 'Lokale KI bereit. Was brauchst du?',
};

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function getProviderDisplayName(providerId: string): string {
  return own(PROVIDER_DISPLAY_NAMES, providerId) ?? providerId;
}

export function getProviderGreeting(providerId: string): string {
  return own(PROVIDER_GREETINGS, providerId) ?? `Starte eine Konversation mit ${getProviderDisplayName(providerId)}.`;
}
