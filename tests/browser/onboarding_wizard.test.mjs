// The onboarding wizard walked in the browser: in demo mode with its fixed code, and against the
// fake TDLib for an account with a two-step password, through to choosing groups and keywords.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDashboard, launchBrowser, openPage, artifactPath, sourceDir } from './support.mjs';

const binary = process.env.TARVIX_BINARY || join(sourceDir, 'build', 'tarvix');
const fakeTdjson = process.env.TARVIX_FAKE_TDJSON || join(sourceDir, 'build', 'tests', 'fakes', 'libfake_tdjson.so');

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// `tarvix --dashboard` outside demo mode, its Telegram answered by the fake TDLib playing the
// scenario; offline for everything else.
async function startFakeTelegramDashboard(scenario) {
  const dataDir = mkdtempSync(join(tmpdir(), 'tarvix-onboarding-'));
  const scenarioFile = join(dataDir, 'scenario.json');
  writeFileSync(scenarioFile, JSON.stringify(scenario));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(binary, ['--dashboard'], {
    env: { ...process.env, TARVIX_DATA_DIR: dataDir, TARVIX_PORT: String(port),
           TARVIX_TDJSON_PATH: fakeTdjson, TARVIX_FAKE_TD_SCENARIO: scenarioFile,
           TARVIX_INTERNET_PROBE_ADDRESS: '127.0.0.1:1', TARVIX_TELEGRAM_BOT_API_BASE: 'http://127.0.0.1:1',
           TARVIX_SKIP_STARTUP: '1', TZ: 'America/Sao_Paulo' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const deadline = Date.now() + 60000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`dashboard exited with ${child.exitCode}`);
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('dashboard did not answer /status');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    base,
    async stop() {
      // Ending the dashboard first lets it end the monitor it started.
      await fetch(`${base}/sistema/sair`, { method: 'POST' }).catch(() => {});
      await new Promise((resolve) => {
        if (child.exitCode !== null) { resolve(); return; }
        const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 15000);
        child.once('exit', () => { clearTimeout(timer); resolve(); });
      });
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const dialog = (page) => page.locator('#onboarding');
const dialogNotice = (page) => page.locator('#onboarding .modal-notice');
const stepOf = (page) => new URL(page.url()).searchParams.get('step');

async function fillCredentials(page) {
  await dialog(page).locator('input[name="api_id"]').fill('12345');
  await dialog(page).locator('input[name="api_hash"]').fill('0123456789abcdef');
  await dialog(page).locator('input[name="phone"]').fill('(11) 98765-4321');
  await dialog(page).getByRole('button', { name: 'Enviar código' }).click();
}

async function submitCode(page, code) {
  await dialog(page).locator('input[name="code"]').fill(code);
  await dialog(page).getByRole('button', { name: 'Confirmar' }).click();
}

test('demo mode: welcome, placeholder credentials, the demo code, complete', async () => {
  const dashboard = await startDashboard({ fill: false });
  try {
    const page = await openPage(browser);
    await page.goto(dashboard.base);
    await dialog(page).getByRole('heading', { name: /Bem-vindo/ }).waitFor();
    await dialog(page).getByRole('link', { name: 'Começar' }).click();
    await dialog(page).getByRole('heading', { name: 'Conecte sua conta' }).waitFor();

    await fillCredentials(page);
    await dialog(page).getByRole('heading', { name: 'Digite o código' }).waitFor();
    assert.equal(stepOf(page), 'code');

    await submitCode(page, '00000');
    await dialogNotice(page).waitFor();
    assert.equal(await dialogNotice(page).textContent(), 'No teste, use o código 12345.');

    await submitCode(page, '12345');
    await dialog(page).getByRole('heading', { name: 'Tudo pronto!' }).waitFor();
    await page.screenshot({ path: artifactPath('onboarding-demo-complete.png') });

    // Signed in: the dialog no longer opens by itself.
    await dialog(page).getByRole('link', { name: 'Escolher palavras e grupos' }).click();
    await page.locator('#words-title').waitFor();
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  } finally {
    await dashboard.stop();
  }
});

test('fake Telegram: wrong code and password are explained, slow steps show progress', async () => {
  const dashboard = await startFakeTelegramDashboard({
    account: { id: 5000001, first_name: 'Ana', username: 'anasouza', phone: '5511987654321' },
    chats: [
      { id: -1001000000001, type: 'supergroup', title: 'Vagas Dev' },
      { id: -1002000000002, type: 'channel', title: 'Canal Ofertas' },
    ],
    login: { code: '12345', password: 'segredo', phone: '5511987654321' },
  });
  try {
    const page = await openPage(browser);
    await page.goto(`${dashboard.base}/?onboarding=1&step=api`);
    await fillCredentials(page);
    await dialog(page).getByRole('heading', { name: 'Digite o código' }).waitFor({ timeout: 120000 });

    await submitCode(page, '54321');
    await dialogNotice(page).waitFor({ timeout: 120000 });
    assert.equal(await dialogNotice(page).textContent(),
      'Código incorreto. Confira o código enviado pelo Telegram e tente novamente.');
    assert.equal(stepOf(page), 'code');

    // The right code is held back on its way until the page has shown its busy button; the
    // page reports that itself, since nothing can be read from it while it is navigating.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/primeiros-passos/codigo', async (route) => {
      await held;
      await route.continue();
    });
    let seeBusy;
    const busySeen = new Promise((resolve) => { seeBusy = resolve; });
    await page.exposeFunction('reportSubmitButton', (state) => { if (state.disabled) seeBusy(state); });
    await page.evaluate(() => {
      const button = document.querySelector('#onboarding form button[type="submit"]');
      new MutationObserver(() => window.reportSubmitButton({
        text: button.textContent, busy: button.getAttribute('aria-busy'), disabled: button.disabled,
      })).observe(button, { attributes: true, childList: true, subtree: true });
    });
    await dialog(page).locator('input[name="code"]').fill('12345');
    await dialog(page).getByRole('button', { name: 'Confirmar' }).click({ noWaitAfter: true });
    const busy = await busySeen;
    assert.match(busy.text, /Aguarde…/);
    assert.equal(busy.busy, 'true');
    release();
    await dialog(page).getByRole('heading', { name: 'Verificação em duas etapas' }).waitFor({ timeout: 120000 });

    const password = dialog(page).locator('input[name="password"]');
    await password.fill('errada');
    await dialog(page).getByRole('button', { name: 'Entrar' }).click();
    await dialogNotice(page).waitFor({ timeout: 120000 });
    assert.equal(await dialogNotice(page).textContent(),
      'A senha de verificação em duas etapas está incorreta. Confira sua senha do Telegram e tente novamente.');

    await dialog(page).locator('input[name="password"]').fill('segredo');
    await dialog(page).getByRole('button', { name: 'Entrar' }).click();
    await dialog(page).getByRole('heading', { name: 'Tudo pronto!' }).waitFor({ timeout: 120000 });
    await page.screenshot({ path: artifactPath('onboarding-fake-complete.png') });

    // The sign-in listed the account's groups: choose one and a keyword.
    await dialog(page).getByRole('link', { name: 'Escolher palavras e grupos' }).click();
    await page.locator('#words-title').waitFor();
    await page.locator('textarea[name="keyword"]').fill('vaga, python');
    await page.getByRole('checkbox', { name: /Vagas Dev/ }).check();
    await page.getByRole('button', { name: 'Salvar palavras e grupos' }).click();
    await page.locator('#notice').waitFor();
    assert.equal(await page.locator('#notice p').textContent(), 'Grupos monitorados atualizados.');
    assert.equal(await page.getByRole('checkbox', { name: /Vagas Dev/ }).isChecked(), true);
    assert.equal(await page.getByRole('checkbox', { name: /Canal Ofertas/ }).isChecked(), false);
    assert.equal(await page.locator('textarea[name="keyword"]').inputValue(), 'vaga, python');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  } finally {
    await dashboard.stop();
  }
});
