// Browser tests of the app as new users meet it: private drafts, the phone drawer, reading
// while an answer streams, two tabs, the administrator's actions, texts in the chosen
// language, and axe-core on every page in both themes, both viewports and both languages.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkAxe } from './axe.mjs';
import { userPages } from './harness.mjs';

const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };
const words = (n, from = 0) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');

export async function fixSteps({ browser, base, shots, step, T, user, password, nginxDir, adminName, adminPassword }) {
  const contexts = [];
  const { open, login } = userPages({ browser, base, T, user, password, contexts, viewport: DESKTOP });
  async function adminLogin(page) {
    await page.goto(new URL('admin', base).href);
    await page.fill('[data-test=admin-username]', adminName);
    await page.fill('[data-test=admin-password]', adminPassword);
    await page.click('[data-test=admin-submit]');
    await page.locator('[data-test=admin]').waitFor({ timeout: T });
  }
  async function ask(page, text) {
    await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
    await page.fill('[data-test=prompt-input]', text);
    await page.keyboard.press('Enter');
  }
  async function newChat(page) {
    if (await page.locator('[data-test=menu]').isVisible()) await page.click('[data-test=menu]');
    await page.click('[data-test=new-chat]');
    await page.click('[data-test=start-chat]');
    await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
  }
  const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test') ?? document.activeElement?.tagName);
  const drawerOpen = (page) => page.evaluate(() => document.querySelector('[data-test=sidebar]').getBoundingClientRect().left >= 0);
  const tag = Date.now().toString(36);

  try {
    await step('texts: the server\'s messages in English, and in Chinese once Chinese is chosen', async () => {
      const page = await open();
      await page.goto(base);
      await page.fill('[data-test=username]', user);
      await page.fill('[data-test=password]', 'not-the-password');
      await page.click('[data-test=submit]');
      await page.locator('[data-test=login-error]', { hasText: 'Wrong user name or password.' }).waitFor({ timeout: T });
      await page.click('[data-test=locale]');
      await page.locator('[data-test=login-error]', { hasText: '用户名或密码错误' }).waitFor({ timeout: T });
      await page.click('[data-test=locale]');
      await page.click('[data-test=switch-mode]');
      await page.fill('[data-test=username]', user);
      await page.fill('[data-test=password]', password);
      await page.click('[data-test=submit]');
      await page.locator('[data-test=login-error]', { hasText: 'The user name is taken.' }).waitFor({ timeout: T });
    });

    const desk = await open();
    const sent = [];
    desk.on('request', (r) => {
      if (r.url().includes('/api/chat/tokens')) sent.push(`${r.method()} ${r.url()}`);
    });

    await step('drafts: counted by POST, never in an address or the access log; a draft over the limit is named', async () => {
      await login(desk);
      await newChat(desk);
      if ((await focused(desk)) !== 'prompt-input') throw new Error(`after a new chat the focus is on ${await focused(desk)}`);
      const secret = `private-draft-${tag}`;
      // Past what an address may carry (HTTP 414 at about 20,000 characters).
      await desk.fill('[data-test=prompt-input]', `${secret} ${'word '.repeat(6000)}`);
      await desk.locator('[data-test=token-count]', { hasText: /^\d+ tokens$/ }).waitFor({ timeout: T });
      if (!sent.length || sent.some((s) => !s.startsWith('POST ') || s.includes('private-draft'))) throw new Error(`counted as ${sent.join(', ')}`);
      await desk.fill('[data-test=prompt-input]', 'x'.repeat(65537));
      await desk.locator('[data-test=token-count]', { hasText: 'Too long to send: 64 KiB, at most 64 KiB' }).waitFor({ timeout: T });
      if (!(await desk.isDisabled('[data-test=send]'))) throw new Error('a draft over the limit can be sent');
      await desk.keyboard.press('Enter');
      if (await desk.locator('[data-test=prompt]').count()) throw new Error('Enter sent a draft over the limit');
      await desk.fill('[data-test=prompt-input]', '');
      const log = readFileSync(join(nginxDir, 'logs/access.log'), 'utf8');
      if (log.includes('private-draft')) throw new Error('the draft is in the access log');
      const withQuery = log.split('\n').filter((l) => / \/api\/\S*\?/.test(l));
      if (withQuery.length) throw new Error(`/api/ logged with a query: ${withQuery[0]}`);
    }, desk);

    await step('quotes look like quotes, the copy button covers no code, a stopped answer stays marked after a reload', async () => {
      await ask(desk, "quote:\n> a quoted line\n\n```js\nconst someRatherLongName = 'a value that fills the first line of the block';\n```");
      const answer = desk.locator('[data-test=answer][data-state=done]').last();
      await answer.locator('pre code').waitFor({ timeout: T });
      const look = await answer.evaluate((el) => {
        const q = el.querySelector('blockquote');
        const b = el.querySelector('button.copy-code').getBoundingClientRect();
        const p = el.querySelector('pre').getBoundingClientRect();
        return { border: parseFloat(getComputedStyle(q).borderLeftWidth), overlap: b.bottom > p.top && b.top < p.bottom && b.right > p.left && b.left < p.right };
      });
      if (look.border < 3 || look.overlap) throw new Error(`quote and copy button: ${JSON.stringify(look)}`);
      await ask(desk, `long ${words(300)}`);
      await desk.locator('[data-test=answer][data-state=streaming]', { hasText: 'w3' }).waitFor({ timeout: T });
      await desk.click('[data-test=stop]');
      await desk.locator('[data-test=answer][data-state=stopped]').waitFor({ timeout: T });
      await desk.locator('[data-test=send]').waitFor({ timeout: T });
      await desk.reload();
      await desk.locator('[data-test=chat-title]', { hasText: 'quote:' }).click({ timeout: T });
      if ((await focused(desk)) !== 'prompt-input') throw new Error(`after opening a chat the focus is on ${await focused(desk)}`);
      await desk.locator('[data-test=prompt]', { hasText: 'long w0' }).waitFor({ timeout: T });
      await desk.locator('[data-test=answer][data-state=stopped]', { hasText: 'long w0' }).waitFor({ timeout: T });
      if ((await desk.locator('[data-test=answer][data-state=stopped]').count()) !== 1) throw new Error('more than the stopped answer is marked');
    }, desk);

    await step('reading while it streams: scrolled up the list stays put, "jump to latest" brings it back', async () => {
      await ask(desk, `stream ${words(400)}`);
      const box = desk.locator('[data-test=messages]');
      await desk.locator('[data-test=answer][data-state=streaming]', { hasText: 'w20 ' }).waitFor({ timeout: T });
      const live = await box.getAttribute('aria-live');
      if (live !== 'polite') throw new Error(`the list is aria-live=${live}`);
      await box.evaluate((el) => el.scrollTo(0, 0));
      await desk.locator('[data-test=jump-latest]').waitFor({ timeout: T });
      await desk.locator('[data-test=answer][data-state=streaming]', { hasText: 'w60 ' }).waitFor({ timeout: T });
      const top = await box.evaluate((el) => el.scrollTop);
      if (top > 5) throw new Error(`the list moved to ${top} while the reader was up`);
      await desk.click('[data-test=jump-latest]');
      await desk.locator('[data-test=answer][data-state=streaming]', { hasText: 'w90 ' }).waitFor({ timeout: T });
      const gap = await box.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      if (gap > 30) throw new Error(`the list no longer follows the answer (${gap} px from the bottom)`);
      if (await desk.locator('[data-test=jump-latest]').count()) throw new Error('the button stays at the bottom');
      // A prompt typed while the answer runs waits for it, and says so.
      await desk.fill('[data-test=prompt-input]', 'waiting prompt');
      await desk.keyboard.press('Enter');
      await desk.locator('[data-test=chat-notice]').waitFor({ timeout: T });
      if (await desk.inputValue('[data-test=prompt-input]')) throw new Error('the waiting prompt stayed in the box');
      await desk.click('[data-test=stop]');
      await desk.locator('[data-test=answer][data-state=done]', { hasText: 'You said: waiting prompt' }).waitFor({ timeout: T });
      if (await desk.locator('[data-test=chat-notice]').count()) throw new Error('the notice outlived the waiting prompt');
      await desk.locator('[data-test=send]').waitFor({ timeout: T });
      // Leaving the chat while a prompt waits puts it back in the box instead of losing it.
      await ask(desk, `again ${words(200)}`);
      await desk.locator('[data-test=answer][data-state=streaming]', { hasText: 'w3 ' }).waitFor({ timeout: T });
      await desk.fill('[data-test=prompt-input]', 'left behind');
      await desk.keyboard.press('Enter');
      await desk.locator('[data-test=chat-notice]').waitFor({ timeout: T });
      await newChat(desk);
      await desk.waitForFunction(() => document.querySelector('[data-test=prompt-input]')?.value === 'left behind', null, { timeout: T });
      await desk.fill('[data-test=prompt-input]', '');
    }, desk);

    await step('two tabs: a prompt sent in one while the other answers is answered; a chat made in one shows in the other', async () => {
      const a = await desk.context().newPage();
      const b = desk;
      await a.goto(base);
      await a.locator('[data-test=sidebar]').waitFor({ timeout: T });
      await newChat(a);
      const title = `two tabs ${tag}`;
      await ask(a, title);
      await a.locator('[data-test=answer][data-state=done]', { hasText: `You said: ${title}` }).waitFor({ timeout: T });
      await b.bringToFront();
      await b.evaluate(() => window.dispatchEvent(new Event('focus')));
      await b.locator('[data-test=chat-title]', { hasText: title }).click({ timeout: T });
      await b.locator('[data-test=answer]', { hasText: `You said: ${title}` }).waitFor({ timeout: T });
      await ask(a, `busy ${words(200)}`);
      await a.locator('[data-test=answer][data-state=streaming]', { hasText: 'w5 ' }).waitFor({ timeout: T });
      await ask(b, 'from the other tab');
      await b.locator('[data-test=prompt]', { hasText: 'from the other tab' }).waitFor({ timeout: T });
      await b.locator('[data-test=answer][data-state=done]', { hasText: 'You said: from the other tab' }).waitFor({ timeout: T });
      if (await b.inputValue('[data-test=prompt-input]')) throw new Error('the draft stayed in the other tab');
      await a.click('[data-test=stop]');
      await a.close();
    }, desk);

    await step('phone: the drawer closes by its button, the backdrop, Escape, a rename and a removal; words in table cells stay whole', async () => {
      const phone = await open({ viewport: PHONE });
      await login(phone);
      await newChat(phone);
      await ask(phone, 'table:\n| first | second |\n|---|---|\n| supercalifragilistic | antidisestablishment |');
      const cell = phone.locator('[data-test=answer][data-state=done] td').first();
      await cell.waitFor({ timeout: T });
      const lines = await phone.locator('[data-test=answer] td').evaluateAll((tds) =>
        tds.map((td) => {
          const r = document.createRange();
          r.selectNodeContents(td);
          return r.getClientRects().length;
        }),
      );
      if (lines.some((n) => n !== 1)) throw new Error(`table cells take ${lines.join(', ')} lines`);
      const width = await phone.evaluate(() => document.documentElement.scrollWidth);
      if (width > PHONE.width) throw new Error(`the page is ${width} px wide`);

      const openDrawer = async () => {
        await phone.click('[data-test=menu]');
        await phone.waitForFunction(() => document.querySelector('[data-test=sidebar]').getBoundingClientRect().left >= 0, null, { timeout: T });
      };
      const closed = () => phone.waitForFunction(() => document.querySelector('[data-test=sidebar]').getBoundingClientRect().right <= 0, null, { timeout: T });
      await openDrawer();
      await phone.screenshot({ path: join(shots, 'chat-390-drawer.png') });
      if ((await focused(phone)) !== 'menu-close') throw new Error(`the open drawer's focus is on ${await focused(phone)}`);
      const reachable = await phone.evaluate(() => {
        const b = document.querySelector('[data-test=open-profile]').getBoundingClientRect();
        return !!document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2)?.closest('[data-test=open-profile]');
      });
      if (!reachable) throw new Error('the drawer covers the profile button');
      await phone.keyboard.press('Escape');
      await closed();
      if ((await focused(phone)) !== 'menu') throw new Error(`after Escape the focus is on ${await focused(phone)}`);
      await openDrawer();
      await phone.mouse.click(PHONE.width - 15, PHONE.height / 2);
      await closed();
      await openDrawer();
      await phone.click('[data-test=menu-close]');
      await closed();
      await openDrawer();
      await phone.locator('[data-test=chat-item]', { hasText: 'table:' }).locator('[data-test=rename]').click();
      await phone.fill('[data-test=rename-input]', `table ${tag}`);
      await phone.keyboard.press('Enter');
      await closed();
      await openDrawer();
      await phone.click('[data-test=new-chat]');
      await phone.click('[data-test=start-chat]');
      if (await drawerOpen(phone)) throw new Error('the drawer stays open over a new chat');
      await openDrawer();
      const before = await phone.locator('[data-test=chat-item]').count();
      await phone.locator('[data-test=chat-item]').first().locator('[data-test=remove]').click();
      await closed();
      await phone.waitForFunction((n) => document.querySelectorAll('[data-test=chat-item]').length === n - 1, before, { timeout: T });
      await phone.screenshot({ path: join(shots, 'chat-390.png') });
      if (phone.errors.length) throw new Error(`errors on the page: ${phone.errors.join('; ')}`);
    });

    await step('admin: the site group shows what is in effect and a new title alone saves', async () => {
      const admin = await open();
      await adminLogin(admin);
      await admin.locator('[data-test=system-settings]').waitFor({ timeout: T });
      const boxes = admin.locator('[data-test=system-settings] input[type=checkbox]');
      const checked = await boxes.evaluateAll((list) => list.map((b) => b.checked));
      if (checked.length !== 8 || checked.some((c) => !c)) throw new Error(`offered models shown: ${JSON.stringify(checked)}`);
      if ((await admin.inputValue('[data-test=system-init-calls]')) !== '1000') throw new Error('the calls of a new account are not shown as 1000');
      await admin.fill('[data-test=system-title]', `Title ${tag}`);
      await admin.click('[data-test=save-system-settings]');
      await admin.locator('[data-test=system-settings-saved]').waitFor({ timeout: T });
      const stored = await admin.evaluate(() => fetch('/api/config/get?key=system').then((r) => r.json()));
      if (stored.data.title !== `Title ${tag}` || stored.data.user_init_calls !== 1000 || stored.data.models.length !== 8)
        throw new Error(`stored ${JSON.stringify(stored)}`);
      await admin.close();
    });

    await step('admin keys: the use is shown; a key is disabled, enabled and removed', async () => {
      const admin = await open();
      await adminLogin(admin);
      await admin.click('[data-test=admin-tab-keys]');
      const used = admin.locator('[data-test=key-row]', { hasText: '...y' }).first();
      await used.waitFor({ timeout: T });
      const uses = Number(await used.locator('[data-test=key-uses]').innerText());
      if (!(uses > 0)) throw new Error(`the used key shows ${uses} uses`);
      const key = `sk-fix-${tag}-abcdefgh${tag}`;
      await admin.fill('[data-test=new-key]', key);
      await admin.click('[data-test=add-key]');
      const row = admin.locator('[data-test=key-row]', { hasText: `sk-...${key.slice(-4)}` });
      await row.waitFor({ timeout: T });
      await row.locator('[data-test=key-disable]').click();
      await row.locator('[data-test=key-status]', { hasText: 'disabled' }).waitFor({ timeout: T });
      const id = Number(await row.getAttribute('data-key-id'));
      const listed = await admin.evaluate(() => fetch('/api/admin/apikey/list?page_size=1000').then((r) => r.json()));
      if (listed.data.items.find((k) => k.id === id)?.enabled !== false) throw new Error('the server still has the key enabled');
      await row.locator('[data-test=key-enable]').click();
      await row.locator('[data-test=key-status]', { hasText: 'in use' }).waitFor({ timeout: T });
      await row.locator('[data-test=key-remove]').click();
      await admin.locator('[data-test=key-removed]').waitFor({ timeout: T });
      await row.waitFor({ state: 'detached', timeout: T });
      await admin.screenshot({ path: join(shots, 'admin-keys-actions.png') });
      await admin.close();
    });

    await step('admin users: an account is disabled (its next prompt is refused, in English) and enabled, given calls and an expiry', async () => {
      const admin = await open();
      await adminLogin(admin);
      await admin.click('[data-test=admin-tab-users]');
      const row = admin.locator(`[data-test=user-row][data-username="${user}"]`);
      await row.waitFor({ timeout: T });
      await row.locator('[data-test=user-disable]').click();
      await row.locator('[data-test=user-status]', { hasText: 'disabled' }).waitFor({ timeout: T });
      await ask(desk, 'while disabled');
      await desk.locator('[data-test=answer]', { hasText: 'Your account has been disabled' }).waitFor({ timeout: T });
      await desk.locator('[data-test=send]').waitFor({ timeout: T });
      await row.locator('[data-test=user-enable]').click();
      await row.locator('[data-test=user-status]', { hasText: 'enabled' }).waitFor({ timeout: T });
      const calls = Number(await row.locator('[data-test=user-calls]').innerText());
      await row.locator('[data-test=user-add-calls]').fill('5');
      await row.locator('[data-test=user-add-calls-submit]').click();
      await row.locator('[data-test=user-calls]', { hasText: String(calls + 5) }).waitFor({ timeout: T });
      await row.locator('[data-test=user-expiry-date]').fill('2031-05-17');
      await row.locator('[data-test=user-set-expiry]').click();
      await row.locator('[data-test=user-expiry]', { hasText: '2031' }).waitFor({ timeout: T });
      await admin.reload();
      await row.locator('[data-test=user-expiry]', { hasText: '2031' }).waitFor({ timeout: T });
      await row.locator('[data-test=user-clear-expiry]').click();
      await row.locator('[data-test=user-expiry]', { hasText: 'never' }).waitFor({ timeout: T });
      await ask(desk, 'enabled again');
      await desk.locator('[data-test=answer][data-state=done]', { hasText: 'You said: enabled again' }).waitFor({ timeout: T });
      await admin.screenshot({ path: join(shots, 'admin-users-actions.png') });
      await admin.close();
    });

    await step('the manifest and its icons load; the page names its theme colour', async () => {
      const got = await desk.evaluate(async () => {
        const m = await fetch('/manifest.webmanifest').then((r) => r.json());
        const icons = await Promise.all(m.icons.map((i) => fetch(i.src).then((r) => `${r.status} ${r.headers.get('content-type')}`)));
        return { name: m.name, display: m.display, icons, theme: document.querySelector('meta[name=theme-color]')?.content, link: !!document.querySelector('link[rel=manifest]') };
      });
      if (!got.name || got.display !== 'standalone' || got.icons.some((i) => !i.startsWith('200 image/png')) || !got.theme || !got.link)
        throw new Error(JSON.stringify(got));
    });

    await step('axe: no critical or serious finding on any page, in both themes, both viewports and both languages', async () => {
      const combos = [
        { viewport: DESKTOP, theme: 'light', locale: 'en' },
        { viewport: DESKTOP, theme: 'dark', locale: 'en' },
        { viewport: PHONE, theme: 'light', locale: 'en' },
        { viewport: PHONE, theme: 'dark', locale: 'en' },
        { viewport: DESKTOP, theme: 'dark', locale: 'zh' },
        { viewport: PHONE, theme: 'light', locale: 'zh' },
      ];
      let pages = 0;
      // Every finding of the sweep at once, not only the first page's.
      const findings = [];
      const check = async (page, where) => {
        try {
          await checkAxe(page, where);
        } catch (e) {
          findings.push(e.message);
        }
      };
      for (const combo of combos) {
        const name = `${combo.viewport === PHONE ? 'phone' : 'desktop'} ${combo.theme} ${combo.locale}`;
        const page = await open(combo);
        const phone = combo.viewport === PHONE;
        await page.goto(base);
        await page.locator('[data-test=login-form]').waitFor({ timeout: T });
        await check(page, `login (${name})`);
        await login(page);
        await check(page, `chat, none open (${name})`);
        if (phone) await page.click('[data-test=menu]');
        await page.locator('[data-test=chat-title]', { hasText: 'quote:' }).click({ timeout: T });
        // The list draws what is near its view: the code is in the chat's first answer.
        await page.locator('[data-test=answer]').first().waitFor({ timeout: T });
        await page.locator('[data-test=messages]').evaluate((b) => (b.scrollTop = 0));
        await page.locator('[data-test=answer] pre code').first().waitFor({ timeout: T });
        await check(page, `chat with code (${name})`);
        if (phone) await page.click('[data-test=menu]');
        await page.locator('[data-test=chat-title]', { hasText: `table ${tag}` }).click({ timeout: T });
        await page.locator('[data-test=answer] table').first().waitFor({ timeout: T });
        await check(page, `chat with a table (${name})`);
        if (phone) {
          await page.click('[data-test=menu]');
          await page.waitForFunction(() => document.querySelector('[data-test=sidebar]').getBoundingClientRect().left >= 0, null, { timeout: T });
          await check(page, `the open drawer (${name})`);
        }
        await page.click('[data-test=new-chat]');
        await page.locator('[data-test=new-chat-form]').waitFor({ timeout: T });
        await check(page, `new chat (${name})`);
        await page.click('[data-test=open-profile]');
        await page.locator('[data-test=calls]').waitFor({ timeout: T });
        await check(page, `profile (${name})`);
        await page.goto(new URL('admin', base).href);
        await page.locator('[data-test=admin-login-form]').waitFor({ timeout: T });
        await check(page, `admin sign-in (${name})`);
        await page.fill('[data-test=admin-username]', adminName);
        await page.fill('[data-test=admin-password]', adminPassword);
        await page.click('[data-test=admin-submit]');
        await page.locator('[data-test=system-settings]').waitFor({ timeout: T });
        await check(page, `admin settings (${name})`);
        await page.click('[data-test=admin-tab-keys]');
        await page.locator('[data-test=key-row]').first().waitFor({ timeout: T });
        await check(page, `admin keys (${name})`);
        await page.click('[data-test=admin-tab-users]');
        await page.locator('[data-test=user-row]').first().waitFor({ timeout: T });
        await check(page, `admin users (${name})`);
        pages += phone ? 11 : 10;
        if (page.errors.length) throw new Error(`errors on the page: ${page.errors.join('; ')}`);
        await page.context().close();
      }
      console.log(`     axe: ${pages} pages checked`);
      if (findings.length) throw new Error(findings.join('\n'));
    });
  } finally {
    for (const c of contexts) await c.close().catch(() => {});
  }
}
