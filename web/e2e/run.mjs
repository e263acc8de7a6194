// Browser tests of the app against the real server, MariaDB, nginx and fake upstream that
// scripts/web_test.sh set up. One user walks through the app; each step builds on the last.
import { join } from 'node:path';
import { env, launch, runner, Server, Site } from './harness.mjs';
import { adminSteps } from './admin.mjs';
import { fixSteps } from './fixes.mjs';
import { conversationSteps } from './conversation.mjs';
import { longChatSteps } from './longChat.mjs';

const base = env('WEB_URL');
const shots = env('E2E_OUT');
const server = new Server({
  bin: env('VESPERINE_BIN'),
  config: env('VESPERINE_CONFIG'),
  cwd: env('VESPERINE_ROOT'),
  port: Number(env('VESPERINE_API_PORT')),
  logDir: shots,
});
const site = new Site({ dir: env('WEB_NGINX_DIR'), port: Number(new URL(base).port) });
const T = 20_000;
const user = `web${Date.now().toString(36)}`;
const password = 'password1';
const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
const page = await context.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
page.on('dialog', (d) => d.accept());
const { results, step } = runner(shots);
const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const answers = page.locator('[data-test=answer]');
const lastAnswer = () => answers.last();

async function login(name, pw) {
  await page.fill('[data-test=username]', name);
  await page.fill('[data-test=password]', pw);
  await page.click('[data-test=submit]');
}
async function ask(text) {
  await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
  await page.fill('[data-test=prompt-input]', text);
  await page.keyboard.press('Enter');
}
async function waitIdle() {
  await page.locator('[data-test=send]').waitFor({ timeout: T });
}

