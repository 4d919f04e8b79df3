// The open history keeps itself current: a new alert joins the list where it belongs, times read
// as "há 5 min" and stay fresh, the tab title counts what arrived unseen; links in messages open
// only when they are https, and the keyword is marked, all without any message text becoming HTML.
import { test, before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage, artifactPath } from './support.mjs';

const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
const HOSTILE = 'Promoção de PIX <script>document.title="pwned"</script> '
  + 'veja https://exemplo.com.br/oferta?x=1&y=2. ou javascript:alert(1) ou http://inseguro.com.br/a '
  + 'e "javascript:alert(2)" pixel';
let dashboard;
let browser;
let messageId = 9500;

before(async () => {
  dashboard = await startDashboard();
  // Enough older alerts for a second page of the history.
  const rows = [];
  for (let i = 0; i < 15; i += 1) {
    rows.push(`(-4333333, ${8000 + i}, 'Equipe Financeiro', 'Antigo', 'boleto ${i}', datetime('now', '-3 days'), 'boleto')`);
  }
  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, detected_at, keyword)
    VALUES ${rows.join(',')};`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await dashboard?.stop();
});

function insertAlert(message, keyword = 'pix') {
  messageId += 1;
  const quoted = message.replaceAll("'", "''");
  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword)
    VALUES (-1001111111111, ${messageId}, 'Vendas Brasil', 'Nova', '${quoted}', '${keyword}');`);
  // The occurrence's own id, which the page shows the alert by.
  return execFileSync('sqlite3', [dashboard.database, `SELECT id FROM occurrences WHERE message_id = ${messageId}`])
    .toString().trim();
}

// What a message shows: its text, its links and its marks, and anything that should not be there.
async function inspectMessage(message) {
  return message.evaluate((node) => ({
    text: node.textContent,
    links: Array.from(node.querySelectorAll('a')).map((a) => ({
      href: a.getAttribute('href'), text: a.textContent, rel: a.getAttribute('rel'), target: a.getAttribute('target'),
    })),
    marks: Array.from(node.querySelectorAll('mark')).map((mark) => mark.textContent),
    elements: Array.from(node.querySelectorAll('*')).map((child) => child.tagName.toLowerCase())
      .filter((tag) => tag !== 'a' && tag !== 'mark'),
  }));
}

// The buttons and links of a history row: their text, address and how they open.
async function actionsOf(item) {
  return item.locator('.actions a, .actions button').evaluateAll((nodes) => nodes.map((node) => ({
    text: node.textContent.trim(),
    href: node.getAttribute('href') || node.closest('form')?.getAttribute('action'),
    target: node.getAttribute('target'),
    rel: node.getAttribute('rel'),
  })));
}

function assertSafeMessage(shown) {
  assert.equal(shown.text, HOSTILE, 'the text is shown as it was written');
  assert.deepEqual(shown.links, [{
    href: 'https://exemplo.com.br/oferta?x=1&y=2', text: 'https://exemplo.com.br/oferta?x=1&y=2',
    rel: 'noopener noreferrer', target: '_blank',
  }], 'only the https address is a link, without the full stop after it');
  assert.deepEqual(shown.marks, ['PIX'], 'the whole word only, whatever its case');
  assert.deepEqual(shown.elements, []);
}

test('a stored message: https links open, the keyword is marked, the rest stays text', async () => {
  insertAlert(HOSTILE);
  for (const viewport of SIZES) {
    const page = await openPage(browser, viewport);
    await page.goto(`${dashboard.base}/?view=dashboard`);
    assertSafeMessage(await inspectMessage(page.locator('#alert-list > li').first().locator('.alert-message')));
    assert.notEqual(await page.title(), 'pwned');
    // Relative times, the full date on hover.
    const time = page.locator('#alert-list > li').first().locator('.alert-time');
    assert.match(await time.textContent(), /^(agora|há \d+ min)$/);
    assert.match(await time.getAttribute('title'), /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
    const older = await page.locator('#alert-list .alert-time').allTextContents();
    assert.ok(older.some((text) => /^há 11 h$/.test(text)), older.join(' | '));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('a new alert joins the open list live, and the tab title counts it while unseen', async () => {
  for (const viewport of SIZES) {
    const page = await openPage(browser, viewport);
    await page.goto(`${dashboard.base}/?view=dashboard`);
    const count = await page.locator('#alert-list > li').count();
    const total = Number((await page.locator('#history-count').textContent()).match(/de (\d+)/)[1]);
    const title = await page.title();

    // The tab is in the background while the alert arrives.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const id = insertAlert(HOSTILE);
    const item = page.locator(`#alert-list > li[data-id="${id}"]`);
    await item.waitFor({ timeout: 15000 });
    assert.equal(await page.locator('#alert-list > li').first().getAttribute('data-id'), String(id));
    assert.equal(await page.locator('#alert-list > li').count(), Math.min(count + 1, 20), 'one page at most');
    assert.match(await page.locator('#history-count').textContent(), new RegExp(`de ${total + 1} alerta`));
    assertSafeMessage(await inspectMessage(item.locator('.alert-message')));
    assert.equal(await item.locator('.alert-time').textContent(), 'agora');
    assert.equal(await item.locator('.alert-chat').textContent(), 'Vendas Brasil');
    assert.equal(await item.locator('.badge.status-pending').textContent(), 'Pendente');
    assert.equal(await item.locator('form[action$="/excluir"]').count(), 1);
    // The same buttons, to the same addresses, as the row the server renders for that alert.
    const live = await actionsOf(item);
    assert.deepEqual(live.map((action) => action.text), ['Link', 'WhatsApp', 'Compartilhar', 'Excluir']);
    assert.equal(await page.title(), `(1) ${title}`);
    // The pop-up shows the same message, as safely.
    const toast = page.locator(`.toast[data-alert-id="${id}"] .toast-message`);
    assertSafeMessage(await inspectMessage(toast));

    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await page.title(), title, 'seen once the tab is back');
    await page.screenshot({ path: artifactPath(`page-live-list-${viewport.width}x${viewport.height}.png`) });
    await page.reload();
    assert.deepEqual(await actionsOf(page.locator(`#alert-list > li[data-id="${id}"]`)), live);
    assert.notEqual(await page.title(), 'pwned');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('a list that the new alert does not belong to stays as it is', async () => {
  const page = await openPage(browser);
  // An older page of the history, and a search the alert does not match.
  for (const address of ['/?view=dashboard&pagina=2', '/?view=dashboard&q=boleto']) {
    await page.goto(`${dashboard.base}${address}`);
    const ids = await page.locator('#alert-list > li').evaluateAll((items) => items.map((li) => li.dataset.id));
    insertAlert('pix de novo');
    await page.waitForTimeout(6000);
    const after = await page.locator('#alert-list > li').evaluateAll((items) => items.map((li) => li.dataset.id));
    assert.deepEqual(after, ids, address);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('relative times stay fresh', async () => {
  const page = await openPage(browser);
  await page.clock.install();
  await page.goto(`${dashboard.base}/?view=dashboard`);
  const id = insertAlert('pix chegou');
  await page.clock.fastForward(5000);
  const time = page.locator(`#alert-list > li[data-id="${id}"] .alert-time`);
  await time.waitFor({ timeout: 15000 });
  assert.equal(await time.textContent(), 'agora');
  await page.clock.fastForward('05:00');
  assert.equal(await time.textContent(), 'há 5 min');
  await page.clock.fastForward('02:00:00');
  assert.equal(await time.textContent(), 'há 2 h');
  await page.context().close();
});
