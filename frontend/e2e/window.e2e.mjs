// The desktop window under Xvfb: the page renders (the screen is not blank),
// a bound call round-trips through the WebKit transport, an event reaches the
// page, WebKit keeps nothing under the home folder, and SIGTERM quits.
//   xvfb-run -a -s "-screen 0 1280x800x24" node e2e/window.e2e.mjs <path to orvo>
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Ledger, assert, removeDir, start, tempDir, waitExit, waitLine } from './lib.mjs';

const bin = process.argv[2];
const ledger = new Ledger();
const home = tempDir('orvo-window-home-');
const config = tempDir('orvo-window-config-');
const env = {
  HOME: home,
  XDG_CONFIG_HOME: config,
  XDG_RUNTIME_DIR: config,
  ORVO_PAGE_CONSOLE: '1',
};
let orvo;

// Counts, in an XWD dump of the root window, pixels of the page background
// (#161617, set by the page's style) and bright text pixels.
function pageInk(xwd) {
  const headerSize = xwd.readUInt32BE(0);
  const width = xwd.readUInt32BE(16);
  const height = xwd.readUInt32BE(20);
  const bytesPerLine = xwd.readUInt32BE(48);
  const ncolors = xwd.readUInt32BE(76);
  const bytesPerPixel = Math.floor(bytesPerLine / width);
  assert(bytesPerPixel >= 3, `unexpected pixel size ${bytesPerPixel}`);
  const base = headerSize + ncolors * 12;
  let background = 0;
  let text = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = base + y * bytesPerLine + x * bytesPerPixel;
      const [b, g, r] = [xwd[o], xwd[o + 1], xwd[o + 2]];
      if (r === 0x16 && g === 0x16 && b === 0x17) background++;
      else if (r > 180 && g > 180 && b > 180) text++;
    }
  }
  return { background, text };
}

function pathsNamedOrvo(dir) {
  const found = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.name.toLowerCase().includes('orvo')) found.push(p);
    if (e.isDirectory()) found.push(...pathsNamedOrvo(p));
  }
  return found;
}

try {
  orvo = start(bin, [], env);

  await ledger.check('a bound call round-trips through the WebKit transport', async () => {
    await waitLine(orvo, /orvo-page: version 1\.6\.1/, 60000);
  });

  await ledger.check('the window shows the page (screen not blank)', async () => {
    // The first frames may still be unpainted: look again until it shows.
    let ink;
    for (let i = 0; i < 60; i++) {
      ink = pageInk(execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 }));
      if (ink.background > 100000 && ink.text > 100) return;
      await new Promise((r) => setTimeout(r, 500));
    }
    throw new Error(`screen looks blank: ${JSON.stringify(ink)}`);
  });

  await ledger.check('a second launch hands its deep link to the window', async () => {
    const second = start(bin, ['orvo://add/window-provider'], env);
    const exit = await waitExit(second, 20000);
    assert(exit.code === 0, `second launch exited ${JSON.stringify(exit)}: ${second.lines.join('\n')}`);
    await waitLine(orvo, /orvo-page: event deep-link .*window-provider/, 20000);
  });

  await ledger.check('SIGTERM ends the program cleanly', async () => {
    orvo.child.kill('SIGTERM');
    const exit = await waitExit(orvo, 20000);
    assert(exit.code === 0, `exit ${JSON.stringify(exit)}\n${orvo.lines.join('\n')}`);
  });

  await ledger.check('nothing named after the program is left in the home folder', () => {
    const found = pathsNamedOrvo(home);
    assert(found.length === 0, found.join('\n'));
  });
} catch (err) {
  ledger.failed++;
  console.log(`FAIL setup: ${err?.stack ?? err}`);
} finally {
  if (orvo && orvo.exit === null) orvo.child.kill('SIGKILL');
  removeDir(home);
  removeDir(config);
  ledger.report();
}
