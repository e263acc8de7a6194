// Markdown of a growing answer, rendered in blocks: a block that nothing more can change is
// rendered once and kept; each update parses and renders only the text after the last kept
// block, so that an answer costs in proportion to its length, not to its square.
//
// A top-level block is kept once the block after it has begun on a complete line and the
// line after that is complete too: markdown-it has then seen the line that ends it for good
// (a fence closed or a new block opened), and a half-written last line (a "```" that becomes
// inline code, a table's delimiter row gone wrong) can no longer take it back. Fences, lists,
// tables and block quotes are single top-level blocks, so a split never falls inside one.
//
// A paragraph that goes on growing (one long line of prose) is split too, inside its text:
// the words before a space that no inline construct can reach back over are rendered once,
// and each update parses only what follows them, so that a piece costs the same at the end
// of a long paragraph as at its start.
import type Token from 'markdown-it/lib/token.mjs';
import { md, renderTokens, sanitize } from './markdown';

interface Block {
  start: number; // first token
  end: number; // one past the last token
  line: number; // first source line
}

function topLevelBlocks(tokens: Token[]): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < tokens.length) {
    const start = i;
    const line = tokens[i]!.map?.[0] ?? 0;
    if (tokens[i]!.nesting === 1) {
      let depth = 0;
      do {
        depth += tokens[i]!.nesting;
        i++;
      } while (depth > 0 && i < tokens.length);
    } else i++;
    blocks.push({ start, end: i, line });
  }
  return blocks;
}

// Offset of the start of line `line` in text.
function lineOffset(text: string, line: number): number {
  let at = 0;
  for (let n = 0; n < line; n++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) return text.length;
    at = nl + 1;
  }
  return at;
}

function countLines(text: string): number {
  let n = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

// Characters that may open or close an inline construct whose other end could come later
// (code, emphasis, strikethrough, links, images, autolinks, entities, escapes, formulas) or
// turn the line into a table row; \r and \0 are rewritten before parsing, which would move
// the offsets. A paragraph's text is split only before the first of them.
const REACHES_BACK = /[`*_~[\]<>\\!&$|\r\0]/;
// The growing rest of a paragraph is split again once it is this long.
const SPLIT_AFTER = 256;

// The HTML of a run of a paragraph's text, sanitised as it would be inside its paragraph;
// null when sanitising changed its shape.
function inlineHtml(tokens: Token[], env: object): string | null {
  const html = sanitize(`<p>${md.renderer.renderInline(tokens, md.options, env)}</p>`);
  return html.startsWith('<p>') && html.endsWith('</p>') ? html.slice(3, -4) : null;
}

// Where the text of a paragraph may be split: the last word start (a letter after a space)
// before `limit`, outside code spans and before any character that could reach back. A code
// span closed before it is safe (its opening run matches the first equal run after it); an
// opening run with no match yet is not. 0 when there is none.
function splitPoint(text: string, limit: number): number {
  const end = Math.min(limit, text.length - 1);
  let best = 0;
  for (let at = 0; at <= end; ) {
    const c = text[at]!;
    if (c === '`') {
      let run = at + 1;
      while (text[run] === '`') run++;
      const close = closingRun(text, run, run - at);
      if (close < 0) break;
      at = close;
      continue;
    }
    if (REACHES_BACK.test(c)) break;
    if (at > 0 && text[at - 1] === ' ' && /\p{L}/u.test(c)) best = at;
    at++;
  }
  return best;
}

// One past the first run of exactly `length` backticks at or after `from`; -1 when none.
function closingRun(text: string, from: number, length: number): number {
  for (let at = text.indexOf('`', from); at >= 0; at = text.indexOf('`', at)) {
    let run = at + 1;
    while (text[run] === '`') run++;
    if (run - at === length) return run;
    at = run;
  }
  return -1;
}

// The last block of the tail, a paragraph still growing, and the tail's blocks before it.
interface LiveParagraph {
  pre: string; // HTML of the tail's blocks before the paragraph
  lines: number[]; // first line of each of those blocks and of the paragraph, from `kept`
  linesBefore: number; // complete lines from `kept` to `split`
  split: number; // the paragraph's text before this offset is rendered in `parts`
  parts: string[];
  rest: string; // inline HTML of the paragraph's text from `split`
  refs: Record<string, unknown>;
}

export interface Update {
  reset: boolean; // the text was not a continuation: drop everything shown and start again
  added: string[]; // HTML of blocks kept since the last update, in order
  tail: string; // HTML of the rest, to replace the previous tail (empty when `para` is set)
  // The tail is `live`: its blocks before a growing paragraph, and that paragraph, whose
  // text gained `added` (inline HTML, once) and now ends in `rest`. fresh: draw it anew.
  para?: { fresh: boolean; added: string[]; rest: string };
}

export class IncrementalMarkdown {
  private text = '';
  private kept = 0; // text before this offset is in `blocks`
  // Link references defined in the kept text; those in the rest are parsed with it, since
  // a half-written one must not stick.
  private refs: Record<string, unknown> = {};
  private env: { references?: Record<string, unknown> } = {};
  readonly blocks: string[] = [];
  tail = '';
  private para: LiveParagraph | null = null;
  // How many times a block was rendered as kept; a kept block is never rendered again.
  keptRenders = 0;
  // Characters of text the last update parsed.
  parsed = 0;

