// Every view of the main page renders at desktop and phone sizes without script errors, outside
// requests or horizontal overflow; the activity chart has its 12 bars; a hostile message is text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage, horizontalOverflow, artifactPath } from './support.mjs';

const VIEWS = {
  dashboard: 'Painel',
  palavras: 'Palavras e grupos',
  notificacoes: 'Notificações',
  backup: 'Backup',
  sistema: 'Sistema',
  checklist: 'Checklist',
  atualizacoes: 'Atualizações',
  sugestoes: 'Sugestões',
};
const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];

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

test('every view renders at both sizes', async () => {
  for (const size of SIZES) {
    const page = await openPage(browser, size);
    for (const [view, title] of Object.entries(VIEWS)) {
      await page.goto(`${dashboard.base}/?view=${view}`);
      await page.waitForLoadState('networkidle');
      assert.equal(await page.locator('h1').textContent(), title, view);
      assert.equal(await page.locator('nav [aria-current="page"]').textContent(), title, view);
      assert.equal(await horizontalOverflow(page), 0, `${view} at ${size.width}px overflows`);
      await page.screenshot({ path: artifactPath(`page-${view}-${size.width}x${size.height}.png`),
                              fullPage: true });
    }
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('an unknown view shows the dashboard', async () => {
  const page = await openPage(browser);
  await page.goto(`${dashboard.base}/?view=foo&chat=abc`);
  assert.equal(await page.locator('h1').textContent(), 'Painel');
  assert.equal(await page.locator('select[name="chat"]').inputValue(), '');
  assert.equal(await page.locator('#alert-list > li').count(), 8);
  await page.context().close();
});

test('the activity chart has twelve bars drawn by the server', async () => {
  const page = await openPage(browser);
  await page.goto(dashboard.base);
  const bars = page.locator('#activity-chart rect');
  assert.equal(await bars.count(), 12);
  const labels = await page.locator('#activity-chart .chart-label').allTextContents();
  assert.equal(labels.length, 12);
  for (const label of labels) assert.match(label, /^\d\d:00$/);
  const heights = await bars.evaluateAll((rects) => rects.map((r) => Number(r.getAttribute('height'))));
  assert.ok(heights.some((h) => h > 2), 'the seeded hours show as bars');
  await page.context().close();
});

test('a stored message with markup is shown as text and runs nothing', async () => {
  const page = await openPage(browser);
  await page.goto(dashboard.base);
  await page.waitForTimeout(500);
  const hostile = page.locator('.alert-message', { hasText: '<img src=x onerror=' });
  assert.equal(await hostile.count(), 1);
  assert.match(await hostile.textContent(), /<script>document\.title="pwned"<\/script> pix com desconto/);
  assert.equal(await page.locator('img[src="x"], .alert-message script').count(), 0);
  assert.notEqual(await page.title(), 'pwned');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the notice is shown once and the onboarding dialog opens on request', async () => {
  const page = await openPage(browser, { width: 390, height: 844 });
  await page.goto(`${dashboard.base}/?view=palavras&notice=${encodeURIComponent('Grupos monitorados atualizados.')}`);
  assert.equal(await page.locator('#notice').textContent().then((t) => t.trim()), 'Grupos monitorados atualizados.');
  assert.equal(new URL(page.url()).searchParams.has('notice'), false, 'the address forgets the notice');
  await page.reload();
  assert.equal(await page.locator('#notice').count(), 0);

  for (const [step, action] of [['api', '/primeiros-passos/credenciais'], ['code', '/primeiros-passos/codigo'],
                                ['password', '/primeiros-passos/senha']]) {
    await page.goto(`${dashboard.base}/?onboarding=1&step=${step}`);
    assert.equal(await page.locator(`#onboarding form[action="${action}"]`).count(), 1, step);
  }
  await page.goto(`${dashboard.base}/?onboarding=1`);
  await page.screenshot({ path: artifactPath('page-onboarding-390x844.png') });
  await page.locator('#onboarding .modal-close').click();
  assert.equal(await page.locator('#onboarding').isVisible(), false);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('keyword chips are the keywords the monitor will look for, one per entry', async () => {
  const page = await openPage(browser);
  dashboard.sql(`INSERT OR REPLACE INTO settings (key, value) VALUES ('keyword', 'pix
boleto; erro no pagamento');`);
  await page.goto(`${dashboard.base}/?view=palavras`);
  const chips = () => page.locator('#keyword-chips .chip').allTextContents();
  assert.deepEqual(await chips(), ['pix', 'boleto', 'erro no pagamento']);
  // Typing shows what saving would give, before saving.
  await page.fill('textarea[name="keyword"]', 'frete grátis\n\n  cupom ,,<b>x</b>');
  assert.deepEqual(await chips(), ['frete grátis', 'cupom', '<b>x</b>']);
  assert.equal(await page.locator('#keyword-chips b').count(), 0);
  await page.fill('textarea[name="keyword"]', ' ;\n');
  assert.equal(await page.locator('#keyword-chips').isVisible(), false);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