let exitCode = 1;
try {
  await server.start();
  await page.goto(base);

  await step('register: the server refuses a short name (its message in English), then registers', async () => {
    await page.click('[data-test=switch-mode]');
    await login('abc', password);
    await page.locator('[data-test=login-error]', { hasText: 'The user name needs at least 5 characters.' }).waitFor({ timeout: T });
    await shot('login');
    await login(user, password);
    await page.locator('[data-test=nickname-shown]', { hasText: '云帆旅人@' }).waitFor({ timeout: T });
  }, page);

  await step('log out, a wrong password is refused, log in', async () => {
    await page.click('[data-test=logout]');
    await page.locator('[data-test=login-form]').waitFor({ timeout: T });
    await login(user, 'wrong-password');
    await page.locator('[data-test=login-error]', { hasText: 'Wrong user name or password.' }).waitFor({ timeout: T });
    await login(user, password);
    await page.locator('[data-test=sidebar]').waitFor({ timeout: T });
  }, page);

  await step('new chat with a role: its greeting, the draft token count, an answer piece by piece', async () => {
    await page.click('[data-test=new-chat]');
    await page.locator('[data-test=role-gpt]').check({ force: true });
    await page.selectOption('[data-test=model]', 'gpt-3.5-turbo');
    await page.click('[data-test=start-chat]');
    await page.locator('.greeting').waitFor({ timeout: T });
    await page.fill('[data-test=prompt-input]', 'hello world');
    await page.locator('[data-test=token-count]', { hasText: /^\d+ tokens$/ }).waitFor({ timeout: T });
    await page.fill('[data-test=prompt-input]', '');
    // The fake upstream echoes word by word at 20 pieces a second: 40 words take 2 s.
    const prompt = `first ${words(40)}`;
    await ask(prompt);
    const seen = new Set();
    await page.locator('[data-test=answer][data-state=streaming]').waitFor({ timeout: T });
    const deadline = Date.now() + T;
    while (Date.now() < deadline) {
      const state = await lastAnswer().getAttribute('data-state');
      seen.add(await lastAnswer().innerText());
      if (state !== 'streaming') break;
      await page.waitForTimeout(100);
    }
    if (seen.size < 3) throw new Error(`the answer did not grow piece by piece (${seen.size} states seen)`);
    await page.locator('[data-test=answer][data-state=done]', { hasText: `You said: ${prompt}` }).waitFor({ timeout: T });
    await waitIdle();
    await page.locator('[data-test=chat-title]', { hasText: 'first w0' }).waitFor({ timeout: T });
    await shot('chat');
  }, page);

  await step('markdown: a code block is highlighted and has a copy button', async () => {
    await ask("code, please:\n```python\ndef greet(name):\n    return f'hello {name}'\n```\n**done**");
    const block = lastAnswer().locator('.code-block');
    await block.locator('code.language-python .hljs-keyword').first().waitFor({ timeout: T });
    await block.locator('button.copy-code').waitFor({ timeout: T });
    await lastAnswer().locator('strong', { hasText: 'done' }).waitFor({ timeout: T });
    await waitIdle();
    await shot('chat-markdown');
  }, page);

  await step('stop in the middle of an answer keeps what arrived', async () => {
    const prompt = `long ${words(300)}`;
    await ask(prompt);
    await page.locator('[data-test=answer][data-state=streaming]', { hasText: 'w3' }).waitFor({ timeout: T });
    await page.click('[data-test=stop]');
    await page.locator('[data-test=answer][data-state=stopped]').waitFor({ timeout: T });
    await waitIdle();
    const text = await lastAnswer().innerText();
    if (text.includes('w299')) throw new Error('the stopped answer ran to its end');
  }, page);

  await step('a reload keeps the user signed in and shows the history', async () => {
    await page.reload();
    await page.locator('[data-test=chat-title]', { hasText: 'first w0' }).click({ timeout: T });
    await page.locator('[data-test=prompt]', { hasText: 'first w0' }).waitFor({ timeout: T });
    await page.locator('[data-test=answer]', { hasText: 'You said: first w0' }).waitFor({ timeout: T });
    await page.locator('[data-test=prompt]', { hasText: 'long w0' }).waitFor({ timeout: T });
  }, page);

  await step('a hostile answer is shown as text and never runs', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script> [go](javascript:window.__pwned=3)';
    await ask(hostile);
    await page.locator('[data-test=answer][data-state=done]', { hasText: 'window.__pwned=2' }).waitFor({ timeout: T });
    await waitIdle();
    const links = page.locator('[data-test=messages] a');
    for (let i = 0; i < (await links.count()); i++) {
      const href = (await links.nth(i).getAttribute('href')) ?? '';
      if (/^\s*javascript:/i.test(href)) throw new Error(`a javascript: link was rendered: ${href}`);
    }
    const bad = await page.evaluate(() => ({
      pwned: window.__pwned,
      handlers: [...document.querySelectorAll('[data-test=messages] *')].filter((e) =>
        [...e.attributes].some((a) => a.name.startsWith('on')),
      ).length,
      scripts: document.querySelectorAll('[data-test=messages] script').length,
    }));
    if (bad.pwned !== undefined || bad.handlers || bad.scripts) throw new Error(`hostile markup took effect: ${JSON.stringify(bad)}`);
  }, page);

  await step('rename in place: a title with markup is shown as text', async () => {
    const item = page.locator('[data-test=chat-item]').first();
    await item.locator('[data-test=rename]').click();
    await page.fill('[data-test=rename-input]', 'Renamed <b>bold</b>');
    await page.keyboard.press('Enter');
    await page.reload();
    await page.locator('[data-test=chat-title]', { hasText: 'Renamed <b>bold</b>' }).waitFor({ timeout: T });
    if (await page.locator('[data-test=sidebar] b').count()) throw new Error('the title markup was rendered');
  }, page);

  await step('profile: a new nickname is saved and shown', async () => {
    await page.click('[data-test=open-profile]');
    await page.locator('[data-test=calls]').waitFor({ timeout: T });
    await page.fill('[data-test=nickname]', 'Tester <i>x</i>');
    await page.click('[data-test=save-profile]');
    await page.locator('[data-test=profile-saved]').waitFor({ timeout: T });
    await page.locator('[data-test=nickname-shown]', { hasText: 'Tester <i>x</i>' }).waitFor({ timeout: T });
    await shot('profile');
    await page.click('[data-test=back]');
  }, page);

  await step('phone width and the Chinese texts', async () => {
    await page.setViewportSize({ width: 375, height: 740 });
    await page.click('[data-test=locale]');
    await page.locator('[data-test=menu]', { hasText: '对话' }).click();
    await page.locator('[data-test=chat-title]').first().click();
    await page.locator('[data-test=answer]').first().waitFor({ timeout: T });
    // The menu slides away once a chat is picked.
    await page.waitForFunction(() => document.querySelector('[data-test=sidebar]').getBoundingClientRect().right <= 0, null, { timeout: T });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 375) throw new Error(`the page is ${width} px wide at 375 px`);
    await shot('chat-375');
    await page.click('[data-test=locale]');
    await page.setViewportSize({ width: 1200, height: 800 });
  }, page);

  await step('a network blip: the cut-off answer is marked, the page reconnects, the prompt is not sent again', async () => {
    const prompt = `blip ${words(200)}`;
    await ask(prompt);
    await page.locator('[data-test=answer][data-state=streaming]', { hasText: 'w3' }).waitFor({ timeout: T });
    await site.stop();
    await page.locator('[data-test=answer][data-state=cut]').waitFor({ timeout: T });
    await page.locator('[data-test=reconnecting]').waitFor({ timeout: T });
    await site.start();
    await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: 30_000 });
    await ask('after the blip');
    await page.locator('[data-test=answer][data-state=done]', { hasText: 'You said: after the blip' }).waitFor({ timeout: T });
    const sent = await page.locator('[data-test=prompt]', { hasText: 'blip w0' }).count();
    if (sent !== 1) throw new Error(`the cut-off prompt shows ${sent} times`);
  }, page);

  await step('the server restarts: the page says so, then asks for a new login, and chatting goes on', async () => {
    await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
    await server.stop();
    await page.locator('[data-test=reconnecting]').waitFor({ timeout: T });
    await shot('reconnecting');
    await server.start();
    // A restarted server has forgotten every session id, so the page must sign in again.
    await page.locator('[data-test=session-notice]').waitFor({ timeout: 30_000 });
    await login(user, password);
    await page.locator('[data-test=chat-title]', { hasText: 'Renamed' }).click({ timeout: T });
    await page.locator('[data-test=answer]', { hasText: 'You said: after the blip' }).waitFor({ timeout: T });
    // The first prompt is far above the latest ones: drawn once the reader scrolls up to it.
    await page.locator('[data-test=messages]').evaluate((b) => (b.scrollTop = 0));
    await page.locator('[data-test=prompt]', { hasText: 'first w0' }).waitFor({ timeout: T });
    await ask('after the restart');
    await page.locator('[data-test=answer][data-state=done]', { hasText: 'You said: after the restart' }).waitFor({ timeout: T });
  }, page);

  await step('remove a chat after the confirmation', async () => {
    const before = await page.locator('[data-test=chat-item]').count();
    await page.locator('[data-test=chat-item]').first().locator('[data-test=remove]').click();
    await page.waitForFunction((n) => document.querySelectorAll('[data-test=chat-item]').length === n - 1, before, { timeout: T });
    await page.reload();
    await page.locator('[data-test=sidebar]').waitFor({ timeout: T });
    if ((await page.locator('[data-test=chat-item]').count()) !== before - 1) throw new Error('the chat came back');
  }, page);

  await step('log out, and a reload stays logged out', async () => {
    await page.click('[data-test=logout]');
    await page.locator('[data-test=login-form]').waitFor({ timeout: T });
    await page.reload();
    await page.locator('[data-test=login-form]').waitFor({ timeout: T });
    if (pageErrors.length) throw new Error(`errors on the page: ${pageErrors.join('; ')}`);
  }, page);

  await fixSteps({
    browser, base, shots, step, T, user, password,
    nginxDir: env('WEB_NGINX_DIR'), adminName: env('ADMIN_USERNAME'), adminPassword: env('ADMIN_PASSWORD'),
  });
  await conversationSteps({ browser, base, shots, step, T, user, password });
  await adminSteps({ browser, base, shots, step, T, user, password });
  await longChatSteps({ browser, base, step, T, dbSocket: env('VESPERINE_DB_SOCKET'), dbName: env('VESPERINE_DB_NAME') });
  exitCode = 0;
} catch {
  exitCode = 1;
} finally {
  await browser.close().catch(() => {});
  await server.stop().catch(() => {});
  const passed = results.filter((r) => r.ok).length;
  console.log(`e2e: ${passed} passed, ${results.length - passed} failed`);
}
process.exit(exitCode);
