import { describe, expect, it, vi } from 'vitest';
import { IncrementalMarkdown } from '../src/lib/incremental';
import { renderMarkdown } from '../src/lib/markdown';
import { onFeatureLoaded, upgradeWaiting, whenLoaded } from '../src/lib/lazyFeatures';
import { sanitize } from '../src/lib/markdown';

// Documents whose blocks a split could get wrong: a fence with blank lines inside, a loose
// list, a table, a setext heading, a block quote, a list that a paragraph interrupts, a
// reference defined before its use, display math.
const DOCS = [
  'intro line\n\n```\nplain code\n\nstill code\n```\n\nafter the fence',
  '- one\n\n- two\n\n  more of two\n\nnot in the list',
  '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nbelow',
  'Title\n=====\n\ntext\n---\n\nend',
  '> quoted\nlazy line\n\n> second quote',
  'para\n- item\n- item 2\n\n1. first\n2. second\n',
  '[ref]: https://example.com\n\nsee [ref] here\n\nand again [ref]',
  'before\n\n$$\nx^2\n$$\n\nafter $y$',
  '# head\nline one\nline two\n    not code\n```\nunclosed fence\nstill',
];

const words = (n: number, tag: string): string => Array.from({ length: n }, (_, i) => `${tag}${i}`).join(' ');
// Long paragraphs, which are split inside their text: constructs opened early and closed
// late, addresses, link references, a line that becomes a heading underline or a table,
// hard breaks, a list that interrupts, code spans closed early and late, letters beyond ASCII.
const LONG = [
  `${words(300, 'w')} and **bold** then ${words(100, 'x')}`,
  `*opened ${words(120, 'e')} closed* late, \`tick ${words(80, 't')} tock\` and [link ${words(70, 'l')}](https://example.com/a) done`,
  `first\n\n${words(200, 'a')} see example.com, or https://x.org/p?q=1. ok ${words(80, 'b')}\n\nnext`,
  `${words(150, 'h')}\n${words(150, 'g')}\n===\n\nafter`,
  `${words(150, 'h')} a | b\n--|--\n1 | 2`,
  `p ${words(120, 'q')}\n${words(90, 'r')}  \n${words(90, 's')}\n- item\n\n1. one`,
  `[r]: /u\n\n${words(200, 'z')} [r] ${words(100, 'y')} end`,
  `${words(100, 'c')} \`code one\` ${words(100, 'd')} \`\`two \` in\`\` ${words(100, 'f')} \`open ${words(100, 'g')}\` shut ${words(50, 'k')}`,
  `intro\n\n${words(150, 'ä')} ${words(150, 'ß')} 12 34 ${words(60, 'é')}`,
];

// Feeds the text in pieces as a stream would; the finished answer's last update is final.
function stream(text: string, piece: number): IncrementalMarkdown {
  const doc = new IncrementalMarkdown();
  for (let n = piece; n < text.length; n += piece) doc.update(text.slice(0, n));
  doc.update(text, true);
  return doc;
}

