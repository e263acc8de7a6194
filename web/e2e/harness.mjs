// What the browser tests stand on: the server as a child process that a test may stop and
// start again, a Chromium from the machine, and a tiny runner that prints one line per
// step and a closing count.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

export async function until(what, check, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class Server {
  constructor({ bin, config, cwd, port, logDir }) {
    Object.assign(this, { bin, config, cwd, port, logDir });
    this.child = null;
    this.runs = 0;
  }
  async start() {
    const log = openSync(join(this.logDir, `server-${++this.runs}.log`), 'w');
    this.child = spawn(this.bin, ['--config', this.config], { cwd: this.cwd, stdio: ['ignore', log, log] });
    const child = this.child;
    let exited = false;
    child.once('exit', () => (exited = true));
    await until('the server to listen', async () => {
      if (exited) throw new Error(`the server exited at start (see ${this.logDir}/server-${this.runs}.log)`);
      return portOpen(this.port);
    }, 60_000);
  }
  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await gone;
    clearTimeout(timer);
    this.child = null;
  }
}

// The private nginx of scripts/web_site.sh, stopped and started again to drop every
// connection through it, as a network blip would.
export class Site {
  constructor({ dir, port }) {
    Object.assign(this, { dir, port });
  }
  pid() {
    try {
      return Number(readFileSync(join(this.dir, 'nginx.pid'), 'utf8'));
    } catch {
      return 0;
    }
  }
  async stop() {
    const pid = this.pid();
    if (!pid) return;
    process.kill(pid, 'SIGTERM');
    await until('nginx to stop', () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    });
  }
  async start() {
    execFileSync('nginx', ['-c', join(this.dir, 'nginx.conf'), '-p', this.dir, '-e', join(this.dir, 'logs/error.log')]);
    await until('nginx to listen', () => portOpen(this.port));
  }
}

export function findChromium() {
  const named = process.env.VESPERINE_CHROMIUM;
  if (named) return named;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // next name
    }
  }
  throw new Error('no chromium on PATH (or set VESPERINE_CHROMIUM)');
}

export async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // This machine has no network beyond loopback: keep Chromium from reaching out.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export function runner(shotDir) {
  mkdirSync(shotDir, { recursive: true });
  const results = [];
  return {
    results,
    async step(name, fn, page) {
      const t0 = Date.now();
      try {
        await fn();
        results.push({ name, ok: true });
        console.log(`ok   ${name} (${Date.now() - t0} ms)`);
      } catch (e) {
        results.push({ name, ok: false });
        console.log(`FAIL ${name}: ${e?.stack ?? e}`);
        if (page) await page.screenshot({ path: join(shotDir, `failed-${results.length}.png`) }).catch(() => {});
        throw e;
      }
    },
  };
}

// Pages of one user, each in its own browser context with the theme and language already
// chosen (as a returning reader's settings would be), and the sign-in they start with.
// `contextOptions` go to every context (downloads, say); `contexts` collects them to close.
export function userPages({ browser, base, T, user, password, contexts, contextOptions = {}, viewport: fallback }) {
  async function open({ viewport = fallback, theme = 'light', locale = 'en' } = {}) {
    const context = await browser.newContext({
      viewport,
      locale: locale === 'zh' ? 'zh-CN' : 'en-US',
      colorScheme: theme,
      ...contextOptions,
    });
    await context.addInitScript(([th, lo]) => {
      localStorage.setItem('vesperine.theme', th);
      localStorage.setItem('vesperine.locale', lo);
    }, [theme, locale]);
    contexts.push(context);
    const page = await context.newPage();
    page.on('dialog', (d) => d.accept());
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    return page;
  }
  async function login(page, name = user, pw = password) {
    await page.goto(base);
    await page.fill('[data-test=username]', name);
    await page.fill('[data-test=password]', pw);
    await page.click('[data-test=submit]');
    await page.locator('[data-test=sidebar]').waitFor({ state: 'attached', timeout: T });
  }
  return { open, login };
}
