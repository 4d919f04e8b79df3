// The alert history: search and chat filter through the page's own form, deleting one alert
// keeps the filter, and the filter stays put across the redirect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage } from './support.mjs';

let dashboard;
let browser;

before(async () => {
  dashboard = await startDashboard();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await dashboard?.stop();
});

async function chatsShown(page) {
  return page.locator('#alert-list .alert-chat').allTextContents();
}

test('search and chat filter narrow the history', async () => {
  const page = await openPage(browser);
  await page.goto(dashboard.base);
  assert.equal(await page.locator('#alert-list > li').count(), 8);

  await page.fill('input[name="q"]', 'REEMBOLSO');
  await page.click('form[role="search"] button[type="submit"]');
  await page.waitForURL(/q=REEMBOLSO/);
  assert.deepEqual(await chatsShown(page), ['Suporte Clientes']);
  assert.equal(await page.inputValue('input[name="q"]'), 'REEMBOLSO');

  await page.fill('input[name="q"]', '');
  await page.selectOption('select[name="chat"]', { label: 'Vendas Brasil' });
  await page.click('form[role="search"] button[type="submit"]');
  await page.waitForURL(/chat=-1001111111111/);
  assert.deepEqual(await chatsShown(page), ['Vendas Brasil', 'Vendas Brasil', 'Vendas Brasil']);

  await page.fill('input[name="q"]', 'boleto');
  await page.click('form[role="search"] button[type="submit"]');
  await page.waitForURL(/q=boleto/);
  assert.equal(await page.locator('#alert-list > li').count(), 1);

  await page.fill('input[name="q"]', 'nada disso');
  await page.click('form[role="search"] button[type="submit"]');
  await page.waitForURL(/q=nada/);
  assert.match(await page.locator('#alert-list-empty').textContent(), /Nenhum alerta corresponde/);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('deleting an alert asks first, then keeps the filtered page and says so', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    const page = await openPage(browser, viewport);
    const filtered = `${dashboard.base}/?view=dashboard&q=&chat=-1001111111111`;
    await page.goto(filtered);
    const before = await page.locator('#alert-list > li').count();
    assert.ok(before >= 1);
    page.removeAllListeners('dialog');
    const asked = [];
    page.once('dialog', (dialog) => { asked.push(dialog.message()); dialog.dismiss(); });
    await page.locator('#alert-list > li').last().locator('button', { hasText: 'Excluir' }).click();
    await page.waitForTimeout(300);
    assert.deepEqual(asked, ['Excluir este alerta do histórico?']);
    assert.equal(await page.locator('#alert-list > li').count(), before, 'cancelled: nothing deleted');

    page.once('dialog', (dialog) => dialog.accept());
    await page.locator('#alert-list > li').last().locator('button', { hasText: 'Excluir' }).click();
    await page.waitForURL(/#historico$/);
    const landed = new URL(page.url());
    assert.equal(landed.searchParams.get('chat'), '-1001111111111');
    assert.equal(landed.hash, '#historico');
    assert.equal(await page.locator('#notice').textContent().then((t) => t.trim()), 'Alerta excluído.');
    assert.equal(await page.locator('#alert-list > li').count(), before - 1);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('share links carry the alert text for WhatsApp and Telegram', async () => {
  const page = await openPage(browser);
  await page.goto(`${dashboard.base}/?q=reembolso`);
  const item = page.locator('#alert-list > li').first();
  const whatsapp = new URL(await item.locator('a', { hasText: 'WhatsApp' }).getAttribute('href'));
  assert.equal(whatsapp.searchParams.get('text'),
    '🚨 Alerta do Tarvix\nreembolso em Suporte Clientes\n\nPedido de reembolso aberto pelo cliente 5531.' +
    '\n\nhttps://t.me/c/2222222222/205');
  const telegram = new URL(await item.locator('a', { hasText: 'Compartilhar' }).getAttribute('href'));
  assert.equal(telegram.pathname, '/share/url');
  assert.equal(telegram.searchParams.get('url'), 'https://t.me/c/2222222222/205');
  await page.context().close();
});

test('on a desktop the history filters fit on one line, filtered or not', async () => {
  const page = await openPage(browser, { width: 1280, height: 800 });
  for (const address of ['/?view=dashboard', '/?view=dashboard&q=pix&entrega=delivered&periodo=30']) {
    await page.goto(`${dashboard.base}${address}`);
    const boxes = await page.locator('form.filters > *:not([type="hidden"])').evaluateAll((nodes) =>
      nodes.map((node) => { const box = node.getBoundingClientRect(); return [box.top, box.bottom]; }));
    assert.ok(boxes.length >= 6, address);
    // One line: every control starts above the point where every other one ends.
    const lowestTop = Math.max(...boxes.map((box) => box[0]));
    const highestBottom = Math.min(...boxes.map((box) => box[1]));
    assert.ok(lowestTop < highestBottom, `${address}: ${JSON.stringify(boxes)}`);
    const search = await page.locator('input[name="q"]').boundingBox();
    assert.ok(search.width >= 160, `the search box keeps room to type (${search.width}px)`);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
