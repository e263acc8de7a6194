// When to try the chat socket again after it dropped: exponential backoff with jitter,
// bounded, reset by a connection that stayed up.
export interface ReconnectPolicy {
  baseMs: number;
  maxMs: number;
  jitter: number; // fraction of the delay added at random, 0..1
}

export const defaultPolicy: ReconnectPolicy = { baseMs: 500, maxMs: 10_000, jitter: 0.3 };

// attempt counts from 0; random() gives [0, 1).
export function reconnectDelay(attempt: number, policy: ReconnectPolicy = defaultPolicy, random = Math.random): number {
  const exp = Math.min(policy.maxMs, policy.baseMs * 2 ** Math.max(0, Math.min(attempt, 30)));
  return Math.round(Math.min(policy.maxMs, exp * (1 + policy.jitter * random())));
}

export class Backoff {
  private attempt = 0;
  constructor(
    private readonly policy: ReconnectPolicy = defaultPolicy,
    private readonly random = Math.random,
  ) {}
  get attempts(): number {
    return this.attempt;
  }
  next(): number {
    return reconnectDelay(this.attempt++, this.policy, this.random);
  }
  reset(): void {
    this.attempt = 0;
  }
}
