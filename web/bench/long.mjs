// Long chats in Chromium, this tree's app beside a baseline build of the app (BASE_DIST),
// both served by nginx in front of the same server and database, in alternating rounds.
// Seeds one user with 5,000 chats and one chat of 2,000 rows (replies of about 1.25 KB of
// markdown with a 30-line code block, alternating with prompts), then measures:
//   login -> 5,000 chats in the sidebar painted, and the longest task meanwhile;
//   opening the long chat -> its first screen painted, -> its code highlighted, longest task;
//   streaming a 2,000-piece answer in it: key-to-paint, frame gaps, the longest task while a
//   grammar loads mid-stream, and the main thread's time per piece early and late (the keys
//   are typed between the two spans). PROFILE=1 traces the main thread over both spans.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { env, launch, Server, until } from '../e2e/harness.mjs';

const ROWS = 2000;
const CHATS = 5000;
const PIECES = 2000;
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const out = env('E2E_OUT');
const db = { socket: env('VESPERINE_DB_SOCKET'), name: env('VESPERINE_DB_NAME') };
const sql = (input) => execFileSync('mariadb', ['--no-defaults', '-uroot', `--socket=${db.socket}`, db.name], { input, maxBuffer: 1 << 26 });

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The baseline app: the same nginx setting on another port, another root.
async function baseSite() {
  const dir = join(out, 'base-nginx');
  mkdirSync(join(dir, 'logs'), { recursive: true });
  mkdirSync(join(dir, 'tmp'), { recursive: true });
  const port = await freePort();
  const mine = env('WEB_NGINX_DIR');
  const conf = readFileSync(join(mine, 'nginx.conf'), 'utf8')
    .replaceAll(mine, dir)
    .replace(/listen [^;]+;/, `listen 127.0.0.1:${port};`)
    .replace(/root [^;]+;/, `root ${env('BASE_DIST')};`);
  writeFileSync(join(dir, 'nginx.conf'), conf);
  execFileSync('nginx', ['-c', join(dir, 'nginx.conf'), '-p', dir, '-e', join(dir, 'logs/error.log')]);
  return { url: `http://127.0.0.1:${port}/`, stop: () => process.kill(Number(readFileSync(join(dir, 'nginx.pid'), 'utf8'))) };
}

function reply(n) {
  const code = Array.from({ length: 30 }, (_, i) => `    t${n} = t${n} + f(${i}, "s${i}")  # ${i}`).join('\n');
  return `Here is the answer to question ${n}. It walks through the steps one by one and explains each of them briefly.\n\n\`\`\`python\n${code}\n\`\`\`\n\nThat is all for **question ${n}**: run it and compare the totals with what you expected to see.`;
}

function seed(user) {
  const uid = `(SELECT id FROM quillon_users WHERE username = '${user}')`;
  const role = '(SELECT MIN(id) FROM quillon_chat_roles)';
  const chats = [];
  for (let i = 0; i < CHATS; i++) chats.push(`(CONCAT('bench-${user}-', ${i}), ${uid}, ${role}, 'gpt-3.5-turbo', 'Chat number ${i}')`);
  chats.push(`('long-${user}', ${uid}, ${role}, 'gpt-3.5-turbo', 'Long chat')`);
  sql(`INSERT INTO quillon_chat_items (chat_id, user_id, role_id, model, title) VALUES ${chats.join(',')};`);
  for (let from = 0; from < ROWS; from += 500) {
    const rows = [];
    for (let i = from; i < Math.min(ROWS, from + 500); i++) {
      const n = (i >> 1) + 1;
      const prompt = i % 2 === 0;
      const content = prompt ? `Question ${n}: how would you sum these values?` : reply(n);
      rows.push(`('long-${user}', ${uid}, 1, '${prompt ? 'prompt' : 'reply'}', '', 10, '${content.replace(/'/g, "''")}')`);
    }
    sql(`INSERT INTO quillon_chat_history (chat_id, user_id, role_id, type, icon, tokens, content) VALUES ${rows.join(',')};`);
  }
}

// What the page records: long tasks, frames, key-to-paint, frames of the socket, resources.
function instrument() {
  const w = window;
  w.__tasks = [];
  w.__frames = [];
  w.__keys = [];
  w.__pieces = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__tasks.push([e.startTime, e.duration]);
  }).observe({ entryTypes: ['longtask'] });
  const tick = (t) => {
    w.__frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  addEventListener('keydown', (e) => {
    const t = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => w.__keys.push(performance.now() - t);
      ch.port2.postMessage(0);
    });
  });
  const Native = WebSocket;
  w.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => w.__pieces++);
    }
  };
  // The frame after the condition first holds: when it was painted.
  w.__paintedWhen = (check) =>
    new Promise((resolve, reject) => {
      const until = performance.now() + 60_000;
      const poll = () => {
        if (check()) requestAnimationFrame(() => resolve(performance.now()));
        else if (performance.now() > until) reject(new Error('timed out'));
        else requestAnimationFrame(poll);
      };
      poll();
    });
}

