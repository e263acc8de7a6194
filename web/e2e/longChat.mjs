// Browser tests of long chats and rich answers: a chat of many stored rows opens at its
// latest page and loads earlier ones as the reader scrolls up, without moving what they
// read; formulas and diagrams render, and nothing in an answer runs.
import { execFileSync } from 'node:child_process';
import { until } from './harness.mjs';

// Rows written straight into the database: the chat is long before the browser sees it.
function sql(socket, db, statements) {
  execFileSync('mariadb', ['--no-defaults', '-uroot', `--socket=${socket}`, db], { input: statements });
}

export async function longChatSteps({ browser, base, step, T, dbSocket, dbName }) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const pages = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/chat/history')) pages.push(new URL(r.url()).searchParams);
  });
  const user = `long${Date.now().toString(36)}`;
  const ROWS = 130;
  const box = page.locator('[data-test=messages]');

  async function ask(text) {
    await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
    await page.fill('[data-test=prompt-input]', text);
    await page.keyboard.press('Enter');
    await page.locator('[data-test=answer][data-state=done]', { hasText: 'You said:' }).last().waitFor({ timeout: T });
    await page.locator('[data-test=send]').waitFor({ timeout: T });
  }
  // Where the message with this text sits in the list's viewport.
  const topOf = (text) =>
    page.evaluate((text) => {
      const list = document.querySelector('[data-test=messages]');
      const m = [...list.querySelectorAll('.message')].find((e) => e.textContent.includes(text));
      return m ? m.getBoundingClientRect().top - list.getBoundingClientRect().top : null;
    }, text);

  try {
    await step('a long chat opens at its latest page, loads earlier pages scrolled up, and keeps the reader\'s place', async () => {
      await page.goto(base);
      await page.click('[data-test=switch-mode]');
      await page.fill('[data-test=username]', user);
      await page.fill('[data-test=password]', 'password1');
      await page.click('[data-test=submit]');
      await page.click('[data-test=new-chat]');
      await page.click('[data-test=start-chat]');
      await ask('seed');
      const chatId = await page.locator('[data-test=chat-item]').first().getAttribute('data-chat-id');
      const values = [];
      for (let i = 1; i <= ROWS; i++) {
        const content = i % 2 ? `prompt r${i}` : `reply r${i}\n\n\`\`\`python\nx = ${i}\n\`\`\`\n\nline one of r${i}\nline two`;
        values.push(`('${chatId}', (SELECT id FROM quillon_users WHERE username = '${user}'), 1, '${i % 2 ? 'prompt' : 'reply'}', '', 1, '${content.replace(/'/g, "''")}')`);
      }
      sql(dbSocket, dbName, `INSERT INTO quillon_chat_history (chat_id, user_id, role_id, type, icon, tokens, content) VALUES ${values.join(',')};`);
      await page.reload();
      pages.length = 0;
      await page.locator('[data-test=chat-item]').first().locator('[data-test=chat-title]').click({ timeout: T });
      await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).waitFor({ timeout: T });
      // Opened at its end, the chat asks for nothing more until the reader scrolls up.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      if (pages.length !== 1) throw new Error(`opening asked for ${pages.length} pages`);
      const first = pages[0];
      if (!first || first.get('limit') !== '50' || first.has('before')) throw new Error(`the chat opened with ${first}`);
      if (await page.locator('[data-test=prompt] .markdown', { hasText: /^prompt r1$/ }).count()) throw new Error('the whole chat was loaded at once');
      // The earliest row of the latest page, at the top of the view, must not move when the page before arrives.
      const anchor = `prompt r${ROWS - 49}`;
      // The earlier page is held back until the reader's place is read: no race with its arrival.
      let held = null;
      await page.route(/\/api\/chat\/history\?.*before=/, (route) => {
        if (held) return route.continue();
        held = route;
      });
      await box.evaluate((b) => (b.scrollTop = 0));
      await until('the earlier page to be asked for', () => held !== null);
      await page.locator('.message', { hasText: anchor }).waitFor({ state: 'attached', timeout: T });
      const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
      await frames();
      const before = await topOf(anchor);
      await held.continue();
      await page.locator('.message', { hasText: `reply r${ROWS - 50}` }).waitFor({ state: 'attached', timeout: T });
      // Rows drawn for the first time are measured within a frame or two.
      await frames();
      await page.unroute(/\/api\/chat\/history\?.*before=/);
      const after = await topOf(anchor);
      if (after === null || Math.abs(after - before) > 3) throw new Error(`the message read moved from ${before} px to ${after} px`);
      if (pages.length < 2 || pages[1].get('before') === null) throw new Error('no earlier page was asked for');
      // On to the start of the chat.
      for (let n = 0; n < 10 && !(await page.locator('[data-test=answer]', { hasText: 'You said: seed' }).count()); n++) {
        await box.evaluate((b) => (b.scrollTop = 0));
        await page.waitForTimeout(200);
      }
      await page.locator('[data-test=prompt]', { hasText: 'seed' }).first().waitFor({ state: 'attached', timeout: T });
      // Far from the end, only what is near the view is drawn.
      const drawn = await page.locator('[data-test=messages] .message').count();
      if (drawn >= ROWS) throw new Error(`all ${drawn} messages are drawn`);
      await page.click('[data-test=jump-latest]');
      await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).waitFor({ timeout: T });
    }, page);

    await step('a search hit pages back to its row, scrolls the list to it and marks it', async () => {
      await page.reload();
      pages.length = 0;
      await page.locator('[data-test=chat-item]').first().locator('[data-test=chat-title]').click({ timeout: T });
      await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).waitFor({ timeout: T });
      // The first exchange, sent through the socket before the rows were written, is three pages back.
      await page.fill('[data-test=search-input]', 'seed');
      const hit = page.locator('[data-test=search-hit]:not([data-row-id="0"])').filter({ has: page.locator('mark') }).first();
      await hit.waitFor({ timeout: T });
      await hit.click();
      const marked = page.locator('[data-test=messages] [data-hit=true]');
      await marked.filter({ hasText: 'seed' }).first().waitFor({ timeout: T });
      await page.waitForFunction(() => {
        const box = document.querySelector('[data-test=messages]').getBoundingClientRect();
        const row = document.querySelector('[data-test=messages] [data-hit=true]')?.getBoundingClientRect();
        return row && row.top >= box.top - 1 && row.bottom <= box.bottom + 1;
      }, null, { timeout: T });
      const earlier = pages.filter((p) => p.has('before')).length;
      if (earlier < 2) throw new Error(`the hit was reached with ${earlier} earlier pages`);
      if (await page.locator('[data-test=error]').count()) throw new Error(await page.locator('[data-test=error]').innerText());
      // Far from the end, the list still draws only what is near the view.
      if ((await page.locator('[data-test=messages] .message').count()) >= ROWS) throw new Error('every message is drawn');
      await page.fill('[data-test=search-input]', '');
    }, page);

    await step('a list of many chats draws those in view and scrolls to the oldest', async () => {
      const values = Array.from({ length: 400 }, (_, i) => `('many-${user}-${i}', (SELECT id FROM quillon_users WHERE username = '${user}'), 1, 'gpt-3.5-turbo', 'Many ${i}')`);
      sql(dbSocket, dbName, `INSERT INTO quillon_chat_items (chat_id, user_id, role_id, model, title) VALUES ${values.join(',')};`);
      await page.reload();
      await page.locator('[data-test=chat-title]', { hasText: 'Many 399' }).waitFor({ timeout: T });
      const drawn = await page.locator('[data-test=chat-item]').count();
      if (drawn >= 400) throw new Error(`all ${drawn} chats are drawn`);
      const list = page.locator('[data-test=sidebar] .chat-list');
      for (let n = 0; n < 20 && !(await page.locator('[data-test=chat-title]', { hasText: 'seed' }).count()); n++) {
        await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
        await page.waitForTimeout(100);
      }
      await page.locator('[data-test=chat-title]', { hasText: 'seed' }).click({ timeout: T });
      await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).waitFor({ timeout: T });
    }, page);

    await step('regenerating in a long chat leaves its latest page shown, and paging back goes on to the start, no row twice', async () => {
      // The long chat, just opened at its latest page by the step before.
      await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).waitFor({ timeout: T });
      await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
      await page.locator('[data-test=answer]').last().locator('[data-test=regenerate]').click({ timeout: T });
      await page.locator('[data-test=answer][data-state=done]', { hasText: `You said: prompt r${ROWS - 1}` }).waitFor({ timeout: T });
      if (await page.locator('[data-test=answer]', { hasText: `reply r${ROWS}` }).count()) throw new Error('the regenerated answer is still shown');
      const asked = await page.locator('[data-test=prompt] .markdown', { hasText: new RegExp(`^prompt r${ROWS - 1}$`) }).count();
      if (asked !== 1) throw new Error(`the regenerated prompt shows ${asked} times`);
      pages.length = 0;
      // Up to the start of the chat, until no further page is asked for.
      for (let n = 0, asked = -1; n < 30 && asked !== pages.length; n++) {
        asked = pages.length;
        await box.evaluate((b) => (b.scrollTop = 0));
        await page.waitForTimeout(200);
      }
      await page.locator('[data-test=prompt] .markdown', { hasText: /^seed$/ }).waitFor({ state: 'attached', timeout: T });
      if (!pages.some((p) => p.has('before'))) throw new Error('the start was reached without an earlier page');
      // Walked from top to bottom, the stored rows come in order, each once.
      const order = await box.evaluate(async (b) => {
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const windows = [];
        b.scrollTop = 0;
        // Half a view at a time from where the list is: rows measured on the way may move it.
        for (let n = 0; n < 400; n++, b.scrollTop += b.clientHeight / 2) {
          await frames();
          windows.push([...b.querySelectorAll('[data-row-id]')].map((e) => Number(e.getAttribute('data-row-id'))));
          if (b.scrollTop + b.clientHeight >= b.scrollHeight - 1) break;
        }
        return windows;
      });
      const seen = new Set();
      const all = [];
      for (const w of order) {
        if (w.some((id, i) => i > 0 && id <= w[i - 1])) throw new Error(`rows drawn out of order or twice: ${w.join(',')}`);
        for (const id of w) if (!seen.has(id)) seen.add(id) && all.push(id);
      }
      if (all.some((id, i) => i > 0 && id <= all[i - 1])) throw new Error(`rows out of order over the chat: ${all.join(',')}`);
      if (all.length !== ROWS) throw new Error(`${all.length} stored rows are drawn, ${ROWS} expected`);
    }, page);

    await step('a formula and a diagram render; script in an answer does not run', async () => {
      await page.click('[data-test=new-chat]');
      await page.click('[data-test=start-chat]');
      const diagram = '```mermaid\ngraph TD\n  A["<img src=x onerror=window.__pwned=1>"] --> B[done]\n  click A call alert(1)\n```';
      await ask(`math $x^2+1$ and\n\n$$\n\\frac{a}{b}\n$$\n\n${diagram}\n\n<script>window.__pwned=2</script><img src=x onerror="window.__pwned=3">`);
      const answer = page.locator('[data-test=answer]').last();
      await answer.locator('math').first().waitFor({ state: 'attached', timeout: T });
      if ((await answer.locator('math').count()) < 2) throw new Error('the display formula is missing');
      const img = answer.locator('img.mermaid-diagram');
      await img.waitFor({ timeout: T });
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle(), { timeout: T });
      const bad = await page.evaluate(() => ({
        pwned: window.__pwned,
        scripts: document.querySelectorAll('[data-test=messages] script, [data-test=messages] svg script').length,
        handlers: [...document.querySelectorAll('[data-test=messages] *')].filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
      }));
      if (bad.pwned !== undefined || bad.scripts || bad.handlers) throw new Error(`an answer took effect: ${JSON.stringify(bad)}`);
      // A diagram mermaid cannot draw stays code, and nothing of it is left in the page.
      await ask('broken:\n\n```mermaid\ngraph TD\n  A --> ((\n```');
      const broken = page.locator('[data-test=answer]').last();
      await broken.locator('.mermaid-block:not([data-wait])').waitFor({ timeout: T });
      // Its drawing is tried, and fails, within moments of the library being in.
      await page.waitForTimeout(500);
      if (await broken.locator('img.mermaid-diagram').count()) throw new Error('a broken diagram was drawn');
      if (!(await broken.locator('code', { hasText: 'graph TD' }).count())) throw new Error('a broken diagram lost its source');
      const leftovers = await page.evaluate(() => document.querySelectorAll('body > [id^=dmermaid], body > svg[id^=mermaid]').length);
      if (leftovers) throw new Error(`mermaid left ${leftovers} elements in the page`);
      if (errors.length) throw new Error(`errors on the page: ${errors.join('; ')}`);
    }, page);

    await step('a long paragraph streams into one element that keeps its first words, in a bubble whose width stays', async () => {
      await page.locator('.chat-main[data-connection=open]').waitFor({ timeout: T });
      await page.fill('[data-test=prompt-input]', `${Array.from({ length: 140 }, (_, i) => `word${i}`).join(' ')} **end**`);
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        () => {
          const a = [...document.querySelectorAll('[data-test=answer]')].at(-1);
          return a?.dataset.state === 'streaming' && a.querySelector('.bubble.widest') !== null && a.textContent.includes('word60 ');
        },
        null,
        { timeout: T },
      );
      const width = await page.evaluate(() => {
        const a = [...document.querySelectorAll('[data-test=answer]')].at(-1);
        const p = a.querySelector('.markdown p');
        window.__para = [p, p.firstChild];
        return a.querySelector('.bubble').getBoundingClientRect().width;
      });
      await page.waitForFunction(() => [...document.querySelectorAll('[data-test=answer]')].at(-1)?.textContent.includes('word120 '), null, { timeout: T });
      const kept = await page.evaluate(() => {
        const p = [...document.querySelectorAll('[data-test=answer]')].at(-1).querySelector('.markdown p');
        return p === window.__para[0] && p.firstChild === window.__para[1];
      });
      if (!kept) throw new Error('the growing paragraph or its first words were drawn anew');
      const answer = page.locator('[data-test=answer]').last();
      await page.locator('[data-test=answer][data-state=done]').last().locator('strong', { hasText: 'end' }).waitFor({ timeout: T });
      const after = await answer.locator('.bubble').evaluate((b) => b.getBoundingClientRect().width);
      if (Math.abs(after - width) > 0.5) throw new Error(`the bubble was ${width} px wide while streaming and ${after} px once done`);
      if (!(await answer.textContent()).includes('word139')) throw new Error('the answer lost words');
    }, page);
  } finally {
    await context.close();
  }
}
