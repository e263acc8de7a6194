import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../src/lib/markdown';

// Each input must come out without anything that runs: no script element, no event
// handler attribute, no javascript: address.
const HOSTILE = [
  '<script>window.pwned = 1</script>',
  '<img src=x onerror="window.pwned = 1">',
  '[click](javascript:window.pwned=1)',
  '[click](JaVaScRiPt:alert(1))',
  '![x](javascript:alert(1))',
  '<a href="javascript:alert(1)">a</a>',
  '<svg onload=alert(1)></svg>',
  '<iframe src="https://example.com"></iframe>',
  '<div style="background:url(javascript:alert(1))">x</div>',
  '```html\n<script>alert(1)</script>\n```',
  '`<img src=x onerror=alert(1)>`',
  '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
  '<details open ontoggle=alert(1)>',
  '&lt;script&gt;alert(1)&lt;/script&gt;',
];

describe('sanitised markdown', () => {
  it.each(HOSTILE)('%s renders as inert HTML', (input) => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown(input);
    expect(box.querySelector('script, iframe, svg, style')).toBeNull();
    for (const el of box.querySelectorAll('*')) {
      for (const attr of el.attributes) {
        expect(attr.name.startsWith('on')).toBe(false);
        expect(/^\s*(javascript|data):/i.test(attr.value)).toBe(false);
      }
    }
  });

  it('shows raw HTML as text', () => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown('<b>bold</b> & <script>x</script>');
    expect(box.textContent).toContain('<b>bold</b>');
    expect(box.querySelector('b')).toBeNull();
  });

  it('keeps ordinary markdown: emphasis, links that open apart, images, code with a copy button', () => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown('**a** [l](https://example.com) ![](images/wx.png)\n\n```python\nprint(1)\n```');
    expect(box.querySelector('strong')?.textContent).toBe('a');
    const link = box.querySelector('a')!;
    expect(link.getAttribute('href')).toBe('https://example.com');
    expect(link.getAttribute('rel')).toContain('noopener');
    expect(box.querySelector('img')?.getAttribute('src')).toBe('images/wx.png');
    expect(box.querySelector('pre code')?.textContent).toBe('print(1)\n');
    expect(box.querySelector('button.copy-code')).not.toBeNull();
  });
});

describe('scrolling boxes are reachable by keyboard', () => {
  it('code blocks and tables are focusable and keep their content', () => {
    const html = renderMarkdown('```\nx\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelector('pre')?.getAttribute('tabindex')).toBe('0');
    const box = doc.querySelector('div.table-scroll');
    expect(box?.getAttribute('tabindex')).toBe('0');
    expect(box?.querySelector('table td')?.textContent).toBe('1');
    expect(doc.querySelector('blockquote')?.textContent?.trim()).toBe('quoted');
  });
});

describe('formulas', () => {
  it.each([
    ['$x^2$ inline', 1, false],
    ['$$\\frac{a}{b}$$ inline display', 1, true],
    ['before\n\n$$\n\\sum_{i=1}^n i\n$$\n\nafter', 1, true],
    ['prices: $5 and $10', 0, false],
    ['a lone $ sign', 0, false],
    ['`$x$` in code', 0, false],
    ['escaped \\$x$ stays', 0, false],
  ])('%s: %i formula(s)', async (text, count, display) => {
    const { whenLoaded } = await import('../src/lib/lazyFeatures');
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown(text);
    // A placeholder until KaTeX is in, the formula itself after.
    expect(box.querySelectorAll('[data-wait=math], math').length).toBe(count);
    if (!count) return;
    // KaTeX comes on demand; once in, the formula renders as MathML, through the sanitiser.
    await whenLoaded('katex');
    box.innerHTML = renderMarkdown(text);
    const math = box.querySelector('math');
    expect(math).not.toBeNull();
    expect(math!.getAttribute('display') === 'block').toBe(display);
    expect(box.querySelector('[style], script')).toBeNull();
  });

  it('a diagram waits as its source, shown as code', () => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown('```mermaid\ngraph TD\n  A["<img src=x onerror=alert(1)>"] --> B\n```');
    const wait = box.querySelector('[data-wait=mermaid]')!;
    expect(wait.querySelector('code')?.textContent).toContain('graph TD');
    expect(box.querySelector('img')).toBeNull();
  });
});
