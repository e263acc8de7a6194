import { describe, expect, it } from 'vitest';
import { centredTop, Heights, rowAt, visibleRange } from '../src/lib/virtualList';

describe('virtual list layout', () => {
  // Rows of 100, 50, 200, 100 px: tops at 0, 100, 150, 350; all 450.
  const heights = new Heights(100);
  ['a', 'b', 'c', 'd'].forEach((k, i) => heights.set(k, [100, 50, 200, 100][i]!));
  const offsets = heights.layout(['a', 'b', 'c', 'd']);

  it.each([
    [0, 0],
    [99, 0],
    [100, 1],
    [149, 1],
    [150, 2],
    [449, 3],
    [450, 4],
  ])('the row at %i px is %i', (y, row) => {
    expect(rowAt(offsets, y)).toBe(row);
  });

  it.each([
    [0, 100, 0, [0, 2]],
    [120, 20, 0, [1, 2]],
    [120, 100, 0, [1, 3]],
    [400, 100, 0, [3, 4]],
    [200, 10, 100, [1, 3]],
    [0, 1000, 0, [0, 4]],
    [900, 100, 100, [3, 4]],
  ] as const)('top %i, viewport %i, overscan %i draws rows %j', (top, viewport, overscan, range) => {
    expect(visibleRange(offsets, top, viewport, overscan)).toEqual(range);
  });

  it.each([
    ['a row shorter than the view, centred', 2, 400, 50],
    ['a row taller than the view, at its top', 2, 100, 150],
    ['the first row, never above the list', 0, 400, 0],
    ['the last row, centred', 3, 300, 250],
  ])('scrolling to %s', (_, row, viewport, top) => {
    expect(centredTop(offsets, row, viewport)).toBe(top);
  });

  it('counts rows never drawn as the mean of those measured, and a new height moves the rows below', () => {
    expect(heights.get('never drawn')).toBe(112.5);
    expect(heights.set('b', 50)).toBe(false);
    expect(heights.set('b', 150)).toBe(true);
    expect(Array.from(heights.layout(['a', 'b', 'c']))).toEqual([0, 100, 250, 450]);
    expect(visibleRange(new Float64Array([0]), 0, 100, 100)).toEqual([0, 0]);
  });
});
