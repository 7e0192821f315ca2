// marketplace_browse, marketplace_install and marketplace_publish: the maker's
// tool marketplace. The marketplace client's module loads on the first call.
import type { ToolMarketplaceService } from '../toolMarketplaceService';
import { inputText, type ToolArm } from './armTypes';

let loading: Promise<ToolMarketplaceService> | null = null;

/** The marketplace client, loaded once; a failed load is tried again on the next call. */
export function marketplace(): Promise<ToolMarketplaceService> {
  loading ??= import('../toolMarketplaceService').then(
    (m) => m.toolMarketplaceService,
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

function toolName(input: Record<string, unknown>): string {
  const name = inputText(input, 'tool_name');
  if (!name) throw new Error('tool_name is required');
  return name;
}

export const marketplaceBrowse: ToolArm = async (input) => {
  const category = inputText(input, 'category') || 'all';
  const query = inputText(input, 'query') || undefined;
  return (await marketplace()).browse(category, query);
};

export const marketplaceInstall: ToolArm = async (input) => {
  const name = toolName(input);
  // only the text "false" skips the test
  const test = inputText(input, 'test_after_install') !== 'false';
  return (await marketplace()).install(name, test);
};

export const marketplacePublish: ToolArm = async (input) => {
  const name = toolName(input);
  const category = inputText(input, 'category') || 'system';
  const tags = inputText(input, 'tags');
  return (await marketplace()).publish(name, category, tags);
};

export const MARKETPLACE_ARMS: Record<string, ToolArm> = {
  marketplace_browse: marketplaceBrowse,
  marketplace_install: marketplaceInstall,
  marketplace_publish: marketplacePublish,
};
