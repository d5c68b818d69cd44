// modemlist.html in Chromium, opened from disk: descriptors given through
// the file chooser, the keyboard and a drop convert as the Linux program
// converts them, one after another without a reload, and the page asks for
// nothing from anywhere. Makes the README's screenshot.
//
// node page_test.mjs PAGE PAGE_SOURCE PROGRAM SAMPLE EXPECTED_LIST SCREENSHOT [CHROMIUM]
// Exits with 77 (skipped) when Chromium or playwright-core is missing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { bytesOf, descriptor, numbered } from './descriptors.mjs';
import { runProgram, timeProgram } from './program.mjs';
import { screenshotSource, withScreenshotSource } from './screenshot.mjs';

const [pagePath, pageSource, programPath, sample, expectedList, screenshot, chromiumFound] = process.argv.slice(2);
const program = path.resolve(programPath);
const Skipped = 77;

const chromiumPath = process.env.MODEMLIST_CHROMIUM || chromiumFound;
if (!chromiumPath || !fs.existsSync(chromiumPath)) {
  console.log('skipped: no Chromium found (install chromium, or name it in MODEMLIST_CHROMIUM)');
  process.exit(Skipped);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (run npm ci in the source folder)');
  process.exit(Skipped);
}

const outcomeWords = { 0: 'Done', 1: 'Failed', 2: 'Part of the descriptor left out' };
let failures = 0;
function check(condition, what) {
  if (!condition) {
    ++failures;
  }
  console.log(`${condition ? 'ok' : 'FAILED'} ${what}`);
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});
// Offline, and every request the page makes is kept to be looked at.
const context = await browser.newContext({ acceptDownloads: true, offline: true, viewport: { width: 860, height: 900 } });
const requests = [];
context.on('request', (request) => requests.push(request.url()));
const page = await context.newPage();
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(error.message));
// Listening from the start turns on Playwright's catching of file choosers
// before the page is used: turned on only as a key is pressed, it may come
// too late, and the chooser then opens unseen.
const fileChoosers = [];
page.on('filechooser', (chooser) => fileChoosers.push(chooser));
const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
await page.goto(pageUrl);
await page.waitForSelector('body[data-ready="true"]');

const chooser = page.getByLabel('Descriptor file', { exact: true });
const dropZone = page.getByRole('button', { name: /drop a descriptor file here/i });

// Waits for the result of the file named `name`, then reads what it shows.
async function resultFor(name) {
  await page.waitForFunction((heading) => {
    const result = document.getElementById('result');
    return !result.hidden && !result.hasAttribute('aria-busy') &&
      document.getElementById('converted').textContent === heading;
  }, `Converted ${name}`);
  const link = page.locator('#download');
  return {
    outcome: await page.locator('#outcome').textContent(),
    message: (await page.locator('#message').isVisible()) ? await page.locator('#message').textContent() : '',
    count: await page.locator('#count').textContent(),
    console: await page.locator('#console').textContent(),
    downloadable: await link.isVisible(),
  };
}

async function downloaded() {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

// What the page shows for `bytes` against what the program does with them.
async function compareWithProgram(what, bytes, shown) {
  const expected = runProgram(program, bytes);
  check(shown.outcome === outcomeWords[expected.status], `${what}: "${shown.outcome}" for status ${expected.status}`);
  check(shown.message === expected.problems, `${what}: the program's warnings ${JSON.stringify(expected.problems)}`);
  check(shown.console === expected.console, `${what}: the console text as the program shows it`);
  check(shown.downloadable === (expected.list !== null), `${what}: a download exactly when a list was written`);
  if (expected.list !== null) {
    const list = await downloaded();
    check(list.name === 'modems.dat' && Buffer.compare(list.bytes, expected.list) === 0,
      `${what}: the download is the program's modems.dat (${list.bytes.length} bytes)`);
  }
  return expected;
}

// Drops `bytes` on the drop zone as a file named `name`.
async function drop(name, bytes) {
  const transfer = await page.evaluateHandle(([fileName, content]) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(content)], fileName));
    return data;
  }, [name, [...bytes]]);
  await dropZone.dispatchEvent('dragenter', { dataTransfer: transfer });
  await dropZone.dispatchEvent('dragover', { dataTransfer: transfer });
  await dropZone.dispatchEvent('drop', { dataTransfer: transfer });
}

const sampleBytes = fs.readFileSync(sample);
const expectedBytes = fs.readFileSync(expectedList);

// The sample through the file chooser.
await chooser.setInputFiles(sample);
let shown = await resultFor('zqmodem.dsc');
await compareWithProgram('the sample, chosen', sampleBytes, shown);
check(shown.count === '15 modems in modems.dat.', `the sample: "${shown.count}"`);
const sampleList = await downloaded();
check(Buffer.compare(sampleList.bytes, expectedBytes) === 0, 'the sample: the download is examples/expected-modems.dat');