describe('incremental markdown', () => {
  it.each(DOCS)('renders %j piece by piece as the whole text would render', (text) => {
    for (const piece of [1, 3, 17]) expect(stream(text, piece).html).toBe(renderMarkdown(text));
  });

  it.each(LONG.map((text, i) => [i, text]))('shows after every piece of long text %i what the text so far renders as', (_, text) => {
    for (const piece of [7, 23]) {
      const doc = new IncrementalMarkdown();
      for (let n = piece; n < text.length; n += piece) {
        doc.update(text.slice(0, n));
        expect(doc.html).toBe(renderMarkdown(text.slice(0, n)));
      }
      doc.update(text, true);
      expect(doc.html).toBe(renderMarkdown(text));
    }
  });

  it('parses no more per piece at the end of a long paragraph than at its start', () => {
    // One line of 20,000 characters after a few short paragraphs, as a long answer's last
    // paragraph streams.
    const text = `${words(30, 'intro')}\n\n${words(30, 'more')}\n\n${words(3000, 'tail')}`;
    const doc = new IncrementalMarkdown();
    const parsed: number[] = [];
    for (let n = 5; n < text.length; n += 5) {
      doc.update(text.slice(0, n));
      parsed.push(doc.parsed);
    }
    const early = Math.max(...parsed.slice(0, parsed.length / 10));
    const late = Math.max(...parsed.slice((parsed.length * 9) / 10));
    expect(text.length).toBeGreaterThan(20_000);
    expect(late).toBeLessThanOrEqual(early);
    expect(late).toBeLessThan(1000);
    doc.update(text, true);
    expect(doc.html).toBe(renderMarkdown(text));
  });

  it('goes on splitting a long paragraph after a code span it closed', () => {
    const text = `${words(50, 'a')} \`x = 1\` ${words(3000, 'b')}`;
    const doc = new IncrementalMarkdown();
    let late = 0;
    for (let n = 5; n < text.length; n += 5) {
      doc.update(text.slice(0, n));
      if (n > text.length / 2) late = Math.max(late, doc.parsed);
    }
    expect(late).toBeLessThan(1000);
    doc.update(text, true);
    expect(doc.html).toBe(renderMarkdown(text));
  });

  it('renders a finished block once and parses only the text after it', () => {
    const blocks = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} with some words.\n\n\`\`\`python\nx = ${i}\n\`\`\`\n\n`);
    const text = blocks.join('');
    const doc = new IncrementalMarkdown();
    let longest = 0;
    for (let n = 1; n <= text.length; n += 5) {
      doc.update(text.slice(0, n));
      longest = Math.max(longest, doc.pending);
    }
    doc.update(text, true);
    // Two blocks per paragraph-and-fence: each rendered as finished exactly once.
    expect(doc.keptRenders).toBe(80);
    expect(doc.blocks.length).toBe(80);
    // What is parsed again on each piece stays about one block long, however long the answer.
    expect(longest).toBeLessThan(blocks[0]!.length * 2);
  });

  it('keeps what it showed when pieces only add text, and starts again when they do not', () => {
    const doc = new IncrementalMarkdown();
    doc.update('one\n\ntwo\n\nthree\n');
    const kept = [...doc.blocks];
    expect(kept.length).toBeGreaterThan(0);
    const more = doc.update('one\n\ntwo\n\nthree\n\nfour\n');
    expect(more.reset).toBe(false);
    expect(doc.blocks.slice(0, kept.length)).toEqual(kept);
    const other = doc.update('something else');
    expect(other.reset).toBe(true);
    expect(doc.update('something else', true).added.join('')).toBe(renderMarkdown('something else'));
  });

  it('does not split on a half-written line that could still turn into something else', () => {
    const doc = new IncrementalMarkdown();
    // "```" could become the start of inline code once more arrives on its line.
    doc.update('para\n```');
    expect(doc.blocks).toEqual([]);
    doc.update('para\n```x` inline');
    expect(doc.update('para\n```x` inline', true).added.join('')).toBe(renderMarkdown('para\n```x` inline'));
  });
});

describe('a grammar that arrives', () => {
  it('highlights only the code blocks that waited for it, leaving the rest of the message alone', async () => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown('text **kept**\n\n```rust\nfn main() {}\n```\n\n```\nno language\n```');
    const waiting = box.querySelector('code[data-wait=code]')!;
    expect(waiting.getAttribute('data-lang')).toBe('rust');
    const strong = box.querySelector('strong')!;
    const plain = box.querySelectorAll('code')[1]!;
    const arrived = vi.fn();
    const stop = onFeatureLoaded(arrived);
    await whenLoaded('rust');
    stop();
    expect(arrived).toHaveBeenCalledWith('rust');
    const kept = vi.fn();
    expect(upgradeWaiting(box, sanitize, kept)).toBe(true);
    // The same elements, untouched, around a block now highlighted.
    expect(box.querySelector('strong')).toBe(strong);
    expect(box.querySelectorAll('code')[1]).toBe(plain);
    expect(waiting.querySelector('.hljs-keyword')?.textContent).toBe('fn');
    expect(waiting.hasAttribute('data-wait')).toBe(false);
    // Rendered now, the grammar is in at once.
    expect(renderMarkdown('```rust\nfn x() {}\n```')).not.toContain('data-wait');
  });
});
