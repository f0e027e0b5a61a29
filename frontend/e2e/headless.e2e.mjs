// orvo --headless in Debian's Chromium: the page loads from the loopback
// server, shows the version from a bound call, and receives an event (a
// second launch with a deep link reaches the running instance).
//   node e2e/headless.e2e.mjs <path to orvo>
import { chromium } from 'playwright-core';
import { Ledger, assert, removeDir, start, tempDir, waitExit, waitLine } from './lib.mjs';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const bin = process.argv[2];
const ledger = new Ledger();
const config = tempDir('orvo-e2e-config-');
const profile = tempDir('orvo-e2e-profile-');
const env = { XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: config };
let orvo;
let browser;

try {
  orvo = start(bin, ['--headless'], env);
  const line = await waitLine(orvo, /^orvo: ui at /, 30000);
  const url = line.slice('orvo: ui at '.length).trim();

  await ledger.check('announce line has loopback URL and 43-character token', () => {
    assert(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]{43}$/.test(url), `unexpected URL ${url}`);
  });

  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(url);

  await ledger.check('page shows the version from GetAppInfo', async () => {
    await page.getByText('Version 1.6.1').waitFor({ timeout: 20000 });
  });

  await ledger.check('token is removed from the address bar', () => {
    assert(!page.url().includes('token='), `address still holds the token: ${page.url()}`);
  });

  await ledger.check('a second launch with a deep link reaches the page as an event', async () => {
    const second = start(bin, ['--headless', 'orvo://add/e2e-provider'], env);
    const exit = await waitExit(second, 20000);
    assert(exit.code === 0, `second launch exited ${JSON.stringify(exit)}: ${second.lines.join('\n')}`);
    await page.locator('[data-test=deep-links]').getByText('e2e-provider').waitFor({ timeout: 20000 });
    await page.locator('[data-test=events]').getByText('deep-link').waitFor({ timeout: 20000 });
  });

  await ledger.check('page runs without errors or policy violations', () => {
    assert(problems.length === 0, problems.join('\n'));
  });

  await browser.close();
  browser = undefined;

  await ledger.check('SIGTERM ends the program cleanly', async () => {
    orvo.child.kill('SIGTERM');
    const exit = await waitExit(orvo, 20000);
    assert(exit.code === 0, `exit ${JSON.stringify(exit)}`);
  });
} catch (err) {
  ledger.failed++;
  console.log(`FAIL setup: ${err?.stack ?? err}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (orvo && orvo.exit === null) orvo.child.kill('SIGKILL');
  removeDir(config);
  removeDir(profile);
  ledger.report();
}