// The README's screenshot, of the page as it shows the sample.
const source = crypto.createHash('sha256').update(fs.readFileSync(pageSource))
  .update(await page.locator('#result').innerText()).digest('hex');
const made = withScreenshotSource(await page.screenshot({ fullPage: true }), source);
// It is written in the build folder only; the committed one in docs/ is
// refreshed from there by an explicit command.
const madePath = path.join(path.dirname(pagePath), 'screenshot', path.basename(screenshot));
fs.mkdirSync(path.dirname(madePath), { recursive: true });
fs.writeFileSync(madePath, made);
if (!fs.existsSync(screenshot) || screenshotSource(fs.readFileSync(screenshot)) !== source) {
  console.log(`${madePath} differs from ${screenshot}, for the page has changed: ` +
    'copy it there with cmake --build build/web --target screenshot, and commit it');
  check(false, 'the committed screenshot shows the page as it is');
}

// The sample again, dropped, under another name.
await drop('dropped.dsc', sampleBytes);
shown = await resultFor('dropped.dsc');
await compareWithProgram('the sample, dropped', sampleBytes, shown);

// With the keyboard alone: Tab to the drop zone, Enter opens the chooser.
await page.locator('body').focus();
for (let tab = 0; tab < 6 && !(await dropZone.evaluate((zone) => zone === document.activeElement)); ++tab) {
  await page.keyboard.press('Tab');
}
check(await dropZone.evaluate((zone) => zone === document.activeElement), 'Tab reaches the drop zone');
await page.keyboard.press('Enter');
for (let wait = 0; wait < 100 && fileChoosers.length === 0; ++wait) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
check(fileChoosers.length === 1, 'Enter on the drop zone opens the file chooser');
const fileChooser = fileChoosers.shift();
const tooMany = descriptor(numbered(301));
await fileChooser.setFiles({ name: 'too-many.dsc', mimeType: 'application/octet-stream', buffer: Buffer.from(tooMany) });
shown = await resultFor('too-many.dsc');
await compareWithProgram('301 modems', tooMany, shown);
check(shown.message.includes('Warning: too many modems in DSC file!') && shown.count === '300 modems in modems.dat.',
  `301 modems: the warning and "${shown.count}"`);

// A file that is not a descriptor: what the program makes of it, and a
// page that says no modem was found.
const notes = bytesOf('These are notes, not a modem descriptor.\n');
await chooser.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from(notes) });
shown = await resultFor('notes.txt');
await compareWithProgram('a text file', notes, shown);
check(shown.count.includes('no modem was found'), `a text file: "${shown.count}"`);

// A file the browser cannot read: a failure, and no download of the list
// converted before it.
await page.evaluate(() => {
  const unreadable = new File(['x'], 'gone.dsc');
  unreadable.arrayBuffer = () => Promise.reject(new DOMException('the file has gone', 'NotFoundError'));
  const event = new Event('drop', { cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { files: [unreadable] } });
  document.getElementById('drop').dispatchEvent(event);
});
shown = await resultFor('gone.dsc');
check(shown.outcome === 'Failed' && shown.message === 'Cannot read gone.dsc: the file has gone' &&
  !shown.downloadable, `an unreadable file: "${shown.outcome}", "${shown.message}", no download`);

// The time of a 300-modem conversion in the page, from the drop to the
// result shown, next to a whole run of the Linux program.
const timed = descriptor(numbered(300));
const inPage = await page.evaluate(async (content) => {
  const bytes = Uint8Array.from(content);
  const times = [];
  for (let round = 0; round < 21; ++round) {
    const name = `timed-${round}.dsc`;
    const data = new DataTransfer();
    data.items.add(new File([bytes], name));
    const shownNow = new Promise((resolve) => {
      const watcher = new MutationObserver(() => {
        if (document.getElementById('converted').textContent === `Converted ${name}` &&
            !document.getElementById('result').hasAttribute('aria-busy')) {
          watcher.disconnect();
          resolve();
        }
      });
      watcher.observe(document.getElementById('result'), { subtree: true, childList: true, attributes: true });
    });
    const start = performance.now();
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true }));
    await shownNow;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[10];
}, [...timed]);
shown = await resultFor('timed-20.dsc');
check(shown.count === '300 modems in modems.dat.', `300 modems timed: "${shown.count}"`);
console.log(`300 modems: ${inPage.toFixed(2)} ms in the page, from the drop to the result shown; ` +
  `${timeProgram(program, timed, 21).toFixed(2)} ms a whole run of the Linux program (medians of 21)`);

check(pageErrors.length === 0, `no script errors on the page ${JSON.stringify(pageErrors)}`);
const elsewhere = requests.filter((url) => url !== pageUrl && !url.startsWith('blob:'));
check(elsewhere.length === 0, `the page asked for nothing but itself (${requests.length} requests) ${elsewhere.join(' ')}`);
const size = fs.statSync(pagePath).size;
console.log(`modemlist.html: ${size} bytes`);

await browser.close();
if (failures > 0) {
  console.log(`${failures} checks failed`);
  process.exit(1);
}
