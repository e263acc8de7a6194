// A search hit's snippet in pieces, the matched words marked, so that it is shown as text
// with no markup of the server's.
export interface SnippetPart {
  text: string;
  hit: boolean;
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function snippetParts(snippet: string, query: string): SnippetPart[] {
  const terms = query
    .split(/\s+/)
    .filter((w) => w !== '')
    .sort((a, b) => b.length - a.length)
    .map(escapeRegExp);
  if (!terms.length || !snippet) return snippet ? [{ text: snippet, hit: false }] : [];
  const parts: SnippetPart[] = [];
  const re = new RegExp(terms.join('|'), 'giu');
  let at = 0;
  for (const m of snippet.matchAll(re)) {
    if (m.index > at) parts.push({ text: snippet.slice(at, m.index), hit: false });
    parts.push({ text: m[0], hit: true });
    at = m.index + m[0].length;
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), hit: false });
  return parts;
}
