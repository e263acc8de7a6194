// Markdown of a growing answer, rendered in blocks: a block that nothing more can change is
// rendered once and kept; each update parses and renders only the text after the last kept
// block, so that an answer costs in proportion to its length, not to its square.
//
// A top-level block is kept once the block after it has begun on a complete line and the
// line after that is complete too: markdown-it has then seen the line that ends it for good
// (a fence closed or a new block opened), and a half-written last line (a "```" that becomes
// inline code, a table's delimiter row gone wrong) can no longer take it back. Fences, lists,
// tables and block quotes are single top-level blocks, so a split never falls inside one.
import type Token from 'markdown-it/lib/token.mjs';
import { md, renderTokens } from './markdown';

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

export interface Update {
  reset: boolean; // the text was not a continuation: drop everything shown and start again
  added: string[]; // HTML of blocks kept since the last update, in order
  tail: string; // HTML of the rest, to replace the previous tail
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
  // How many times a block was rendered as kept; a kept block is never rendered again.
  keptRenders = 0;

  // final: the answer is complete; its last block is kept too.
  update(text: string, final = false): Update {
    let reset = false;
    if (!text.startsWith(this.text) || text.length < this.kept) {
      reset = true;
      this.kept = 0;
      this.blocks.length = 0;
      this.refs = {};
    }
    this.text = text;
    const rest = text.slice(this.kept);
    this.env = { references: { ...this.refs } };
    const tokens = md.parse(rest, this.env);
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
      this.tail = renderTokens(tokens.slice(blocks[keep]!.start), this.env);
    }
    return { reset, added, tail: this.tail };
  }

  get html(): string {
    return this.blocks.join('') + this.tail;
  }

  // Characters parsed by the next update that are no part of a kept block.
  get pending(): number {
    return this.text.length - this.kept;
  }
}

// Answers still arriving, by message, so that one scrolled away and back goes on from where
// it was.
export const liveDocs = new Map<string, IncrementalMarkdown>();
