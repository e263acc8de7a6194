// Markdown of answers to safe HTML. markdown-it never passes raw HTML through, and DOMPurify
// cleans every piece of HTML the app puts into the page. A code block whose grammar, a
// formula or a diagram whose library is not in yet is left as a placeholder (data-wait)
// that lazyFeatures fills in place when it arrives.
import MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import type Token from 'markdown-it/lib/token.mjs';
import DOMPurify from 'dompurify';
import {
  grammarReady,
  highlight,
  katexReady,
  languageOf,
  requestKatex,
  requestLanguage,
  requestMermaid,
  texToMathml,
} from './lazyFeatures';
import { t } from '../i18n';

export const md: MarkdownIt = new MarkdownIt({ html: false, linkify: true, breaks: true });
const escape = md.utils.escapeHtml;

md.renderer.rules.fence = (tokens, idx) => {
  const token = tokens[idx]!;
  const name = token.info.trim().split(/\s+/)[0]?.toLowerCase() ?? '';
  if (name === 'mermaid') {
    requestMermaid();
    return `<div class="mermaid-block" data-wait="mermaid"><pre tabindex="0"><code>${escape(token.content)}</code></pre></div>`;
  }
  const lang = languageOf(token.info);
  let code: string;
  if (lang && grammarReady(lang)) {
    code = `<code class="hljs language-${lang}">${highlight(token.content, lang)}</code>`;
  } else if (lang) {
    requestLanguage(lang);
    code = `<code class="hljs language-${lang}" data-wait="code" data-lang="${lang}">${escape(token.content)}</code>`;
  } else {
    code = `<code class="hljs">${escape(token.content)}</code>`;
  }
  // The block scrolls sideways: focusable, so that the keyboard can scroll it too.
  return `<div class="code-block"><button type="button" class="copy-code" data-copy="1">${escape(t('copy'))}</button><pre tabindex="0">${code}</pre></div>`;
};

// A wide table scrolls in a box of its own instead of widening the page.
md.renderer.rules.table_open = () => '<div class="table-scroll" tabindex="0"><table>\n';
md.renderer.rules.table_close = () => '</table></div>\n';

// Formulas: $...$ inline, $$...$$ inline or as a block of their own. A "$" that opens must be
// followed by a non-space and one that closes preceded by a non-space and not followed by a
// digit, so that prices ("$5 and $10") stay text.
function mathInline(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x24 /* $ */) return false;
  const display = src.charCodeAt(start + 1) === 0x24;
  const open = display ? 2 : 1;
  const first = src[start + open];
  if (first === undefined || /\s/.test(first) || first === '$') return false;
  let end = start + open;
  for (;;) {
    end = src.indexOf(display ? '$$' : '$', end);
    if (end < 0) return false;
    if (src[end - 1] === '\\') {
      end++;
      continue;
    }
    if (!display && (/\s/.test(src[end - 1]!) || /\d/.test(src[end + 1] ?? ''))) {
      end++;
      continue;
    }
    break;
  }
  if (!silent) {
    const token = state.push('math_inline', 'math', 0);
    token.content = src.slice(start + open, end);
    token.markup = display ? '$$' : '$';
  }
  state.pos = end + open;
  return true;
}

function mathBlock(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  const lineText = (n: number) => state.src.slice(state.bMarks[n]! + state.tShift[n]!, state.eMarks[n]!);
  if (state.sCount[startLine]! - state.blkIndent >= 4) return false;
  const first = lineText(startLine);
  if (!first.startsWith('$$')) return false;
  let body = first.slice(2);
  let line = startLine;
  let closed = body.trimEnd().endsWith('$$');
  if (closed) body = body.trimEnd().slice(0, -2);
  while (!closed) {
    line++;
    if (line >= endLine) break;
    const text = lineText(line);
    // A blank line ends it, as it ends a paragraph: an unclosed "$$" never spans blocks.
    if (!text.trim()) break;
    if (text.trimEnd().endsWith('$$')) {
      body += `\n${text.trimEnd().slice(0, -2)}`;
      closed = true;
    } else body += `\n${text}`;
  }
  if (!closed || !body.trim()) return false;
  if (silent) return true;
  const token = state.push('math_block', 'math', 0);
  token.block = true;
  token.content = body.trim();
  token.map = [startLine, line + 1];
  token.markup = '$$';
  state.line = line + 1;
  return true;
}

function renderMath(tex: string, display: boolean): string {
  if (katexReady()) return texToMathml(tex, display);
  requestKatex();
  return `<span class="math-tex" data-wait="math" data-display="${display ? 1 : 0}">${escape(tex)}</span>`;
}

md.inline.ruler.after('escape', 'math_inline', mathInline);
md.block.ruler.after('blockquote', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
md.renderer.rules.math_inline = (tokens, idx) => renderMath(tokens[idx]!.content, tokens[idx]!.markup === '$$');
md.renderer.rules.math_block = (tokens, idx) => `<div class="math-block">${renderMath(tokens[idx]!.content, true)}</div>\n`;

DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A') {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer nofollow');
  }
});

const PURIFY = { FORBID_TAGS: ['style', 'form', 'input', 'textarea'], FORBID_ATTR: ['style'] };

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, PURIFY);
}

// The rendering of some of a parse's tokens (one block or a run of them).
export function renderTokens(tokens: Token[], env: object): string {
  return sanitize(md.renderer.render(tokens, md.options, env));
}

export function renderMarkdown(text: string): string {
  return sanitize(md.render(text));
}
