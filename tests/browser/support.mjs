// Shared by the browser tests: a demo dashboard on a free port with its own data folder and a
// seeded database, and headless Chromium.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.TARVIX_SOURCE_DIR || join(here, '..', '..');
export const artifactsDir = join(sourceDir, 'test-artifacts');
const binary = process.env.TARVIX_BINARY || join(sourceDir, 'build', 'tarvix');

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

async function waitForStatus(base, child) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`dashboard exited with ${child.exitCode}`);
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('dashboard did not answer /status');
}

// Starts `tarvix --dashboard` in demo mode; the binary creates the schema, then the fixture rows go in.
export async function startDashboard({ fill = true } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'tarvix-browser-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(binary, ['--dashboard'], {
    env: {
      ...process.env, TARVIX_DATA_DIR: dataDir, TARVIX_PORT: String(port), TARVIX_DEMO_MODE: '1',
      TZ: 'America/Sao_Paulo',
      // Opening the notifications view asks the update feed: send every outside request to a
      // closed local port, so the test never reaches the internet.
      https_proxy: 'http://127.0.0.1:9', HTTPS_PROXY: 'http://127.0.0.1:9',
      http_proxy: 'http://127.0.0.1:9', ALL_PROXY: 'http://127.0.0.1:9', NO_PROXY: '',
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  await waitForStatus(base, child);
  const database = join(dataDir, 'monitor_bug.db');
  const dashboard = {
    base,
    database,
    // The dashboard writes to the same database; like every writer, wait for its lock.
    sql(statements) {
      execFileSync('sqlite3', ['-cmd', '.timeout 5000', database], { input: statements });
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => {
          const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 3000);
          child.once('exit', () => { clearTimeout(timer); resolve(); });
        });
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  if (fill) dashboard.sql(`.read ${join(here, 'fixture.sql')}`);
  return dashboard;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TARVIX_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page that records script errors and any request that leaves the loopback address.
export async function openPage(browser, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(`console: ${message.text()}`);
  });
  page.on('dialog', (dialog) => {
    page.problems.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  await context.route((url) => !url.href.startsWith('http://127.0.0.1:') && !url.href.startsWith('data:'),
    (route) => {
      // The embedded tutorial video is the page's one outside frame; everything else is local.
      if (route.request().frame() === page.mainFrame()) {
        page.problems.push(`external request: ${route.request().url()}`);
      }
      route.abort();
    });
  return page;
}

export async function horizontalOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}
