// A 400-piece answer streaming at 20 pieces a second, measured in Chromium: the longest
// main-thread task while it streams (long-task entries, 50 ms and over) and the time from
// the arrival of the last piece's frame to the next paint showing it.
import { env, launch, Server } from '../e2e/harness.mjs';

const server = new Server({
  bin: env('VESPERINE_BIN'),
  config: env('VESPERINE_CONFIG'),
  cwd: env('VESPERINE_ROOT'),
  port: Number(env('VESPERINE_API_PORT')),
  logDir: env('E2E_OUT'),
});
const PIECES = 400;
await server.start();
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.addInitScript(() => {
    const w = window;
    w.__frames = [];
    w.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longTasks.push([e.startTime, e.duration]);
    }).observe({ entryTypes: ['longtask'] });
    const Native = WebSocket;
    w.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', () => w.__frames.push(performance.now()));
      }
    };
  });
  await page.goto(env('WEB_URL'));
  await page.click('[data-test=switch-mode]');
  await page.fill('[data-test=username]', `bench${Date.now().toString(36)}`);
  await page.fill('[data-test=password]', 'password1');
  await page.click('[data-test=submit]');
  await page.click('[data-test=new-chat]');
  await page.click('[data-test=start-chat]');
  await page.locator('.chat-main[data-connection=open]').waitFor();
  // The echo answer is "You said:" and the prompt, one piece per word.
  const prompt = Array.from({ length: PIECES - 2 }, (_, i) => `p${i}`).join(' ');
  const last = `p${PIECES - 3}`;
  await page.evaluate((last) => {
    const w = window;
    const box = document.querySelector('[data-test=messages]');
    new MutationObserver(() => {
      if (w.__shown) return;
      const answers = box.querySelectorAll('[data-test=answer] .markdown');
      const a = answers[answers.length - 1];
      if (a && a.textContent.trimEnd().endsWith(last)) {
        const mutated = performance.now();
        requestAnimationFrame(() => setTimeout(() => (w.__shown = { mutated, painted: performance.now() }), 0));
      }
    }).observe(box, { childList: true, subtree: true, characterData: true });
  }, last);
  await page.fill('[data-test=prompt-input]', prompt);
  await page.keyboard.press('Enter');
  await page.locator('[data-test=answer][data-state=done]').waitFor({ timeout: 120_000 });
  await page.waitForFunction(() => window.__shown);
  const r = await page.evaluate(() => ({ frames: window.__frames, longTasks: window.__longTasks, shown: window.__shown }));
  // frames: start, pieces..., end; the last piece is the one before "end".
  const lastPiece = r.frames[r.frames.length - 2];
  console.log(`web stream: ${r.frames.length - 2} pieces in ${((r.frames.at(-1) - r.frames[0]) / 1000).toFixed(1)} s`);
  const during = r.longTasks.filter(([t]) => t >= r.frames[0] && t <= r.frames.at(-1)).map(([, d]) => d);
  const before = r.longTasks.filter(([t]) => t < r.frames[0]).map(([, d]) => d);
  console.log(`web stream: long tasks (>= 50 ms) while streaming: ${during.length}, longest ${Math.max(0, ...during).toFixed(0)} ms`);
  console.log(`web stream: long tasks before (page load, login): ${before.length}, longest ${Math.max(0, ...before).toFixed(0)} ms`);
  console.log(`web stream: last piece shown ${(r.shown.painted - lastPiece).toFixed(1)} ms after its frame arrived`);
} finally {
  await browser.close();
  await server.stop();
}
