// The server's fixed texts, from the one table the server keeps (texts.json is written
// from it by scripts/texts_json.sh): which replies are notices, and each text in the
// interface's language.
import table from './texts.json';

export type TextUse = 'notice' | 'notice-prefix' | 'answer' | 'answer-prefix';
export interface ServerText {
  name: string;
  use: TextUse;
  wire: string;
  english: string;
  chinese: string;
}
export type ServerLocale = 'en' | 'zh';

export const SERVER_TEXTS = table as ServerText[];

const exact = new Map(SERVER_TEXTS.filter((t) => !t.use.endsWith('-prefix')).map((t) => [t.wire, t]));
const prefixes = SERVER_TEXTS.filter((t) => t.use.endsWith('-prefix'));

function find(text: string): { entry: ServerText; rest: string } | undefined {
  const entry = exact.get(text);
  if (entry) return { entry, rest: '' };
  const prefix = prefixes.find((t) => text.startsWith(t.wire));
  return prefix ? { entry: prefix, rest: text.slice(prefix.wire.length) } : undefined;
}

// A reply that the server sends as a notice rather than as the model's answer.
export function isNotice(text: string): boolean {
  const found = find(text);
  return found !== undefined && found.entry.use.startsWith('notice');
}

export function isKnownServerText(text: string): boolean {
  return find(text.trim()) !== undefined;
}

// The text in the interface's language: a known server text in that language (a
// prefix's rest kept as the server sent it), anything unknown as the server sent it.
export function serverText(text: string, locale: ServerLocale): string {
  const found = find(text.trim());
  if (!found) return text;
  return (locale === 'en' ? found.entry.english : found.entry.chinese) + found.rest;
}
