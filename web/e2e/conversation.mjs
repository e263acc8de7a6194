// Browser tests of what a reader does with a conversation: edit a prompt and regenerate an
// answer, switch the model, give a chat its own instructions, search across chats, export
// and import, own roles, and copy a whole message. Each step opens its own pages.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { checkAxe } from './axe.mjs';
import { userPages } from './harness.mjs';

const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

export async function conversationSteps({ browser, base, shots, step, T, user, password }) {
  const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
  const contexts = [];
  const pages = userPages({
    browser, base, T, user, password, contexts,
    contextOptions: { acceptDownloads: true }, viewport: { width: 1200, height: 800 },
  });
  async function open(options) {
    const page = await pages.open(options);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(base).origin });
    return page;
  }
  const { login } = pages;
  const connected = (page) => page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
  // shown: a part of the answer as rendered.
  async function ask(page, text, shown = text) {
    await connected(page);
    await page.fill('[data-test=prompt-input]', text);
    await page.keyboard.press('Enter');
    await page.locator('[data-test=answer][data-state=done]', { hasText: `You said: ${shown}` }).last().waitFor({ timeout: T });
    await page.locator('[data-test=send]').waitFor({ timeout: T });
  }
  async function newChat(page, role) {
    await page.click('[data-test=new-chat]');
    // The radio itself is hidden behind its label.
    if (role) await page.locator('label', { has: page.locator(`[data-test=${role}]`) }).click();
    await page.click('[data-test=start-chat]');
    await connected(page);
  }
  async function openChat(page, title) {
    await page.locator('[data-test=chat-title]', { hasText: title }).first().click({ timeout: T });
    await connected(page);
  }
  const texts = (page, which) => page.locator(`[data-test=${which}]`).allInnerTexts();
  async function downloaded(page, click) {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: T }), click()]);
    return { name: download.suggestedFilename(), text: await readFile(await download.path(), 'utf8') };
  }
  const tag = Date.now().toString(36);

  try {
    const page = await open();
    await login(page);
    const first = `edit me ${tag}`;

    await step('edit a prompt: the rows from it on are replaced by the edited prompt and its answer, also after a reload', async () => {
      await newChat(page);
      await ask(page, first);
      await ask(page, 'a second question');
      await page.locator('[data-test=prompt]').first().locator('[data-test=edit-prompt]').click();
      const edited = `edited ${tag} ${words(10)}`;
      await page.fill('[data-test=edit-input]', edited);
      await page.click('[data-test=edit-send]');
      await page.locator('[data-test=answer][data-state=done]', { hasText: `You said: ${edited}` }).waitFor({ timeout: T });
      await page.locator('[data-test=send]').waitFor({ timeout: T });
      const shown = await texts(page, 'prompt');
      if (shown.length !== 1 || !shown[0].includes(edited)) throw new Error(`prompts shown: ${JSON.stringify(shown)}`);
      await page.reload();
      await openChat(page, first);
      await page.locator('[data-test=answer]', { hasText: `You said: ${edited}` }).waitFor({ timeout: T });
      const stored = await texts(page, 'prompt');
      const answers = await texts(page, 'answer');
      if (stored.length !== 1 || answers.length !== 1 || !stored[0].includes(edited)) throw new Error(`stored: ${JSON.stringify({ stored, answers })}`);
    }, page);

    await step('regenerate the last answer: it is asked again (a call counted), one answer stays', async () => {
      const calls = async () => {
        const r = await page.evaluate(() => fetch('/api/user/profile', { headers: { 'Quillon-TOKEN': JSON.parse(localStorage.getItem('vesperine.session')).sessionId } }).then((x) => x.json()));
        return r.data.calls;
      };
      const before = await calls();
      if (await page.locator('[data-test=prompt] [data-test=regenerate]').count()) throw new Error('a prompt offers to regenerate');
      await page.locator('[data-test=answer]').last().locator('[data-test=regenerate]').click();
      await page.locator('[data-test=answer][data-state=streaming]').waitFor({ timeout: T });
      await page.locator('[data-test=answer][data-state=done]', { hasText: `You said: edited ${tag}` }).waitFor({ timeout: T });
      await page.locator('[data-test=send]').waitFor({ timeout: T });
      if ((await texts(page, 'answer')).length !== 1) throw new Error('the old answer stayed beside the new one');
      const after = await calls();
      if (after !== before - 1) throw new Error(`calls went from ${before} to ${after}`);
      await page.reload();
      await openChat(page, first);
      await page.locator('[data-test=answer]').first().waitFor({ timeout: T });
      if ((await texts(page, 'answer')).length !== 1 || (await texts(page, 'prompt')).length !== 1) throw new Error('the regenerated chat holds more than one exchange');
    }, page);

    await step('switch the model in a chat: the next answer names the new model, the older one keeps its own', async () => {
      const select = page.locator('[data-test=chat-model]');
      const old = await select.inputValue();
      const other = (await select.locator('option').allTextContents()).find((m) => m !== old);
      await page.locator('[data-test=answer] [data-test=answer-model]', { hasText: old }).first().waitFor({ timeout: T });
      await select.selectOption(other);
      await ask(page, `after the switch ${tag}`);
      await page.locator('[data-test=answer]').last().locator('[data-test=answer-model]', { hasText: other }).waitFor({ timeout: T });
      await page.reload();
      await openChat(page, first);
      await page.locator('[data-test=answer]').last().locator('[data-test=answer-model]', { hasText: other }).waitFor({ timeout: T });
      const models = await page.locator('[data-test=answer-model]').allInnerTexts();
      if (models[0] !== old) throw new Error(`the first answer now names ${models[0]}`);
      if ((await select.inputValue()) !== other) throw new Error('the chat forgot its model');
      // A chat not stored yet takes the model from its socket, which opens anew.
      await newChat(page);
      await page.locator('[data-test=chat-model]').selectOption(other);
      await ask(page, `a draft switched ${tag}`);
      await page.locator('[data-test=answer]').last().locator('[data-test=answer-model]', { hasText: other }).waitFor({ timeout: T });
      await page.reload();
      await openChat(page, `a draft switched ${tag}`);
      await page.locator('[data-test=answer] [data-test=answer-model]', { hasText: other }).waitFor({ timeout: T });
      await openChat(page, first);
    }, page);

    await step('instructions of a chat are saved, shown again after a reload, and the chat goes on', async () => {
      await page.click('[data-test=chat-menu-toggle]');
      const text = `Answer in haiku ${tag}`;
      await page.fill('[data-test=instructions-input]', text);
      await page.click('[data-test=save-instructions]');
      await page.locator('[data-test=instructions-saved]').waitFor({ timeout: T });
      await checkAxe(page, 'the open chat menu');
      await shot(page, 'chat-menu');
      await page.reload();
      await openChat(page, first);
      await page.click('[data-test=chat-menu-toggle]');
      if ((await page.inputValue('[data-test=instructions-input]')) !== text) throw new Error('the instructions were not kept');
      await page.click('[data-test=chat-menu-toggle]');
      await ask(page, `with instructions ${tag}`);
    }, page);

    await step('copy a whole message: its text as written, not as rendered', async () => {
      const prompt = `copy **bold** ${tag}\n\`\`\`js\nconst a = 1;\n\`\`\``;
      await ask(page, prompt, `copy bold ${tag}`);
      await page.locator('[data-test=answer]').last().locator('[data-test=copy-message]').click();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      if (copied !== `You said: ${prompt}`) throw new Error(`copied ${JSON.stringify(copied)}`);
      await page.locator('[data-test=prompt]').last().locator('[data-test=copy-message]').click();
      if ((await page.evaluate(() => navigator.clipboard.readText())) !== prompt) throw new Error('the prompt was not copied whole');
    }, page);

    await step('search: an English and a Chinese hit open their chat at the matching row, marked', async () => {
      const small = await open({ viewport: { width: 1000, height: 520 } });
      await login(small);
      await newChat(small);
      const needle = `needle${tag}`;
      await ask(small, `find the ${needle} here`);
      for (let i = 0; i < 3; i++) await ask(small, `filler ${i} ${words(25)}`);
      await newChat(small);
      await ask(small, `我们讨论了数据库的索引设计${tag}`);
      await small.fill('[data-test=search-input]', needle.toUpperCase());
      const hit = small.locator('[data-test=search-hit]', { hasText: needle }).filter({ has: small.locator('mark') }).first();
      await hit.waitFor({ timeout: T });
      await checkAxe(small, 'search results');
      await shot(small, 'search');
      await hit.click();
      const marked = small.locator('[data-test=messages] [data-hit=true]');
      await marked.filter({ hasText: needle }).first().waitFor({ timeout: T });
      await small.waitForFunction(() => {
        const box = document.querySelector('[data-test=messages]').getBoundingClientRect();
        const row = document.querySelector('[data-test=messages] [data-hit=true]')?.getBoundingClientRect();
        return row && row.top >= box.top - 1 && row.bottom <= box.bottom + 1 && document.querySelector('[data-test=messages]').scrollTop + document.querySelector('[data-test=messages]').clientHeight < document.querySelector('[data-test=messages]').scrollHeight - 5;
      }, null, { timeout: T });
      await small.fill('[data-test=search-input]', '数据库');
      const zh = small.locator('[data-test=search-hit]', { hasText: tag }).filter({ has: small.locator('mark', { hasText: '数据库' }) }).first();
      await zh.waitFor({ timeout: T });
      await zh.click();
      await small.locator('[data-test=messages] [data-hit=true]', { hasText: '数据库' }).first().waitFor({ timeout: T });
      await small.fill('[data-test=search-input]', `nothing-like-this-${tag}`);
      await small.locator('[data-test=search-results]', { hasText: 'Nothing found' }).waitFor({ timeout: T });
      if (small.errors.length) throw new Error(`errors on the page: ${small.errors.join('; ')}`);
    });

    let all;
    await step('export a chat as Markdown and as JSON, and every chat as JSON', async () => {
      await openChat(page, first);
      await page.click('[data-test=chat-menu-toggle]');
      const md = await downloaded(page, () => page.click('[data-test=export-markdown]'));
      if (!md.name.endsWith('.md') || !md.text.includes(`after the switch ${tag}`)) throw new Error(`markdown export ${md.name}: ${md.text.slice(0, 200)}`);
      await page.click('[data-test=chat-menu-toggle]');
      const one = await downloaded(page, () => page.click('[data-test=export-json]'));
      if (!one.name.endsWith('.json') || !JSON.stringify(JSON.parse(one.text)).includes(`after the switch ${tag}`)) throw new Error(`json export ${one.name}`);
      await page.click('[data-test=open-profile]');
      all = await downloaded(page, () => page.click('[data-test=export-all]'));
      if (!JSON.stringify(JSON.parse(all.text)).includes(`needle${tag}`)) throw new Error('the export of all chats misses a chat');
    }, page);

    await step('import: a bad document creates nothing and says so; an export comes back as new chats', async () => {
      // What the server lists: the sidebar of this page has not seen the chats of the others.
      const count = () =>
        page.evaluate(async () => {
          const { sessionId, userId } = JSON.parse(localStorage.getItem('vesperine.session'));
          const r = await fetch(`/api/chat/list?user_id=${userId}`, { headers: { 'Quillon-TOKEN': sessionId } }).then((x) => x.json());
          return r.data.length;
        });
      const before = await count();
      await page.setInputFiles('[data-test=import-file]', { name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"chats": "not a list"}') });
      await page.locator('[data-test=import-error]').waitFor({ timeout: T });
      await page.setInputFiles('[data-test=import-file]', { name: 'bad.txt', mimeType: 'text/plain', buffer: Buffer.from('not json at all') });
      await page.locator('[data-test=import-error]', { hasText: 'no JSON document' }).waitFor({ timeout: T });
      if ((await count()) !== before) throw new Error('a bad document created chats');
      await page.setInputFiles('[data-test=import-file]', { name: all.name || 'chats.json', mimeType: 'application/json', buffer: Buffer.from(all.text) });
      const done = await page.locator('[data-test=import-done]').innerText({ timeout: T });
      const n = Number(/\d+/.exec(done)?.[0]);
      if (!(n >= 3)) throw new Error(`imported: ${done}`);
      if ((await count()) !== before + n) throw new Error(`${n} imported, the server lists ${(await count()) - before} more`);
      await page.click('[data-test=back]');
      await page.waitForFunction((want) => document.querySelectorAll('[data-test=chat-item]').length === want, before + n, { timeout: T });
      await page.locator('[data-test=chat-title]', { hasText: first }).nth(1).click({ timeout: T });
      await page.locator('[data-test=prompt]', { hasText: `after the switch ${tag}` }).waitFor({ timeout: T });
    }, page);

    await step('own roles: made, offered when starting a chat, edited and removed; another user is not offered it', async () => {
      await page.click('[data-test=open-profile]');
      const name = `Poet ${tag}`;
      await page.fill('[data-test=own-role-name]', name);
      await page.fill('[data-test=own-role-prompt]', 'You answer in rhymes.');
      await page.click('[data-test=own-role-save]');
      const listed = page.locator('[data-test=own-role]', { hasText: name });
      await listed.waitFor({ timeout: T });
      const id = await listed.getAttribute('data-role-id');
      await listed.locator('[data-test=own-role-edit]').click();
      if ((await page.inputValue('[data-test=own-role-prompt]')) !== 'You answer in rhymes.') throw new Error('the prompt is not shown for editing');
      await page.fill('[data-test=own-role-name]', `${name} v2`);
      await page.click('[data-test=own-role-save]');
      await page.locator('[data-test=own-role]', { hasText: `${name} v2` }).waitFor({ timeout: T });
      await checkAxe(page, 'profile with an own role');
      await shot(page, 'profile-roles');
      await page.click('[data-test=back]');
      await newChat(page, `role-own-${id}`);
      await ask(page, `as a poet ${tag}`);
      const other = await open();
      const otherName = `own${tag}`;
      await other.goto(base);
      await other.click('[data-test=switch-mode]');
      await other.fill('[data-test=username]', otherName);
      await other.fill('[data-test=password]', password);
      await other.click('[data-test=submit]');
      await other.locator('[data-test=sidebar]').waitFor({ timeout: T });
      await other.click('[data-test=new-chat]');
      await other.locator('[data-test=role-gpt]').waitFor({ state: 'attached', timeout: T });
      if (await other.locator('[data-test^=role-own-]').count()) throw new Error('another user is offered the own role');
      await page.click('[data-test=open-profile]');
      await page.locator('[data-test=own-role]', { hasText: name }).locator('[data-test=own-role-remove]').click();
      await page.locator('[data-test=own-role]', { hasText: name }).waitFor({ state: 'detached', timeout: T });
      await page.click('[data-test=back]');
      await page.click('[data-test=new-chat]');
      await page.locator('[data-test=role-gpt]').waitFor({ state: 'attached', timeout: T });
      if (await page.locator(`[data-test=role-own-${id}]`).count()) throw new Error('the removed role is still offered');
    }, page);

    await step('the new controls in Chinese on a phone in the dark theme: axe finds nothing serious', async () => {
      const phone = await open({ viewport: { width: 390, height: 844 }, locale: 'zh', theme: 'dark' });
      await login(phone);
      await phone.click('[data-test=menu]');
      await phone.locator('[data-test=chat-title]', { hasText: first }).first().click({ timeout: T });
      await connected(phone);
      await phone.locator('[data-test=prompt]').first().locator('[data-test=edit-prompt]', { hasText: '编辑' }).click();
      await phone.locator('[data-test=edit-input]').waitFor({ timeout: T });
      await phone.click('[data-test=chat-menu-toggle]');
      await phone.locator('[data-test=export-json]', { hasText: '导出' }).waitFor({ timeout: T });
      const width = await phone.evaluate(() => document.documentElement.scrollWidth);
      if (width > 390) throw new Error(`the page is ${width} px wide`);
      await checkAxe(phone, 'editing a prompt with the chat menu open (phone, dark, zh)');
      await shot(phone, 'edit-390');
      if (phone.errors.length || page.errors.length) throw new Error(`errors on the page: ${[...phone.errors, ...page.errors].join('; ')}`);
    });
  } finally {
    for (const c of contexts) await c.close().catch(() => {});
  }
}
