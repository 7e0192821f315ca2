// The built-in tools' arms by tool name. Loaded by the tool executor with the
// first tool call.
import type { ToolArm } from './arms/armTypes';
import { APP_TESTING_ARMS } from './arms/appTestingArms';
import { BROWSER_ARMS } from './arms/browserArms';
import { CODEBASE_ARMS } from './arms/codebaseArms';
import { CUSTOM_TOOL_ARMS } from './arms/customToolArms';
import { DEPLOY_AND_DATABASE_ARMS } from './arms/deployAndDatabaseArms';
import { DESKTOP_AUTOMATION_ARMS } from './arms/desktopAutomation';
import { envSecret } from './arms/envSecret';
import { editFile, listDirectory, readFile, writeFile } from './arms/fileTools';
import { GIT_AND_COMMAND_ARMS } from './arms/gitAndCommandArms';
import { PROCESS_AND_SYSTEM_ARMS } from './arms/processAndSystemArms';
import { hosting } from './arms/hosting';
import { MARKETPLACE_ARMS } from './arms/marketplaceArms';
import { MEDIA_ARMS } from './arms/mediaArms';
import { SEARCH_AND_SNAPSHOT_ARMS } from './arms/searchAndSnapshotArms';
import { WEB_ARMS } from './arms/webArms';
import { WINDOWS_SERVER_ARMS } from './arms/windowsServer';
import { WORKSPACE_AND_SCHEDULING_ARMS } from './arms/workspaceAndSchedulingArms';

export const BUILT_IN_ARMS: Readonly<Record<string, ToolArm>> = {
  read_file: readFile,
  write_file: writeFile,
  edit_file: editFile,
  list_directory: listDirectory,
  ...GIT_AND_COMMAND_ARMS,
  ...SEARCH_AND_SNAPSHOT_ARMS,
  ...CODEBASE_ARMS,
  ...APP_TESTING_ARMS,
  ...DEPLOY_AND_DATABASE_ARMS,
  env_secret: envSecret,
  ...CUSTOM_TOOL_ARMS,
  ...MARKETPLACE_ARMS,
  ...WEB_ARMS,
  ...BROWSER_ARMS,
  hosting,
  ...PROCESS_AND_SYSTEM_ARMS,
  ...DESKTOP_AUTOMATION_ARMS,
  ...WINDOWS_SERVER_ARMS,
  ...MEDIA_ARMS,
  ...WORKSPACE_AND_SCHEDULING_ARMS,
};

