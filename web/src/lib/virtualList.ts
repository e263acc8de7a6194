// A list that renders only the rows near the viewport. Row heights are measured once drawn
// (ResizeObserver); rows never drawn count as the mean of those measured. When rows above
// the reader change height or arrive (an earlier page), the scroll position moves by as
// much, so that the row the reader looks at stays where it is.
import { computed, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue';

export class Heights {
  private sizes = new Map<string, number>();
  private sum = 0;

  constructor(private readonly estimate: number) {}

  // true when the height is new or changed.
  set(key: string, height: number): boolean {
    const old = this.sizes.get(key);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    this.sum += height - (old ?? 0);
    this.sizes.set(key, height);
    return true;
  }

  get(key: string): number {
    return this.sizes.get(key) ?? (this.sizes.size ? this.sum / this.sizes.size : this.estimate);
  }

  // offsets[i]: the top of row i; offsets[n]: the height of all rows.
  layout(keys: readonly string[]): Float64Array {
    const offsets = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i]! + this.get(keys[i]!);
    return offsets;
  }
}

// The first row whose bottom is below y; the row count when y is past the end.
export function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The rows [start, end) that meet [top - overscan, top + viewport + overscan).
export function visibleRange(offsets: Float64Array, top: number, viewport: number, overscan: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0) return [0, 0];
  // Scrolled past the rows (heights of rows not yet drawn were guessed short): the last ones.
  const start = Math.min(n - 1, rowAt(offsets, Math.max(0, top - overscan)));
  const end = Math.max(start + 1, Math.min(n, rowAt(offsets, top + viewport + overscan) + 1));
  return [start, end];
}

// The scroll offset (within the rows) that shows row i in the middle of the viewport, or
// its top when it is taller than the viewport; never above the first row.
export function centredTop(offsets: Float64Array, i: number, viewport: number): number {
  const height = offsets[i + 1]! - offsets[i]!;
  return Math.max(0, offsets[i]! - Math.max(0, (viewport - height) / 2));
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export interface VirtualOptions {
  estimate: number;
  // The spacer before the first drawn row; the scroller is its offset parent (positioned).
  topSpacer: Ref<HTMLElement | null>;
  // While true the list shows its end (a chat following its newest answer).
  pinned?: () => boolean;
  // Called after a measured change of height, once the DOM has its new spacers.
  resized?: () => void;
  // While true the last row is drawn wherever the reader is (an answer still arriving).
  keepLast?: () => boolean;
}

export function useVirtualList(keys: Ref<readonly string[]>, scroller: Ref<HTMLElement | null>, options: VirtualOptions) {
  const heights = new Heights(options.estimate);
  const version = ref(0);
  const scrollTop = ref(0);
  const viewport = ref(800);
  // Where row 0 would begin in the scroller's content: above it, padding or a greeting.
  let gap = 0;
  const base = () => (options.topSpacer.value?.offsetTop ?? 0) + gap;
  const offsets = computed(() => {
    void version.value;
    return heights.layout(keys.value);
  });
  const range = computed<[number, number]>(() => {
    const o = offsets.value;
    const total = o[o.length - 1]!;
    const top = options.pinned?.() ? total - viewport.value : scrollTop.value - base();
    return visibleRange(o, top, viewport.value, viewport.value);
  });
  const padTop = computed(() => offsets.value[range.value[0]]!);
  // The last row when it is drawn outside the range; the bottom spacer stands for the rows between.
  const lastKept = computed(() => {
    const n = keys.value.length;
    return range.value[1] < n && options.keepLast?.() ? n - 1 : -1;
  });
  const padBottom = computed(() => {
    const o = offsets.value;
    const end = lastKept.value >= 0 ? o.length - 2 : o.length - 1;
    return o[end]! - o[range.value[1]]!;
  });

  // Keeps the row at the top of the view in place when what is above it changes.
  let before: { keys: readonly string[]; offsets: Float64Array } = { keys: keys.value, offsets: offsets.value };
  watch(
    offsets,
    (now) => {
      const old = before;
      before = { keys: keys.value, offsets: now };
      const box = scroller.value;
      if (!box || options.pinned?.()) return;
      const y = scrollTop.value - base();
      if (y <= 0 && old.keys[0] === keys.value[0]) return;
      // The first row that begins in view: what the reader reads stays where it is.
      let i = rowAt(old.offsets, Math.max(0, y));
      if (old.offsets[i]! < y && i + 1 < old.keys.length) i++;
      const key = old.keys[i];
      if (key === undefined) return;
      const j = keys.value.indexOf(key);
      if (j < 0) return;
      const shift = now[j]! - old.offsets[i]!;
      if (Math.abs(shift) >= 0.5) {
        box.scrollTop = scrollTop.value + shift;
        scrollTop.value = box.scrollTop;
      }
    },
    { flush: 'post' },
  );

  const observer = new ResizeObserver((entries) => {
    let changed = false;
    for (const e of entries) {
      const el = e.target as HTMLElement;
      const key = el.dataset.vkey;
      if (key === undefined || !el.isConnected) continue;
      const h = e.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
      if (heights.set(key, h + gap)) changed = true;
    }
    if (changed) {
      version.value++;
      if (options.resized) void nextTick(options.resized);
    }
  });
  const observed = new Set<HTMLElement>();

  // The :ref of each row; the row carries data-vkey.
  function measure(el: unknown): void {
    if (!(el instanceof HTMLElement) || observed.has(el)) return;
    observed.add(el);
    observer.observe(el);
  }
  // Rows gone from the page are no longer watched.
  function prune(): void {
    for (const el of observed) {
      if (!el.isConnected) {
        observer.unobserve(el);
        observed.delete(el);
      }
    }
  }
  watch(range, () => void nextTick(prune), { flush: 'post' });

  function attach(): void {
    const box = scroller.value;
    if (!box) return;
    const style = getComputedStyle(box);
    gap = parseFloat(style.rowGap) || 0;
    viewport.value = box.clientHeight || viewport.value;
    scrollTop.value = box.scrollTop;
  }
  const boxObserver = new ResizeObserver(() => {
    if (scroller.value) viewport.value = scroller.value.clientHeight;
  });
  watch(
    scroller,
    (box, old) => {
      if (old) boxObserver.unobserve(old);
      if (box) {
        boxObserver.observe(box);
        attach();
      }
    },
    { immediate: true },
  );
  function onScroll(): void {
    if (scroller.value) scrollTop.value = scroller.value.scrollTop;
  }
  // Brings the row `key` into the middle of the view. Rows not drawn yet count with guessed
  // heights: placed, drawn and measured, it is placed again until the heights hold.
  async function scrollToKey(key: string, rounds = 6): Promise<boolean> {
    for (let round = 0; round < rounds; round++) {
      const box = scroller.value;
      const i = keys.value.indexOf(key);
      if (!box || i < 0) return false;
      box.scrollTop = base() + centredTop(offsets.value, i, viewport.value);
      scrollTop.value = box.scrollTop;
      const seen = version.value;
      await nextTick();
      // Drawn rows are measured after layout, before the next frame's callbacks.
      await frame();
      await frame();
      if (version.value === seen) return true;
    }
    return true;
  }
  onBeforeUnmount(() => {
    observer.disconnect();
    boxObserver.disconnect();
  });
  return { range, lastKept, padTop, padBottom, measure, onScroll, scrollToKey, offsets, heights };
}
