// How large a prompt is on the wire (UTF-8 bytes, as the server counts it), and whether
// the server will take it.
const encoder = new TextEncoder();

export const DEFAULT_MAX_PROMPT_BYTES = 1024 * 1024;

export function promptBytes(text: string): number {
  return encoder.encode(text).length;
}

export function promptTooLong(text: string, maxBytes: number): boolean {
  // Each UTF-16 unit is at most 3 bytes: short texts need no encoding to be judged.
  if (text.length * 3 <= maxBytes) return false;
  return promptBytes(text) > maxBytes;
}

// A byte count for people: 1536 -> "1.5 KiB".
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1).replace(/\.0$/, '')} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1).replace(/\.0$/, '')} MiB`;
}
