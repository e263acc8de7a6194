// The HTML of messages already rendered, by message and content, so that a message scrolled
// back into view or a chat opened again is not rendered a second time. The oldest go first.
const LIMIT = 4000;
const entries = new Map<string, { content: string; html: string }>();

export function cachedHtml(key: string, content: string): string | undefined {
  const e = entries.get(key);
  if (!e || e.content !== content) return undefined;
  entries.delete(key);
  entries.set(key, e);
  return e.html;
}

export function keepHtml(key: string, content: string, html: string): void {
  entries.delete(key);
  entries.set(key, { content, html });
  if (entries.size > LIMIT) entries.delete(entries.keys().next().value!);
}