  // final: the answer is complete; its last block is kept too.
  update(text: string, final = false): Update {
    let reset = false;
    if (!text.startsWith(this.text) || text.length < this.kept) {
      reset = true;
      this.kept = 0;
      this.blocks.length = 0;
      this.refs = {};
      this.para = null;
    }
    this.text = text;
    if (!reset && !final && this.para) {
      const u = this.growParagraph(text, this.para);
      if (u) return u;
    }
    this.para = null;
    const base = this.kept;
    const rest = text.slice(this.kept);
    this.env = { references: { ...this.refs } };
    const tokens = md.parse(rest, this.env);
    this.parsed = rest.length;
    const blocks = topLevelBlocks(tokens);
    const complete = countLines(rest);
    let keep = 0;
    if (final) keep = blocks.length;
    else while (keep + 1 < blocks.length && blocks[keep + 1]!.line + 1 < complete) keep++;
    const added: string[] = [];
    for (let b = 0; b < keep; b++) {
      added.push(renderTokens(tokens.slice(blocks[b]!.start, blocks[b]!.end), this.env));
      this.keptRenders++;
    }
    this.blocks.push(...added);
    if (final) {
      this.kept = text.length;
      this.tail = '';
    } else if (!blocks.length) {
      // Only blank lines or references so far: what they start is not known yet.
      this.tail = '';
    } else {
      const offset = lineOffset(rest, blocks[keep]!.line);
      const keptText = rest.slice(0, offset);
      if (/^ {0,3}\[[^\]]+\]:/m.test(keptText)) {
        const env = { references: { ...this.refs } };
        md.parse(keptText, env);
        this.refs = env.references;
      }
      this.kept += offset;
      this.para = this.liveParagraph(text, base, rest, tokens, blocks.slice(keep));
      if (this.para) {
        this.tail = '';
        return { reset, added, tail: '', para: { fresh: true, added: [...this.para.parts], rest: this.para.rest } };
      }
      this.tail = renderTokens(tokens.slice(blocks[keep]!.start), this.env);
    }
    return { reset, added, tail: this.tail };
  }

  // The tail, when it ends in a paragraph: rendered with the paragraph's text split where
  // nothing can reach back, so that the next updates go on from there. base: the offset in
  // text that `rest` and the blocks' lines count from.
  private liveParagraph(text: string, base: number, rest: string, tokens: Token[], tail: Block[]): LiveParagraph | null {
    const last = tail[tail.length - 1]!;
    if (last.end !== tokens.length || last.end - last.start !== 3 || tokens[last.start]!.type !== 'paragraph_open') return null;
    const inline = tokens[last.start + 1]!;
    const content = inline.content;
    const lineStart = base + lineOffset(rest, last.line);
    let start = lineStart;
    while (text[start] === ' ' || text[start] === '\t') start++;
    if (!text.startsWith(content, start)) return null;
    const at = splitPoint(content, content.length);
    const env = { references: this.env.references ?? {} };
    let parts: string[] = [];
    let restHtml: string | null;
    if (at > 0) {
      const head = inlineHtml(md.parseInline(content.slice(0, at), env)[0]!.children ?? [], env);
      restHtml = inlineHtml(md.parseInline(content.slice(at), env)[0]!.children ?? [], env);
      if (head === null) return null;
      parts = [head];
    } else restHtml = inlineHtml(inline.children ?? [], env);
    if (restHtml === null) return null;
    const first = tail[0]!;
    const pre = last === first ? '' : renderTokens(tokens.slice(first.start, last.start), this.env);
    return {
      pre,
      lines: tail.map((b) => b.line - first.line),
      linesBefore: countLines(text.slice(this.kept, start + at)),
      split: start + at,
      parts,
      rest: restHtml,
      refs: env.references,
    };
  }

  // An update while the tail ends in a growing paragraph: parses only the paragraph's text
  // after its split, and splits it again once that grew long. null when the text did more
  // than lengthen the paragraph (a new block, a heading underline, a table row), or when a
  // block before it may now be kept: the whole tail is parsed again then.
  private growParagraph(text: string, p: LiveParagraph): Update | null {
    const rest = text.slice(p.split);
    if (/[|\r\0]/.test(rest)) return null;
    let env = { references: { ...p.refs } };
    const tokens = md.parse(rest, env);
    this.parsed = rest.length;
    if (tokens.length !== 3 || tokens[0]!.type !== 'paragraph_open' || tokens[0]!.map?.[0] !== 0) return null;
    const complete = p.linesBefore + countLines(rest);
    if (p.lines.length > 1 && p.lines[1]! + 1 < complete) return null;
    const content = tokens[1]!.content;
    const added: string[] = [];
    let restHtml: string | null = null;
    const at = content.length > SPLIT_AFTER ? splitPoint(content, content.length) : 0;
    if (at > 0) {
      env = { references: { ...p.refs } };
      const head = inlineHtml(md.parseInline(content.slice(0, at), env)[0]!.children ?? [], env);
      restHtml = inlineHtml(md.parseInline(content.slice(at), env)[0]!.children ?? [], env);
      this.parsed += content.length;
      if (head !== null && restHtml !== null) {
        added.push(head);
        p.parts.push(head);
        p.linesBefore += countLines(content.slice(0, at));
        p.split += at;
      } else restHtml = null;
    }
    restHtml ??= inlineHtml(tokens[1]!.children ?? [], env);
    if (restHtml === null) return null;
    p.rest = restHtml;
    return { reset: false, added: [], tail: '', para: { fresh: false, added, rest: restHtml } };
  }

  get html(): string {
    return this.blocks.join('') + (this.live ? `${this.live.pre}<p>${this.live.parts.join('')}${this.live.rest}</p>\n` : this.tail);
  }

  // The tail while it ends in a growing paragraph, to draw it anew.
  get live(): { pre: string; parts: readonly string[]; rest: string } | null {
    return this.para;
  }

  // Characters parsed by the next update that are no part of what is kept.
  get pending(): number {
    return this.text.length - (this.para ? this.para.split : this.kept);
  }
}

// Answers still arriving, by message, so that one scrolled away and back goes on from where
// it was.
export const liveDocs = new Map<string, IncrementalMarkdown>();
