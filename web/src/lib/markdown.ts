// Markdown of answers to safe HTML. markdown-it never passes raw HTML through, and DOMPurify
// cleans every piece of HTML the app puts into the page. Code blocks are highlighted once
// their language has been loaded; the first render of a new language shows plain code and
// asks for a re-render when the grammar is in.
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/core';

type Loader = () => Promise<{ default: Parameters<typeof hljs.registerLanguage>[1] }>;

const LANGUAGES: Record<string, Loader> = {
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  css: () => import('highlight.js/lib/languages/css'),
  go: () => import('highlight.js/lib/languages/go'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  python: () => import('highlight.js/lib/languages/python'),
  rust: () => import('highlight.js/lib/languages/rust'),
  sql: () => import('highlight.js/lib/languages/sql'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};
const ALIASES: Record<string, string> = {
  sh: 'bash', shell: 'bash', 'c++': 'cpp', js: 'javascript', ts: 'typescript', py: 'python',
  html: 'xml', yml: 'yaml', rs: 'rust', golang: 'go',
};

const loading = new Map<string, Promise<void>>();
const listeners = new Set<() => void>();

// Calls back whenever a grammar arrives; returns the function that stops the calls.
export function onLanguageLoaded(callback: () => void): () => void {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

function languageOf(info: string): string | undefined {
  const name = info.trim().split(/\s+/)[0]?.toLowerCase() ?? '';
  const lang = ALIASES[name] ?? name;
  return lang in LANGUAGES ? lang : undefined;
}

function requestLanguage(lang: string): void {
  if (loading.has(lang)) return;
  loading.set(
    lang,
    LANGUAGES[lang]!()
      .then((m) => {
        hljs.registerLanguage(lang, m.default);
        for (const l of listeners) l();
      })
      .catch(() => {}),
  );
}

const md: MarkdownIt = new MarkdownIt({ html: false, linkify: true, breaks: true });

md.renderer.rules.fence = (tokens, idx) => {
  const token = tokens[idx]!;
  const lang = languageOf(token.info);
  let body: string;
  if (lang && hljs.getLanguage(lang)) {
    body = hljs.highlight(token.content, { language: lang, ignoreIllegals: true }).value;
  } else {
    if (lang) requestLanguage(lang);
    body = md.utils.escapeHtml(token.content);
  }
  const cls = lang ? ` class="hljs language-${lang}"` : ' class="hljs"';
  // The block scrolls sideways: focusable, so that the keyboard can scroll it too.
  return `<div class="code-block"><button type="button" class="copy-code" data-copy="1">copy</button><pre tabindex="0"><code${cls}>${body}</code></pre></div>`;
};

// A wide table scrolls in a box of its own instead of widening the page.
md.renderer.rules.table_open = () => '<div class="table-scroll" tabindex="0"><table>\n';
md.renderer.rules.table_close = () => '</table></div>\n';

DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A') {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer nofollow');
  }
});

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_TAGS: ['style', 'form', 'input', 'textarea'], FORBID_ATTR: ['style'] });
}

export function renderMarkdown(text: string): string {
  return sanitize(md.render(text));
}
