// What the page owes every user whatever their screen, scheme or keyboard: readable contrast in
// light and dark, a wizard that keeps the focus and leaves the page where it was, and live parts
// that assistive technology can name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, openPage } from './support.mjs';

const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
const VIEWS = ['dashboard', 'palavras', 'notificacoes', 'backup', 'sistema', 'checklist', 'atualizacoes',
  'sugestoes'];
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

// Every visible text on the page whose contrast with what lies behind it is under 4.5:1, as
// "text (colour on background = ratio)". Backgrounds are composed up the tree; a gradient counts
// by its worst colour; disabled controls are left out, as the guideline leaves them out.
function lowContrastTexts() {
  function parse(text) {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  }
  function over(top, bottom) {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  }
  function luminance(color) {
    const [r, g, b] = color.slice(0, 3).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }
  function ratio(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  }
  // The possible backgrounds behind an element: one colour, or each colour of a gradient.
  function backgrounds(element) {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      const image = style.backgroundImage;
      if (image && image.startsWith('linear-gradient') && !/transparent|rgba\([^)]*,\s*0\)/.test(image)) {
        const stops = (image.match(/rgba?\([^)]+\)/g) || []).map(parse);
        return stops.map((stop) => layers.reduceRight((acc, layer) => over(layer, acc), stop));
      }
      const color = parse(style.backgroundColor);
      if (color && color[3] > 0) {
        layers.push(color);
        if (color[3] >= 1) break;
      }
    }
    const base = [255, 255, 255, 1];
    const stack = layers.slice();
    if (!stack.length || stack[stack.length - 1][3] < 1) stack.push(base);
    return [stack.reduceRight((acc, layer) => over(layer, acc))];
  }
  const problems = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.nodeValue.trim() || seen.has(element)) continue;
    seen.add(element);
    if (element.closest('[hidden], .sr-only, .sprite, :disabled, title, desc, option, script, style')) continue;
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (!box.width || !box.height || style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
    const svgText = element instanceof SVGElement;
    const color = parse(svgText ? style.fill : style.color);
    if (!color) continue;
    for (const background of backgrounds(element)) {
      const value = ratio(over(color, background), background);
      if (value < 4.5) {
        problems.push(`${node.nodeValue.trim().slice(0, 30)} (${style.color} on ${background.slice(0, 3)} = ${value.toFixed(2)})`);
        break;
      }
    }
  }
  return problems;
}

test('every text has a contrast of 4.5:1 in light and dark, at both sizes', async () => {
  // A partial and a failed alert, a notice of each tone and the demo pill are all on screen.
  const notices = ['Alerta excluído.', 'Não foi possível conectar o bot. Confira o token.',
    'A versão 9.9.9 está disponível.'];
  for (const scheme of ['light', 'dark']) {
    for (const viewport of SIZES) {
      const page = await openPage(browser, viewport);
      await page.emulateMedia({ colorScheme: scheme });
      for (const [index, view] of VIEWS.entries()) {
        const notice = encodeURIComponent(notices[index % notices.length]);
        await page.goto(`${dashboard.base}/?view=${view}&notice=${notice}`);
        await page.waitForTimeout(150);  // the status light's first answer
        assert.deepEqual(await page.evaluate(lowContrastTexts), [], `${view} ${scheme} ${viewport.width}`);
      }
      await page.goto(`${dashboard.base}/?onboarding=1&step=code&notice=${encodeURIComponent('Código incorreto.')}`);
      assert.deepEqual(await page.evaluate(lowContrastTexts), [], `wizard ${scheme} ${viewport.width}`);
      await page.goto(`${dashboard.base}/termos`);
      assert.deepEqual(await page.evaluate(lowContrastTexts), [], `terms ${scheme} ${viewport.width}`);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  }
});

test('the wizard keeps the focus, makes the page inert and closes where the page was', async () => {
  for (const viewport of SIZES) {
    const page = await openPage(browser, viewport);
    await page.goto(`${dashboard.base}/?view=dashboard&onboarding=1&step=api`);
    assert.equal(await page.locator('.layout').getAttribute('inert'), '');
    const inside = () => page.evaluate(() => document.getElementById('onboarding').contains(document.activeElement));
    assert.ok(await inside(), 'the dialog takes the focus');
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      assert.ok(await inside(), `Tab ${i} stays in the dialog`);
    }
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await inside(), `Shift+Tab ${i} stays in the dialog`);
    }
    await page.evaluate(() => window.scrollTo(0, 600));
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.ok(scrolled > 0);
    await page.locator('.modal-close').click();
    assert.equal(await page.locator('#onboarding').isVisible(), false);
    assert.equal(await page.evaluate(() => window.scrollY), scrolled, 'closing does not scroll');
    assert.equal(await page.locator('.layout').getAttribute('inert'), null);
    assert.equal(new URL(page.url()).searchParams.get('view'), 'dashboard');

    // Escape closes it the same way.
    await page.goto(`${dashboard.base}/?view=palavras&onboarding=1&step=code`);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#onboarding').isVisible(), false);
    assert.equal(await page.locator('.layout').getAttribute('inert'), null);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('live parts are named and the chart tells its numbers', async () => {
  const page = await openPage(browser);
  await page.goto(`${dashboard.base}/?view=dashboard`);
  assert.equal(await page.locator('#toasts').getAttribute('role'), 'status');
  const labels = await page.locator('.chart-label').allTextContents();
  const values = await page.locator('#activity-chart rect title').allTextContents();
  const description = await page.locator('#chart-desc').textContent();
  assert.equal(labels.length, 12);
  // Every hour with its count, in order, in the text a screen reader reads.
  const expected = values.map((text) => text.replace(/ alerta\(s\)$/, ''));
  for (const part of expected) assert.ok(description.includes(part), `${part} in "${description}"`);
  assert.match(description, /^Alertas por hora: /);
  await page.context().close();
});
