import { describe, expect, it } from 'vitest';
import { createApp, h, nextTick, reactive } from 'vue';
import MessageBody from '../src/components/MessageBody.vue';
import { renderMarkdown } from '../src/lib/markdown';

const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));

function mount(props: { content: string; streaming: boolean; cacheKey?: string }) {
  const state = reactive({ ...props });
  const host = document.createElement('div');
  const app = createApp({ render: () => h(MessageBody, { ...state }) });
  app.mount(host);
  return { state, box: () => host.querySelector('.markdown')!, unmount: () => app.unmount() };
}

describe('a streaming answer on the page', () => {
  it('keeps the elements of finished blocks and ends as the whole text renders', async () => {
    const text = 'First paragraph.\n\n```\ncode\n```\n\n- a\n- b\n\nlast words';
    const m = mount({ content: '', streaming: true, cacheKey: 'test:stream' });
    let first: Element | null = null;
    for (let n = 1; n <= text.length; n += 4) {
      m.state.content = text.slice(0, n);
      await nextTick();
      await frame();
      const p = m.box().querySelector('p');
      if (n > 30 && p) {
        first ??= p;
        // Once finished, the first paragraph's element is never replaced.
        expect(p).toBe(first);
      }
    }
    m.state.content = text;
    m.state.streaming = false;
    await nextTick();
    await frame();
    expect(m.box().querySelector('p')).toBe(first);
    expect(m.box().innerHTML).toBe(renderMarkdown(text));
    m.unmount();
  });

  it('adds to a long growing paragraph only its new words, keeping the element and its earlier words', async () => {
    const words = Array.from({ length: 1200 }, (_, i) => `word${i}`);
    const m = mount({ content: '', streaming: true, cacheKey: 'test:long' });
    const drawn: number[] = []; // characters of text put into the page, per update
    let added = 0;
    const count = (records: MutationRecord[]): void => {
      for (const r of records) for (const node of r.addedNodes) added += node.textContent?.length ?? 0;
    };
    const seen = new MutationObserver(count);
    seen.observe(m.box(), { childList: true, subtree: true });
    let p: Element | null = null;
    let firstWords: Node | null = null;
    for (let n = 12; n <= words.length; n += 12) {
      m.state.content = `Intro.\n\n${words.slice(0, n).join(' ')}`;
      await nextTick();
      await frame();
      count(seen.takeRecords());
      drawn.push(added);
      added = 0;
      if (n === 300) {
        p = m.box().querySelector('p:last-of-type');
        firstWords = p!.firstChild;
      }
      if (n > 300) {
        expect(m.box().querySelector('p:last-of-type')).toBe(p);
        expect(p!.firstChild).toBe(firstWords);
      }
    }
    seen.disconnect();
    // Each update draws a few hundred characters at most, at the end as at the start.
    expect(Math.max(...drawn.slice(drawn.length / 2))).toBeLessThan(600);
    m.state.streaming = false;
    await nextTick();
    await frame();
    expect(m.box().innerHTML).toBe(renderMarkdown(m.state.content));
    m.unmount();
  });

  it('a message whose text changed under the same key is rendered anew, not shown as kept', async () => {
    const a = mount({ content: '**kept**', streaming: false, cacheKey: 'test:kept' });
    expect(a.box().innerHTML).toBe(renderMarkdown('**kept**'));
    a.unmount();
    const b = mount({ content: '**kept** but edited', streaming: false, cacheKey: 'test:kept' });
    expect(b.box().querySelector('strong')?.textContent).toBe('kept');
    expect(b.box().textContent).toContain('but edited');
    b.unmount();
  });
});