const longest = (tasks, from, to) => Math.max(0, ...tasks.filter(([s, d]) => s + d >= from && s <= to).map(([, d]) => d));

const PROFILE = process.env.PROFILE === '1';

// A trace of the renderer's main thread; its events' own time (less their children), by name.
function startTrace(cdp) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', onData);
  const started = cdp.send('Tracing.start', { categories: 'devtools.timeline,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  return {
    async stop() {
      await started;
      const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await done;
      cdp.off('Tracing.dataCollected', onData);
      return events;
    },
  };
}

function printTrace(events, label, pieces) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const own = new Map();
  const stack = [];
  const xs = events.filter((e) => e.ph === 'X' && e.dur && main && e.pid === main.pid && e.tid === main.tid).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  for (const e of xs) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) own.set(parent.name, (own.get(parent.name) ?? 0) - e.dur);
    own.set(e.name, (own.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  const top = [...own].sort((a, b) => b[1] - a[1]).slice(0, 14);
  console.log(`trace ${label} (${pieces} pieces), own time per piece:`);
  for (const [k, us] of top) console.log(`  ${(us / 1000 / pieces).toFixed(3).padStart(7)} ms  ${k}`);
}

async function round(browser, url, user, profile = false) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const r = {};
  await page.goto(url);
  await page.fill('[data-test=username]', user);
  await page.fill('[data-test=password]', 'password1');
  // Login -> the sidebar's chats painted.
  const login = await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('[data-test=submit]').click();
    const t1 = await window.__paintedWhen(() => document.querySelectorAll('[data-test=chat-item]').length > 1);
    return { t0, t1 };
  });
  await page.waitForTimeout(500);
  let tasks = await page.evaluate(() => window.__tasks);
  r.sidebar = login.t1 - login.t0;
  r.sidebarTask = longest(tasks, login.t0, login.t1 + 400);
  // Open the long chat -> first screen, -> its code highlighted.
  const open = await page.evaluate(async (rows) => {
    const t0 = performance.now();
    [...document.querySelectorAll('[data-test=chat-title]')].find((b) => b.textContent === 'Long chat').click();
    const lastAnswer = () => [...document.querySelectorAll('[data-test=answer]')].find((a) => a.textContent.includes(`for question ${rows / 2}:`));
    const t1 = await window.__paintedWhen(() => lastAnswer() !== undefined);
    const t2 = await window.__paintedWhen(() => lastAnswer()?.querySelector('.hljs-string, .hljs-comment, .hljs-number') != null);
    return { t0, t1, t2 };
  }, ROWS);
  await page.waitForTimeout(1500);
  tasks = await page.evaluate(() => window.__tasks);
  r.open = open.t1 - open.t0;
  r.highlighted = open.t2 - open.t0;
  r.openTask = longest(tasks, open.t0, open.t2 + 1000);
  r.elements = await page.evaluate(() => document.querySelectorAll('*').length);
  // Stream a 2,000-piece answer with a grammar no reply used before, halfway through.
  await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: 30_000 });
  const words = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}`).join(' ');
  const paragraphs = [];
  for (let p = 0; p < 19; p++) {
    paragraphs.push(words(50, `p${p}w`));
    if (p === 9) paragraphs.push('```go\nfunc main() {\n\tfmt.Println("half way")\n}\n```');
  }
  paragraphs.push(words(PIECES - 19 * 50 - 20, 'tail'));
  const prompt = paragraphs.join('\n\n');
  await page.fill('[data-test=prompt-input]', prompt);
  const before = await page.evaluate(() => ({ pieces: window.__pieces, frames: window.__frames.length, keys: window.__keys.length }));
  await page.keyboard.press('Enter');
  await page.fill('[data-test=prompt-input]', '');
  const samples = [{ pieces: 0, busy: (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000 }];
  const started = Date.now();
  let typed = 0;
  // PROFILE=1: a CPU profile of this app over the early and the late pieces, summed by function.
  const windows = profile ? [[100, 500, 'early'], [PIECES - 500, PIECES - 100, 'late']] : [];
  let profiling = null;
  for (;;) {
    const [{ pieces, state }, metrics] = await Promise.all([
      page.evaluate(() => ({ pieces: window.__pieces, state: [...document.querySelectorAll('[data-test=answer]')].at(-1)?.dataset.state })),
      cdp.send('Performance.getMetrics'),
    ]);
    samples.push({ pieces: pieces - before.pieces, busy: metrics.metrics.find((m) => m.name === 'TaskDuration').value * 1000 });
    const got = pieces - before.pieces;
    if (!profiling && windows.length && got >= windows[0][0]) {
      profiling = windows.shift();
      profiling.push(got, startTrace(cdp));
    } else if (profiling && got >= profiling[1]) {
      printTrace(await profiling[4].stop(), profiling[2], got - profiling[3]);
      profiling = null;
    }
    if ((state === 'done' && got > PIECES / 2) || Date.now() - started > 120_000) break;
    // Keys go between the early and the late pieces, so that neither carries their cost.
    if (got > 500 && got < PIECES - 500 && typed < 60) {
      await page.keyboard.type('k');
      typed++;
    }
    await page.waitForTimeout(100);
  }
  const s = await page.evaluate((b) => {
    const go = performance.getEntriesByType('resource').find((e) => /\/go-[^/]*\.js$/.test(e.name));
    return { frames: window.__frames.slice(b.frames), keys: window.__keys.slice(b.keys), tasks: window.__tasks, go: go ? go.responseEnd : null };
  }, before);
  const gaps = s.frames.slice(1).map((t, i) => t - s.frames[i]);
  r.frameGap = Math.max(0, ...gaps);
  r.keyPaint = Math.max(0, ...s.keys);
  r.grammarTask = s.go === null ? NaN : longest(s.tasks, s.go, s.go + 1000);
  r.streamTask = longest(s.tasks, s.frames[0] ?? 0, s.frames.at(-1) ?? 0);
  // Main-thread time per piece between two piece counts, from the samples around them.
  const busyAt = (n) => {
    const i = samples.findIndex((x) => x.pieces >= n);
    if (i <= 0) return NaN;
    const a = samples[i - 1];
    const b = samples[i];
    return a.busy + ((b.busy - a.busy) * (n - a.pieces)) / Math.max(1, b.pieces - a.pieces);
  };
  const per = (from, to) => (busyAt(to) - busyAt(from)) / (to - from);
  r.pieceStart = per(100, 500);
  r.pieceEnd = per(PIECES - 500, PIECES - 100);
  await context.close();
  return r;
}

const ROWS_SHOWN = [
  ['sidebar', 'login -> 5,000 chats painted (ms)'],
  ['sidebarTask', '  longest task (ms)'],
  ['open', 'open 2,000 rows -> first screen (ms)'],
  ['highlighted', 'open -> code highlighted (ms)'],
  ['openTask', '  longest task (ms)'],
  ['elements', '  elements in the page'],
  ['keyPaint', 'streaming: key-to-paint, max (ms)'],
  ['frameGap', 'streaming: frame gap, max (ms)'],
  ['streamTask', 'streaming: longest task (ms)'],
  ['grammarTask', 'grammar mid-stream: longest task (ms)'],
  ['pieceStart', 'main thread per piece, pieces 100-500 (ms)'],
  ['pieceEnd', 'main thread per piece, last 500-100 (ms)'],
];

const server = new Server({ bin: env('VESPERINE_BIN'), config: env('VESPERINE_CONFIG'), cwd: env('VESPERINE_ROOT'), port: Number(env('VESPERINE_API_PORT')), logDir: out });
await server.start();
const base = await baseSite();
const browser = await launch();
try {
  const user = `bench${Date.now().toString(36)}`;
  {
    const page = await browser.newPage();
    await page.goto(env('WEB_URL'));
    await page.click('[data-test=switch-mode]');
    await page.fill('[data-test=username]', user);
    await page.fill('[data-test=password]', 'password1');
    await page.click('[data-test=submit]');
    await page.locator('[data-test=sidebar]').waitFor({ state: 'attached' });
    await page.close();
  }
  await until('the user to be stored', () => sql(`SELECT COUNT(*) FROM quillon_users WHERE username = '${user}'`).toString().includes('1'));
  seed(user);
  const lastRow = Number(sql(`SELECT MAX(id) FROM quillon_chat_history WHERE chat_id = 'long-${user}'`).toString().trim().split('\n').at(-1));
  const results = { base: [], this: [] };
  for (let i = 0; i < ROUNDS; i++) {
    for (const [name, url] of i % 2 ? [['this', env('WEB_URL')], ['base', base.url]] : [['base', base.url], ['this', env('WEB_URL')]]) {
      const r = await round(browser, url, user, PROFILE);
      // Each round finds the chat as seeded.
      sql(`DELETE FROM quillon_chat_history WHERE chat_id = 'long-${user}' AND id > ${lastRow}`);
      results[name].push(r);
      console.log(`round ${i + 1} ${name}: ${JSON.stringify(Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v * 100) / 100])))}`);
    }
  }
  // Best of the rounds for each figure.
  const best = (list, key) => Math.min(...list.map((r) => r[key]).filter((v) => !Number.isNaN(v)));
  const fmt = (v) => (Number.isFinite(v) ? (v < 10 ? v.toFixed(2) : v.toFixed(0)) : '-');
  console.log(`\nweb long chats, best of ${ROUNDS} alternating rounds\n`);
  console.log(`| ${'figure'.padEnd(44)} | ${'baseline'.padStart(9)} | ${'this'.padStart(9)} |`);
  console.log(`|${'-'.repeat(46)}|${'-'.repeat(11)}|${'-'.repeat(11)}|`);
  for (const [key, label] of ROWS_SHOWN) console.log(`| ${label.padEnd(44)} | ${fmt(best(results.base, key)).padStart(9)} | ${fmt(best(results.this, key)).padStart(9)} |`);
} finally {
  await browser.close();
  base.stop();
  await server.stop();
}
