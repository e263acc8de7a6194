import { describe, expect, it } from 'vitest';
import { Backoff, reconnectDelay } from '../src/lib/reconnect';

const policy = { baseMs: 500, maxMs: 10_000, jitter: 0.3 };

describe('reconnect policy', () => {
  it('doubles from the base up to the bound', () => {
    const delays = [0, 1, 2, 3, 4, 5, 6, 50].map((a) => reconnectDelay(a, policy, () => 0));
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 10_000, 10_000, 10_000]);
  });

  it('adds at most the jitter fraction and never passes the bound', () => {
    expect(reconnectDelay(0, policy, () => 0.999)).toBeLessThanOrEqual(650);
    expect(reconnectDelay(0, policy, () => 0.999)).toBeGreaterThan(600);
    expect(reconnectDelay(10, policy, () => 0.999)).toBe(10_000);
  });

  it('starts again from the base after a reset', () => {
    const b = new Backoff(policy, () => 0);
    expect([b.next(), b.next(), b.next()]).toEqual([500, 1000, 2000]);
    b.reset();
    expect(b.next()).toBe(500);
  });
});
