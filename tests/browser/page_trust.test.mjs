// What users rely on in the history: a pop-up is shown once across views, search ignores case
// and accents, every page of the history is reachable, and the export opens as a spreadsheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage, artifactPath } from './support.mjs';

const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
let dashboard;
let browser;

before(async () => {
  dashboard = await startDashboard();
  // 40 older alerts, every fourth one about "grátis", past the first page of 20.
  const rows = [];
  for (let i = 0; i < 40; i += 1) {
    const text = i % 4 === 0 ? `Frete GRÁTIS no pedido ${i}` : `Pedido ${i} despachado`;
    rows.push(`(-1001111111111, ${5000 + i}, 'Vendas Brasil', 'Loja', '${text}',
      datetime('now', '-${2 + i} days'), 'grátis', 'delivered', '{"bot": "delivered"}')`);
  }
  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message,
    detected_at, keyword, delivery_status, delivery_details) VALUES ${rows.join(',\n')};`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await dashboard?.stop();
});

test('a pop-up shown and closed never comes back on another view', async () => {
  const page = await openPage(browser);
  await page.goto(`${dashboard.base}/?view=palavras`);
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.toast').count(), 0, 'old alerts do not pop up');
  dashboard.sql(`INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword)
    VALUES (-1001111111111, 9101, 'Vendas Brasil', 'Nova', 'pix novo', 'pix');`);
  await page.locator('.toast').waitFor({ timeout: 15000 });
  await page.locator('.toast-close').click();
  for (const view of ['notificacoes', 'dashboard', 'sistema']) {
    await page.goto(`${dashboard.base}/?view=${view}`);
    await page.waitForTimeout(5000);
    assert.equal(await page.locator('.toast').count(), 0, `no repeat on ${view}`);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('search ignores case and accents; every page is reachable', async () => {
  for (const viewport of SIZES) {
    const page = await openPage(browser, viewport);
    for (const q of ['GRATIS', 'gratis', 'GRÁTIS']) {
      await page.goto(`${dashboard.base}/?view=dashboard`);
      await page.fill('input[name="q"]', q);
      await page.click('form[role="search"] button[type="submit"]');
      await page.waitForURL(/#historico$/);
      // "grátis" is the keyword of all 40 rows; the count says so.
      assert.match(await page.locator('#history-count').textContent(), /1–20 de 40 alerta\(s\) encontrados/, q);
      const top = await page.locator('#historico').evaluate((node) => node.getBoundingClientRect().top);
      assert.ok(top >= -1 && top < viewport.height / 2, `results in view for ${q} (top ${top})`);
    }
    await page.locator('a', { hasText: 'Carregar mais antigos' }).click();
    await page.waitForURL(/pagina=2/);
    assert.match(await page.locator('#history-count').textContent(), /21–40 de 40/);
    assert.equal(await page.locator('#alert-list > li').count(), 20);
    await page.screenshot({ path: artifactPath(`page-history-page2-${viewport.width}x${viewport.height}.png`) });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

function parseCsv(text) {
  const rows = [[]];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 1; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ';') { rows.at(-1).push(field); field = ''; } else if (c === '\r' && text[i + 1] === '\n') {
      rows.at(-1).push(field); field = ''; rows.push([]); i += 1;
    } else field += c;
  }
  if (rows.at(-1).length === 0) rows.pop();
  return rows;
}

test('the export next to "Limpar histórico" downloads the current search as CSV', async () => {
  const page = await openPage(browser);
  await page.goto(`${dashboard.base}/?view=dashboard&q=gratis`);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('a', { hasText: 'Exportar CSV' }).click(),
  ]);
  assert.match(download.suggestedFilename(), /^tarvix-alertas-\d{4}-\d{2}-\d{2}\.csv$/);
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  const bytes = Buffer.concat(chunks);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const rows = parseCsv(bytes.subarray(3).toString('utf8'));
  assert.deepEqual(rows[0], ['data', 'grupo', 'autor', 'palavra', 'mensagem', 'link', 'entrega']);
  assert.equal(rows.length, 41);
  assert.deepEqual(rows[1].slice(1, 5), ['Vendas Brasil', 'Loja', 'grátis', 'Frete GRÁTIS no pedido 0']);
  assert.match(rows[1][0], /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
  assert.equal(rows[1][6], 'Entregue (Bot: entregue)');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a screenshot of every view in light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    for (const viewport of SIZES) {
      const page = await openPage(browser, viewport);
      await page.emulateMedia({ colorScheme: scheme });
      for (const view of ['dashboard', 'palavras', 'notificacoes', 'backup', 'sistema', 'checklist',
        'atualizacoes', 'sugestoes']) {
        await page.goto(`${dashboard.base}/?view=${view}`);
        await page.screenshot({
          path: artifactPath(`view-${view}-${scheme}-${viewport.width}x${viewport.height}.png`), fullPage: true,
        });
      }
      await page.context().close();
    }
  }
});
