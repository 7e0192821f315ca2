// Handles for the end-to-end tests, which drive the real window over WebDriver.
// Installed only while the page is under automation (navigator.webdriver).
import { providerService } from '../ai/providerService';
import { auditLog } from '../services/audit';
import { loadSession, useAuthStore } from '../services/auth';
import { debugLog } from '../services/logger';
import { useNotificationStore } from '../services/notifications';
import { loadTheme, useThemeStore } from '../services/theme';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { useChatStore } from '../services/chat/chatStore';
import { useEditorStore } from '../services/panels/editorStore';
import { useActivityStore } from '../services/chat/activityStore';
import { useChatPanelStore } from '../services/chat/chatPanelStore';
import { useProviderStore } from '../ai/providerStore';
import { heartService } from '../ai/heartService';
import { loadMemoryFromDisk, useMemoryStore } from '../ai/memoryStore';
import { morvikLessons } from '../ai/morvikLessons';
import * as settings from '../platform/settings';
import * as makerServer from '../services/makerServer';
import { executeTool } from '../tools/toolExecutor';
import { useProcessStore } from '../services/panels/processStore';
import { setProcessStartTimeout } from '../views/panels/processActions';
import { sshManager } from '../services/panels/sshManager';
import { useSshStore } from '../services/panels/sshStore';
import { fs, invoke } from '../platform';
import { setLargeBodyThreshold } from '../platform/bridge';
import { cryptoService } from '../services/hub/crypto';
import { useOrchestratorStore } from '../services/orchestrator/orchestratorStore';
import { orchestratorPipeline } from '../agents/orchestrator/orchestratorPipeline';
import { hubClient } from '../services/hub/hubClient';
import { useHubStore } from '../services/hub/hubStore';
import { useMcpStore } from '../ai/mcpStore';

declare global {
  interface Window {
    __morvikTest?: Record<string, unknown>;
  }
}

export function installTestHooks(): void {
  if (typeof window === 'undefined' || !navigator.webdriver) return;
  window.__morvikTest = {
    debugLog,
    auditLog,
    loadTheme,
    loadSession,
    themeStore: useThemeStore,
    authStore: useAuthStore,
    notificationStore: useNotificationStore,
    providerService,
    workspaceStore: useWorkspaceStore,
    chatStore: useChatStore,
    editorStore: useEditorStore,
    chatPanelStore: useChatPanelStore,
    activityStore: useActivityStore,
    providerStore: useProviderStore,
    heartService,
    memoryStore: useMemoryStore,
    loadMemoryFromDisk,
    /** The embedding module, loaded on demand as the store loads it. */
    memoryEmbeddings: () => import('../ai/memoryEmbeddings'),
    morvikLessons,
    /** The shared settings: getSetting, saveSettings, settingsLoadError, crossOriginAddresses, ... */
    settings,
    makerServer,
    executeTool,
    processStore: useProcessStore,
    /** Shortens the process panel's 60 s start time-out (null: back to 60 s). */
    setProcessStartTimeout,
    /** The SSH client and the connection store of the terminal panel and the file explorer. */
    sshManager,
    sshStore: useSshStore,
    /** The agent loop module, loaded on demand. */
    agentLoop: () => import('../agents/agentLoop'),
    /** The live diagnostics; their checkers load on the first check. */
    liveDiagnostics: () => import('../services/panels/liveDiagnostics').then((m) => m.liveDiagnostics),
    /** The self-diagnosis, loaded on demand. */
    selfDiagnostic: () => import('../services/panels/selfDiagnostic').then((m) => m.selfDiagnostic),
    /** The codebase graph's module (the shared service and its class), loaded on demand as the codebase tools load it. */
    codebaseGraph: () => import('../tools/apptesting/codebaseGraph'),
    /** The code editor module of the editor panel (its open models), loaded on demand as the panel loads it. */
    codeEditor: () => import('../views/panels/monacoEditor'),
    /** The runtime lookup of the app tests (getPython, getNode, the cache and its reset), loaded on demand. */
    appRuntimes: () => import('../tools/apptesting/runtimes'),
    /** The page's file operations (the write benchmark). */
    fs,
    /** Calls as the page makes them; a threshold of 0 sends every call as a request. */
    invoke,
    setLargeBodyThreshold,
    /** The hub client (REST, socket, polling). */
    hubClient,
    hubStore: useHubStore,
    /** The MCP servers overlay's store (panelOpen opens the overlay). */
    mcpStore: useMcpStore,
    /** The sealing of hub commands (init, seal, unseal, ...). */
    cryptoService,
    /** The build orchestrator's store: the run and the build projects of builds.json. */
    orchestratorStore: useOrchestratorStore,
    /** The build pipeline (run, abort, runWithCollaborativePlanning, ...). */
    orchestratorPipeline,
  };
}
