// Handles for the end-to-end tests, which drive the real window over WebDriver.
// Installed only while the page is under automation (navigator.webdriver).
import { providerService } from '../ai/providerService';
import { auditLog } from './audit';
import { loadSession, useAuthStore } from './auth';
import { debugLog } from './logger';
import { useNotificationStore } from './notifications/store';
import { loadTheme, useThemeStore } from './theme';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import { useChatStore } from '../chat/chatStore';
import { useEditorStore } from '../panels/editorStore';
import { useActivityStore } from '../chat/activityStore';
import { useChatPanelStore } from '../chat/chatPanelStore';
import { useProviderStore } from '../ai/providerStore';
import { heartService } from '../ai/heartService';
import { loadMemoryFromDisk, useMemoryStore } from '../ai/memoryStore';
import { morvikLessons } from '../ai/morvikLessons';
import * as settings from '../platform/settings';
import * as makerServer from '../platform/makerServer';
import { executeTool } from '../tools/toolExecutor';
import { useProcessStore } from '../panels/processStore';
import { setProcessStartTimeout } from '../panels/processActions';
import { sshManager } from '../panels/sshManager';
import { useSshStore } from '../panels/sshStore';
import { fs, invoke } from '../platform';
import { setLargeBodyThreshold } from '../platform/bridge';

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
    agentLoop: () => import('../ai/agentLoop'),
    /** The live diagnostics; their checkers load on the first check. */
    liveDiagnostics: () => import('../panels/liveDiagnostics').then((m) => m.liveDiagnostics),
    /** The self-diagnosis, loaded on demand. */
    selfDiagnostic: () => import('../panels/selfDiagnostic').then((m) => m.selfDiagnostic),
    /** The codebase graph's module (the shared service and its class), loaded on demand as the codebase tools load it. */
    codebaseGraph: () => import('../testing/codebaseGraph'),
    /** The page's file operations (the write benchmark). */
    fs,
    /** Calls as the page makes them; a threshold of 0 sends every call as a request. */
    invoke,
    setLargeBodyThreshold,
  };
}
