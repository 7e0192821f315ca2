// Every change the settings panel makes to the provider store is followed by
// this awaited save. A save that could not write is reported by the store
// itself (error notification naming the failure); the shown state stays.
import { saveProviderSettings } from '../../ai/providerStore';

export function saveAfterChange(): Promise<boolean> {
  return saveProviderSettings();
}
