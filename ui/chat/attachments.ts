// Files turned into prompt text. Not built yet: the chat takes images only,
// and other files are not processed.
export interface ProcessedAttachment {
  filename: string;
  text: string;
  warnings: string[];
  blocked: boolean;
}

/** False while files other than images cannot be processed. */
export const ATTACHMENTS_AVAILABLE = false;

export async function processAttachment(file: File): Promise<ProcessedAttachment> {
  return { filename: file.name, text: '', warnings: [], blocked: true };
}

export async function processAttachments(files: File[]): Promise<ProcessedAttachment[]> {
  return Promise.all(files.map(processAttachment));
}

export function formatAttachmentForPrompt(result: ProcessedAttachment): string {
  return result.blocked ? `[BLOCKIERT] ${result.filename}` : result.text;
}
