// The open page pops up alerts inserted while it is open, with their texts as text; the status
// light follows /status; slow actions show a busy button and are sent once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage, artifactPath } from './support.mjs';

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

test('a row inserted while the page is open pops up as text', async () => {
  const page = await openPage(browser);
  await page.goto(dashboard.base);
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.toast').count(), 0, 'nothing new yet');

  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword)
    VALUES (-1001111111111, 9001, 'Vendas Brasil', 'Nova Cliente',
            'Paguei via pix <img src=x onerror="document.title=''pwned''"> agora', 'pix');`);
  const toast = page.locator('.toast');
  await toast.waitFor({ timeout: 15000 });
  assert.equal(await toast.locator('.toast-chat').textContent(), 'Vendas Brasil');
  assert.equal(await toast.locator('.toast-message').textContent(),
    'Paguei via pix <img src=x onerror="document.title=\'pwned\'"> agora');
  assert.equal(await toast.locator('img').count(), 0);
  assert.equal(await toast.locator('a', { hasText: 'Ver mensagem' }).getAttribute('href'),
    'https://t.me/vendasbr/9001');
  await page.screenshot({ path: artifactPath('page-popup-1280x800.png') });

  // A message posted ten minutes ago and caught up now is history, not a pop-up.
  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, message_date)
    VALUES (-4333333, 9002, 'Equipe Financeiro', 'Antiga', 'boleto antigo', 'boleto',
            strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-10 minutes'));`);
  await page.waitForTimeout(6000);
  assert.equal(await page.locator('.toast').count(), 1);
  assert.notEqual(await page.title(), 'pwned');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// The page as a copy outside demonstration mode would render it, with `copy.selected` groups
// ticked; `copy.selected` may change between loads.
async function renderAsRealCopy(page, copy) {
  await page.route((url) => url.pathname === '/', async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace(' data-demo', '')
      .replace(/data-selected-count="\d+"/, `data-selected-count="${copy.selected}"`);
    await route.fulfill({ response, body });
  });
}

test('the status light shows what /status reports', async () => {
  const page = await openPage(browser);
  await page.route('**/status', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ running: true, monitor_connected: false, monitor_error: '' }),
  }));
  // Demonstration mode never connects: the light says what it is instead of "Conectando…".
  await page.goto(dashboard.base);
  await page.locator('#status-light.is-demo').waitFor();
  assert.equal(await page.locator('#status-text').textContent(), 'Demonstração');
  assert.equal(await page.locator('#status-action').isVisible(), false);

  const copy = { selected: 0 };
  await renderAsRealCopy(page, copy);
  await page.goto(dashboard.base);
  await page.locator('#status-light.is-attention').waitFor();
  assert.equal(await page.locator('#status-text').textContent(), 'Nenhum grupo selecionado');
  await page.locator('#status-action').click();
  await page.waitForURL(/view=palavras/);

  copy.selected = 3;
  await page.goto(dashboard.base);
  await page.locator('#status-light.is-connecting').waitFor();
  await page.unroute('**/status');
  await page.route('**/status', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ running: true, monitor_connected: true, monitor_error: '' }),
  }));
  await page.locator('#status-light.is-running').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#status-text').textContent(), 'Monitor ativo');
  await page.unroute('**/status');
  await page.route('**/status', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ running: false, monitor_connected: false, monitor_error: '<b>Falha no envio de alerta</b>' }),
  }));
  await page.locator('#status-light.is-error').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('#status-light').getAttribute('title'), '<b>Falha no envio de alerta</b>');
  await page.context().close();
});

test('a slow action shows Aguarde… and is sent once', async () => {
  const page = await openPage(browser);
  let posts = 0;
  // 204 keeps the browser on the page, so the busy button stays in view.
  await page.route('**/grupos/atualizar', (route) => {
    posts += 1;
    route.fulfill({ status: 204 });
  });
  await page.goto(`${dashboard.base}/?view=palavras`);
  const button = page.locator('form[action="/grupos/atualizar"] button');
  await button.click();
  await page.waitForTimeout(300);
  assert.match(await button.textContent(), /Aguarde…/);
  assert.equal(await button.locator('.spinner').count(), 1);
  assert.equal(await button.isDisabled(), true);
  await page.locator('form[action="/grupos/atualizar"]').evaluate((form) => form.requestSubmit());
  await page.waitForTimeout(500);
  assert.equal(posts, 1);
  await page.context().close();
});

test('the bot test answers in place through its JSON call', async () => {
  const page = await openPage(browser);
  let header;
  await page.route('**/notificacoes/testar-bot', (route) => {
    header = route.request().headers()['x-requested-with'];
    route.fulfill({ status: 400, contentType: 'application/json',
      body: JSON.stringify({ ok: false, message: 'Configure e salve o token primeiro.' }) });
  });
  // The test button works only once a bot is saved.
  dashboard.sql(`INSERT OR REPLACE INTO settings (key, value) VALUES
    ('bot_token', '123456:ABCdefGHIjklMNOpqrSTUvwxYZ012345678'), ('bot_chat_id', '42');`);
  await page.goto(`${dashboard.base}/?view=notificacoes`);
  await page.click('form[data-bot-test] button');
  await page.locator('#bot-test-result.is-error').waitFor();
  assert.equal(await page.locator('#bot-test-result').textContent(), 'Configure e salve o token primeiro.');
  assert.equal(header, 'XMLHttpRequest');
  assert.equal(new URL(page.url()).searchParams.get('view'), 'notificacoes');
  await page.context().close();
});
