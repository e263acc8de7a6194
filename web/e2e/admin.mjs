// Browser tests of the administration pages, run after the chat walk of run.mjs: the
// administrator in one browser context, a signed-in user who is no administrator in another.
import { join } from 'node:path';
import { env } from './harness.mjs';

export async function adminSteps({ browser, base, shots, step, T, user, password }) {
  const adminName = env('ADMIN_USERNAME');
  const adminPassword = env('ADMIN_PASSWORD');
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
  const tag = Date.now().toString(36);
  const title = `E2E site ${tag}`;
  const key = `sk-e2e-${tag}-0123456789abcdef`;
  const second = `adm${tag}`;
  // What the server holds, read with this page's cookie.
  const read = (path) => page.evaluate((p) => fetch(p).then((r) => r.json()), path);

  await step('admin: the administrator signs in, and a reload keeps the pages open', async () => {
    await page.goto(new URL('admin', base).href);
    await page.locator('[data-test=admin-login-form]').waitFor({ timeout: T });
    await page.fill('[data-test=admin-username]', adminName);
    await page.fill('[data-test=admin-password]', 'not-the-password');
    await page.click('[data-test=admin-submit]');
    await page.locator('[data-test=admin-error]', { hasText: 'Wrong user name or password.' }).waitFor({ timeout: T });
    await page.fill('[data-test=admin-password]', adminPassword);
    await page.click('[data-test=admin-submit]');
    await page.locator('[data-test=chat-settings-note]', { hasText: 'next start' }).waitFor({ timeout: T });
    await page.reload();
    await page.locator('[data-test=chat-settings]').waitFor({ timeout: T });
    await shot('admin-settings');
  }, page);

  await step('admin settings: bad values are refused in the form, a change is saved and read back', async () => {
    const apiUrl = await page.inputValue('[data-test=chat-api-url]');
    const before = await read('/api/config/get?key=chat');
    await page.fill('[data-test=chat-api-url]', 'not an address');
    await page.fill('[data-test=chat-temperature]', '3');
    await page.fill('[data-test=chat-max-tokens]', '12.5');
    await page.click('[data-test=save-chat-settings]');
    await page.locator('[data-test=problem-api_url]').waitFor({ timeout: T });
    await page.locator('[data-test=problem-temperature]', { hasText: 'From 0 to 2' }).waitFor({ timeout: T });
    await page.locator('[data-test=problem-max_tokens]').waitFor({ timeout: T });
    const after = await read('/api/config/get?key=chat');
    if (JSON.stringify(after) !== JSON.stringify(before)) throw new Error('a refused form reached the server');

    await page.fill('[data-test=chat-api-url]', apiUrl);
    await page.fill('[data-test=chat-temperature]', '0.5');
    await page.fill('[data-test=chat-max-tokens]', '2048');
    await page.click('[data-test=save-chat-settings]');
    await page.locator('[data-test=chat-settings-saved]').waitFor({ timeout: T });

    await page.fill('[data-test=system-title]', title);
    await page.fill('[data-test=system-init-calls]', '42');
    await page.locator('[data-test="system-model-gpt-4"]').check();
    await page.click('[data-test=save-system-settings]');
    await page.locator('[data-test=system-settings-saved]').waitFor({ timeout: T });
    if ((await page.title()) !== title) throw new Error(`the page title is "${await page.title()}"`);

    await page.reload();
    await page.locator('[data-test=chat-settings]').waitFor({ timeout: T });
    const shown = {
      apiUrl: await page.inputValue('[data-test=chat-api-url]'),
      temperature: await page.inputValue('[data-test=chat-temperature]'),
      maxTokens: await page.inputValue('[data-test=chat-max-tokens]'),
      title: await page.inputValue('[data-test=system-title]'),
      calls: await page.inputValue('[data-test=system-init-calls]'),
      gpt4: await page.isChecked('[data-test="system-model-gpt-4"]'),
    };
    const want = { apiUrl, temperature: '0.5', maxTokens: '2048', title, calls: '42', gpt4: true };
    if (JSON.stringify(shown) !== JSON.stringify(want)) throw new Error(`read back ${JSON.stringify(shown)}`);
    const stored = await read('/api/config/get?key=chat');
    if (stored.data.api_url !== apiUrl || stored.data.temperature !== 0.5) throw new Error(`stored ${JSON.stringify(stored)}`);
  }, page);

  await step('admin settings: a typed model name and the upstream\'s own list are offered', async () => {
    await page.fill('[data-test=system-model-name]', 'llama3.1:8b');
    await page.click('[data-test=add-system-model]');
    if (!(await page.isChecked('[data-test="system-model-llama3.1:8b"]'))) throw new Error('the typed name is not offered');
    await page.click('[data-test=fetch-upstream-models]');
    // The fake upstream's list: offered, not chosen.
    await page.locator('[data-test="system-model-gpt-4o-mini"]').waitFor({ timeout: T });
    if (await page.isChecked('[data-test="system-model-gpt-4o-mini"]')) throw new Error('a listed name was chosen unasked');
    await page.click('[data-test=save-system-settings]');
    await page.locator('[data-test=system-settings-saved]').waitFor({ timeout: T });
    const stored = await read('/api/config/get?key=system');
    if (!stored.data.models.includes('llama3.1:8b') || stored.data.models.includes('gpt-4o-mini'))
      throw new Error(`stored models ${JSON.stringify(stored.data.models)}`);
  }, page);

  await step('admin keys: a key is added and shown masked, the last use as a date', async () => {
    await page.click('[data-test=admin-tab-keys]');
    await page.locator('[data-test=key-row]').first().waitFor({ timeout: T });
    // The pool key that the chat walk used has a last use.
    const used = page.locator('[data-test=key-row]', { hasText: '...y' }).locator('[data-test=key-last-used]');
    const when = await used.innerText();
    if (!/\d{4}/.test(when)) throw new Error(`the used key's last use reads "${when}"`);
    await page.click('[data-test=add-key]');
    await page.locator('[data-test=keys-error]').waitFor({ timeout: T });
    await page.fill('[data-test=new-key]', key);
    await page.click('[data-test=add-key]');
    await page.locator('[data-test=key-added]').waitFor({ timeout: T });
    const row = page.locator('[data-test=key-row]', { hasText: `sk-...${key.slice(-4)}` });
    await row.waitFor({ timeout: T });
    await row.locator('[data-test=key-last-used]', { hasText: 'never' }).waitFor({ timeout: T });
    if ((await page.content()).includes(key)) throw new Error('the whole key is on the page');
    await shot('admin-keys');
  }, page);

  await step('admin providers: a provider is checked in the form, saved, given a key, checked and removed', async () => {
    const chatRow = await read('/api/config/get?key=chat');
    const base = String(chatRow.data.api_url).replace(/\/chat\/completions$/, '');
    const name = `e2e-${tag}`;
    await page.click('[data-test=admin-tab-providers]');
    await page.locator('[data-test=provider-form]').waitFor({ timeout: T });
    await page.fill('[data-test=provider-name]', name);
    await page.fill('[data-test=provider-base-url]', 'not an address');
    await page.click('[data-test=provider-save]');
    await page.locator('[data-test=providers-error]').waitFor({ timeout: T });
    await page.fill('[data-test=provider-base-url]', base);
    await page.fill('[data-test=provider-models]', 'e2e-model, e2e-');
    await page.click('[data-test=provider-save]');
    await page.locator('[data-test=provider-saved]').waitFor({ timeout: T });
    const row = page.locator(`[data-test=provider-row][data-provider="${name}"]`);
    await row.locator('[data-test=provider-keys]', { hasText: /^0$/ }).waitFor({ timeout: T });
    const stored = await read('/api/config/get?key=providers');
    const saved = stored.data.providers.find((p) => p.name === name);
    if (!saved || saved.kind !== 'openai' || saved.models.join() !== 'e2e-model,e2e-') throw new Error(`stored ${JSON.stringify(stored.data)}`);
    // Without a key of its own the check says so.
    await row.locator('[data-test=provider-check]').click();
    await row.locator('[data-test=provider-check-error]').waitFor({ timeout: T });

    await page.click('[data-test=admin-tab-keys]');
    await page.locator('[data-test=new-key-provider]').selectOption(name);
    await page.fill('[data-test=new-key]', `sk-prov-${tag}-abcd`);
    await page.click('[data-test=add-key]');
    await page.locator('[data-test=key-row]', { hasText: name }).waitFor({ timeout: T });

    await page.click('[data-test=admin-tab-providers]');
    await row.locator('[data-test=provider-keys]', { hasText: /^1$/ }).waitFor({ timeout: T });
    await row.locator('[data-test=provider-check]').click();
    await row.locator('[data-test=provider-check-result]', { hasText: 'gpt-4o' }).waitFor({ timeout: T });
    if ((await page.content()).includes(`sk-prov-${tag}`)) throw new Error('the whole key is on the page');
    const models = await read('/api/config/models');
    if (!models.data.includes('e2e-model') || models.data.includes('e2e-')) throw new Error(`offered ${JSON.stringify(models.data)}`);
    await shot('admin-providers');
    page.once('dialog', (d) => d.accept());
    await row.locator('[data-test=provider-remove]').click();
    await row.waitFor({ state: 'detached', timeout: T });
  }, page);

  await step('admin users: a registered user is listed with calls, expiry, status and last login', async () => {
    // Registered now, so it starts with the calls saved above.
    const made = await page.evaluate(
      ([name, pw]) =>
        fetch('/api/user/register', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: pw }) }).then((r) => r.json()),
      [second, password],
    );
    if (made.code !== 0) throw new Error(`registration failed: ${JSON.stringify(made)}`);
    await page.click('[data-test=admin-tab-users]');
    const row = page.locator(`[data-test=user-row][data-username="${user}"]`);
    await row.waitFor({ timeout: T });
    await row.locator('[data-test=user-status]', { hasText: 'enabled' }).waitFor({ timeout: T });
    await row.locator('[data-test=user-last-login]', { hasText: '127.0.0.1' }).waitFor({ timeout: T });
    const calls = Number(await row.locator('[data-test=user-calls]').innerText());
    if (!(calls > 0)) throw new Error(`calls shown: ${calls}`);
    const fresh = page.locator(`[data-test=user-row][data-username="${second}"]`);
    await fresh.locator('[data-test=user-calls]', { hasText: /^42$/ }).waitFor({ timeout: T });
    await fresh.locator('[data-test=user-last-login]', { hasText: 'never' }).waitFor({ timeout: T });
    await shot('admin-users');
  }, page);

  await step('admin: a signed-in user who is no administrator is refused, and sees the site title', async () => {
    const other = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
    const p = await other.newPage();
    try {
      await p.goto(base);
      await p.fill('[data-test=username]', user);
      await p.fill('[data-test=password]', password);
      await p.click('[data-test=submit]');
      await p.locator('[data-test=sidebar]').waitFor({ timeout: T });
      await p.locator('[data-test=site-title]', { hasText: title }).waitFor({ timeout: T });
      if ((await p.title()) !== title) throw new Error(`the chat page's title is "${await p.title()}"`);
      await p.goto(new URL('admin', base).href);
      await p.locator('[data-test=admin-login-form]').waitFor({ timeout: T });
      await p.fill('[data-test=admin-username]', user);
      await p.fill('[data-test=admin-password]', password);
      await p.click('[data-test=admin-submit]');
      await p.locator('[data-test=admin-refused]', { hasText: 'only the administrator' }).waitFor({ timeout: T });
      if (await p.locator('[data-test=admin]').count()) throw new Error('the administration pages opened');
      const list = await p.evaluate(() => fetch('/api/user/list').then((r) => r.json()));
      if (list.code !== 400) throw new Error(`the user's cookie reads the user list: ${JSON.stringify(list).slice(0, 200)}`);
      await p.screenshot({ path: join(shots, 'admin-refused.png') });
    } finally {
      await other.close();
    }
  }, page);

  await step('admin: sign-out closes the pages, also after a reload', async () => {
    await page.click('[data-test=admin-logout]');
    await page.locator('[data-test=admin-login-form]').waitFor({ timeout: T });
    await page.reload();
    await page.locator('[data-test=admin-login-form]').waitFor({ timeout: T });
    if (pageErrors.length) throw new Error(`errors on the page: ${pageErrors.join('; ')}`);
  }, page);

  await context.close();
}
