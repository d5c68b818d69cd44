// modemlist.html in Chromium, opened from disk: descriptors given through
// the file chooser, the keyboard and drops convert as the Linux program
// converts them, one after another without a reload, the last choice
// winning, files of any size in the time of a small one, and the page asks
// for nothing from anywhere. Makes the README's screenshots.
//
// node page_test.mjs PAGE PAGE_SOURCE PROGRAM SAMPLE EXPECTED_LIST SCREENSHOT TABLE_SCREENSHOT [CHROMIUM]
// Exits with 77 (skipped) when Chromium or playwright-core is missing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { bytesOf, cutOff, descriptor, numbered, RecordSize } from './descriptors.mjs';
import { runProgram, timeProgram } from './program.mjs';
import { screenshotSource, withScreenshotSource } from './screenshot.mjs';

const [pagePath, pageSource, programPath, sample, expectedList, screenshot, tableScreenshot, chromiumFound] =
  process.argv.slice(2);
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

const headingWords = { 0: 'Done', 1: 'Failed', 2: 'Part left out' };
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
await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });

const chooser = page.getByLabel('Descriptor file', { exact: true });
const dropZone = page.getByRole('button', { name: /drop descriptor files/i });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'modemlist-page-'));

// A file of `bytes` named `name` in the scratch folder, made `size` bytes
// long by a hole at its end if given.
function scratchFile(name, bytes, size) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  if (size !== undefined) {
    fs.truncateSync(file, size);
  }
  return file;
}

// What the results show, file by file.
function shownResults() {
  return page.evaluate(() => [...document.querySelectorAll('#results > section')].map((section) => ({
    file: section.dataset.file,
    busy: section.hasAttribute('aria-busy'),
    heading: section.querySelector('h2').textContent,
    message: section.querySelector('.message')?.textContent ?? '',
    count: section.querySelector('.count')?.textContent ?? '',
    limit: section.querySelector('.limit')?.textContent ?? '',
    console: section.querySelector('.console')?.textContent ?? null,
    downloadable: section.querySelector('a.download') !== null,
    rows: [...section.querySelectorAll('tbody tr')].map((row) => [...row.cells].map((cell) => ({
      text: cell.querySelector('code').textContent,
      why: [...cell.querySelectorAll('.why')].map((why) => why.textContent),
    }))),
  })));
}

// Waits until the choice numbered `converted` is done, then reads its results.
async function resultsOf(converted) {
  await page.waitForFunction((number) => document.body.dataset.converted === String(number), converted);
  return shownResults();
}
let choices = 0;

async function downloaded(index = 0) {
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.locator('#results > section').nth(index).locator('a.download').click()]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

// The program's message as the page shows it: without the empty lines
// around it, which set it apart from the running count on a console.
function trimmed(text) {
  return text.replace(/^\n+|\n+$/g, '');
}

// What the page shows for `bytes` (named `name`) against what the program
// does with them; `index` is the place of the result on the page.
async function compareWithProgram(what, bytes, shown, { name = 'zqmodem.dsc', size, index = 0 } = {}) {
  const expected = runProgram(program, bytes, { name, size });
  check(shown.heading === `${headingWords[expected.status]}: ${name}`, `${what}: "${shown.heading}" for status ${expected.status}`);
  check(shown.message === trimmed(expected.problems), `${what}: the program's message ${JSON.stringify(expected.problems)}`);
  check(shown.console === expected.console, `${what}: the console text as the program shows it`);
  check(shown.downloadable === (expected.list !== null), `${what}: a download exactly when a list was written`);
  if (expected.list !== null) {
    const list = await downloaded(index);
    check(list.name === 'modems.dat' && Buffer.compare(list.bytes, expected.list) === 0,
      `${what}: the download is the program's modems.dat (${list.bytes.length} bytes)`);
  }
  return expected;
}

// Drops files ([name, bytes] pairs) on `target`, as made in the page.
async function drop(files, target = dropZone) {
  const transfer = await page.evaluateHandle((contents) => {
    const data = new DataTransfer();
    for (const [fileName, content] of contents) {
      data.items.add(new File([Uint8Array.from(content)], fileName));
    }
    return data;
  }, files.map(([name, bytes]) => [name, [...bytes]]));
  await target.dispatchEvent('dragenter', { dataTransfer: transfer });
  await target.dispatchEvent('dragover', { dataTransfer: transfer });
  await target.dispatchEvent('drop', { dataTransfer: transfer });
}

// Drops files from disk as the system drops them, folders included.
const devtools = await context.newCDPSession(page);
async function dropFromDisk(files) {
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    const data = { items: [], files: files.map((file) => path.resolve(file)), dragOperationsMask: 1 };
    await devtools.send('Input.dispatchDragEvent', { type, x: 20, y: 20, data });
  }
}

// Makes the reading of files larger than `size` wait `delay` ms before it
// begins, as a slow disk would; `size` null ends that.
async function slowReading(size, delay = 1500) {
  await page.evaluate(([least, wait]) => {
    if (least === null) {
      delete File.prototype.slice;
      return;
    }
    File.prototype.slice = function (...range) {
      const part = Blob.prototype.slice.apply(this, range);
      if (this.size > least) {
        const read = part.arrayBuffer.bind(part);
        part.arrayBuffer = () => new Promise((resolve) => setTimeout(resolve, wait)).then(read);
      }
      return part;
    };
  }, [size, delay]);
}

const sampleBytes = fs.readFileSync(sample);
const expectedBytes = fs.readFileSync(expectedList);

// The sample through the file chooser: the result, its download, and the
// table of its modems as the list has them.
await chooser.setInputFiles(sample);
let [shown] = await resultsOf(++choices);
check(await page.evaluate(() => document.activeElement === document.querySelector('#results h2')),
  'the sample: focus is on the result\'s heading');
await compareWithProgram('the sample, chosen', sampleBytes, shown);
check(shown.count === '15 modems in the list.', `the sample: "${shown.count}"`);
const sampleList = await downloaded();
check(Buffer.compare(sampleList.bytes, expectedBytes) === 0, 'the sample: the download is examples/expected-modems.dat');
const listed = expectedBytes.toString('latin1').split('\r\n\r\n')
  .map((modem) => modem.split('\r\n').map((line) => line.slice(line.indexOf('=') + 1)));
const tabled = shown.rows.map((row) => row.map((cell) => cell.text));
check(JSON.stringify(tabled) === JSON.stringify(listed), 'the sample: the table holds the modems of examples/expected-modems.dat');
const osprey = shown.rows.find((row) => row[0].text === 'Osprey 28.8 Fax/Modem');
check(JSON.stringify(osprey?.map((cell) => cell.why)) === JSON.stringify([[],
  ['split behind &F: the rest, +FCLASS=0&K3S7=45M1L2, became the init string'],
  ['AT and the rest of the reset string behind &F; the descriptor\'s AT+FCLASS=2 is not used', 'removed: S7=45, M1L2']]),
`the sample: the table says what the cleaning did to Osprey's strings ${JSON.stringify(osprey?.map((cell) => cell.why))}`);
check(await chooser.evaluate((input) => input.files[0]?.name) === 'zqmodem.dsc', 'the sample: the chooser names it');
const said = await page.locator('#announce').textContent();
check(said === 'zqmodem.dsc: Done, 15 modems.', `the sample: the live region says "${said}"`);

// The README's screenshots, of the page as it shows the sample, and of its table.
const madeFolder = path.join(path.dirname(pagePath), 'screenshot');
fs.mkdirSync(madeFolder, { recursive: true });
const source = crypto.createHash('sha256').update(fs.readFileSync(pageSource))
  .update(await page.locator('#results').innerText()).digest('hex');
await page.locator('body').focus();
// They are written in the build folder only; the committed ones in docs/
// are refreshed from there by an explicit command.
for (const [file, picture] of [[screenshot, await page.screenshot({ fullPage: true })],
  [tableScreenshot, await page.locator('#results table').screenshot()]]) {
  const made = withScreenshotSource(picture, source);
  const madePath = path.join(madeFolder, path.basename(file));
  fs.writeFileSync(madePath, made);
  if (!fs.existsSync(file) || screenshotSource(fs.readFileSync(file)) !== source) {
    console.log(`${madePath} differs from ${file}, for the page has changed: ` +
      'copy it there with cmake --build build/web --target screenshot, and commit it');
    check(false, `the committed ${path.basename(file)} shows the page as it is`);
  }
}

// The list copied as text.
await page.evaluate(() => {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => { window.copied = text; } } });
});
await page.locator('#results button.copy').click();
await page.waitForFunction(() => window.copied !== undefined);
check(await page.evaluate(() => window.copied) === expectedBytes.toString('latin1') &&
  (await page.locator('#results .copied').textContent()) === ' Copied.', 'the sample: the copy is the list\'s text');

// A file of 1 GiB, mostly a hole, read slowly, after the sample: while it
// is read, the sample's list is no longer offered and the page says what
// it does; then it converts as the whole file does in the program.
const leading = descriptor(numbered(301));
const gibibyte = 2 ** 30;
await slowReading(gibibyte - 1);
await chooser.setInputFiles(scratchFile('big.dsc', leading, gibibyte));
++choices;
let reading = await shownResults();
check(reading.length === 1 && reading[0].busy && reading[0].heading === 'Reading and converting big.dsc\u2026' &&
  !reading[0].downloadable && await page.locator('a.download').count() === 0,
  `a 1 GiB file while it is read: "${reading[0]?.heading}", and no download`);
[shown] = await resultsOf(choices);
await compareWithProgram('a 1 GiB file', leading, shown, { name: 'big.dsc', size: gibibyte });
check(shown.limit.includes('at most 300 modems'), `a 1 GiB file: "${shown.limit}"`);

// The 1 GiB file again, then a small one before it is read: the small one
// wins, and the large one's result, when it comes, is thrown away. The
// small one names itself in its warning.
const cut = cutOff(descriptor(numbered(3)), 2 * RecordSize + 100);
await chooser.setInputFiles(scratchFile('large.dsc', leading, gibibyte));
await drop([['cut.dsc', cut]]);
choices += 2;
[shown] = await resultsOf(choices);
await new Promise((resolve) => setTimeout(resolve, 2000));
const afterwards = await shownResults();
check(afterwards.length === 1 && afterwards[0].heading === 'Part left out: cut.dsc' &&
  await page.evaluate(() => document.body.dataset.converted) === String(choices),
  `a large file then a small one: only the small one's result (${afterwards.map((result) => result.heading)})`);
await compareWithProgram('cut.dsc', cut, shown, { name: 'cut.dsc' });
check(shown.message === 'Warning: cut.dsc ends inside record 3, which was left out!', `cut.dsc: "${shown.message}"`);
check(await chooser.evaluate((input) => input.files[0]?.name) === 'cut.dsc', 'cut.dsc, dropped: the chooser names it');

// A file that is gone by the time it is read.
const gone = scratchFile('gone.dsc', leading, gibibyte);
await chooser.setInputFiles(gone);
fs.rmSync(gone);
[shown] = await resultsOf(++choices);
check(shown.heading === 'Failed: gone.dsc' && shown.message.startsWith('gone.dsc could not be read: it is not where') &&
  !shown.downloadable && shown.console === null, `a file gone before it is read: "${shown.heading}", "${shown.message}"`);
await slowReading(null);

// 5 GiB, mostly a hole: converts in about the time and memory of the sample.
const fiveGibibytes = scratchFile('five.dsc', leading, 5 * gibibyte);
const wasmMemory = () => page.evaluate(() => converter.HEAP8.length);
const heapUsed = async () => (await devtools.send('Performance.getMetrics')).metrics
  .find((metric) => metric.name === 'JSHeapUsedSize').value;
await devtools.send('Performance.enable');
const timedChoice = async (file) => {
  const start = performance.now();
  await chooser.setInputFiles(file);
  const [result] = await resultsOf(++choices);
  return { result, time: performance.now() - start };
};
const small = await timedChoice(sample);
const memoryBefore = await wasmMemory();
const large = await timedChoice(fiveGibibytes);
const heapAfter = await heapUsed();
await compareWithProgram('a 5 GiB file', leading, large.result, { name: 'five.dsc', size: 5 * gibibyte });
check(large.time < 10 * small.time + 500 && await wasmMemory() === memoryBefore && heapAfter < 64 * 2 ** 20,
  `a 5 GiB file: ${large.time.toFixed(0)} ms from the choice to the result (the sample ${small.time.toFixed(0)} ms), ` +
  `the module's memory ${(await wasmMemory()) / 2 ** 20} MiB as before, ${(heapAfter / 2 ** 20).toFixed(1)} MiB of script heap`);

// A folder dropped, and two files dropped at once, from disk, anywhere on the page.
fs.mkdirSync(path.join(scratch, 'folder.dsc'));
await dropFromDisk([path.join(scratch, 'folder.dsc')]);
[shown] = await resultsOf(++choices);
check(shown.heading === 'Failed: folder.dsc' &&
  shown.message === 'folder.dsc is a folder, not a file: drop the descriptor file itself.' && !shown.downloadable,
  `a folder: "${shown.heading}", "${shown.message}"`);
const tooMany = descriptor(numbered(301));
await dropFromDisk([sample, scratchFile('too-many.dsc', tooMany)]);
let both = await resultsOf(++choices);
check(both.length === 2, `two files dropped: ${both.length} results`);
await compareWithProgram('the first of two files dropped', sampleBytes, both[0]);
await compareWithProgram('the second of two files dropped', tooMany, both[1], { name: 'too-many.dsc', index: 1 });

// Two files chosen at once.
const notes = bytesOf('These are notes, not a modem descriptor.\n');
await chooser.setInputFiles([scratchFile('notes.txt', notes), path.join(scratch, 'too-many.dsc')]);
both = await resultsOf(++choices);
check(both.length === 2, `two files chosen: ${both.length} results`);
await compareWithProgram('a text file', notes, both[0], { name: 'notes.txt' });
check(both[0].count.startsWith('No modem was found'), `a text file: "${both[0].count}"`);
await compareWithProgram('301 modems', tooMany, both[1], { name: 'too-many.dsc', index: 1 });
check(both[1].message === 'Warning: too many modems in DSC file!' && both[1].count === '300 modems in the list.' &&
  both[1].limit.includes('at most 300 modems'), `301 modems: "${both[1].message}", "${both[1].count}", "${both[1].limit}"`);

// Dropped beside the zone, as made in the page, under another name.
await drop([['dropped.dsc', sampleBytes]], page.locator('h1'));
[shown] = await resultsOf(++choices);
await compareWithProgram('the sample, dropped beside the zone', sampleBytes, shown, { name: 'dropped.dsc' });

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
// At twice the zoom the result is below the fold; focus takes the page there.
await page.setViewportSize({ width: 430, height: 450 });
await fileChoosers.shift().setFiles(sample);
[shown] = await resultsOf(++choices);
check(await page.evaluate(() => {
  const heading = document.querySelector('#results h2');
  const place = heading.getBoundingClientRect();
  return document.activeElement === heading && place.top >= 0 && place.bottom <= window.innerHeight;
}), 'at twice the zoom, the result\'s heading has the focus and is in sight');
await page.setViewportSize({ width: 860, height: 900 });

// The dark theme where the system asks for it.
const colours = () => page.evaluate(() => {
  const style = getComputedStyle(document.body);
  const light = (colour) => colour.match(/\d+/g).slice(0, 3).reduce((sum, value) => sum + Number(value), 0) / 765;
  return [light(style.backgroundColor), light(style.color)];
});
await page.emulateMedia({ colorScheme: 'dark' });
const [darkBack, darkText] = await colours();
await page.emulateMedia({ colorScheme: 'light' });
const [lightBack, lightText] = await colours();
check(darkBack < 0.2 && darkText > 0.8 && lightBack > 0.8 && lightText < 0.2,
  `light text on dark under a dark system theme (${darkBack.toFixed(2)}/${darkText.toFixed(2)}), ` +
  `the other way round otherwise (${lightBack.toFixed(2)}/${lightText.toFixed(2)})`);

// The live region is there from the start, before any result; a file
// dropped while the program is still starting is converted once it is ready.
const fresh = await context.newPage();
await fresh.addInitScript(() => {
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = (...what) => new Promise((resolve) => setTimeout(resolve, 1000))
    .then(() => instantiate(...what));
});
await fresh.goto(pageUrl);
check(await fresh.evaluate(() => {
  const region = document.getElementById('announce');
  return region.getAttribute('role') === 'status' && region.getAttribute('aria-live') === 'polite' &&
    !region.hidden && region.checkVisibility();
}), 'the live region is on the page from the start');
const early = await fresh.evaluate((content) => {
  const data = new DataTransfer();
  data.items.add(new File([Uint8Array.from(content)], 'early.dsc'));
  const ready = document.body.dataset.ready;
  document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true, bubbles: true }));
  return ready;
}, [...sampleBytes]);
await fresh.waitForFunction(() => document.body.dataset.converted === '1');
check(early === undefined && await fresh.locator('#results h2').textContent() === 'Done: early.dsc',
  'a file dropped while the page starts is converted once it is ready');
await fresh.close();

// The time of a 300-modem conversion in the page, from the drop to the
// result shown, next to a whole run of the Linux program.
const timed = descriptor(numbered(300));
const inPage = await page.evaluate(async (content) => {
  const bytes = Uint8Array.from(content);
  const times = [];
  for (let round = 0; round < 21; ++round) {
    const data = new DataTransfer();
    data.items.add(new File([bytes], `timed-${round}.dsc`));
    const before = Number(document.body.dataset.converted);
    const shownNow = new Promise((resolve) => {
      const watcher = new MutationObserver(() => {
        if (Number(document.body.dataset.converted) > before) {
          watcher.disconnect();
          resolve();
        }
      });
      watcher.observe(document.body, { attributes: true });
    });
    const start = performance.now();
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true, bubbles: true }));
    await shownNow;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[10];
}, [...timed]);
choices += 21;
[shown] = await resultsOf(choices);
check(shown.heading === 'Done: timed-20.dsc' && shown.count === '300 modems in the list.' && shown.rows.length === 300,
  `300 modems timed: "${shown.heading}", "${shown.count}", ${shown.rows.length} rows`);
console.log(`300 modems: ${inPage.toFixed(2)} ms in the page, from the drop to the result and its table shown; ` +
  `${timeProgram(program, timed, 21).toFixed(2)} ms a whole run of the Linux program (medians of 21)`);

// With scripts off, the page says that it needs them.
const noScripts = await browser.newContext({ javaScriptEnabled: false, offline: true });
const still = await noScripts.newPage();
await still.goto(pageUrl);
const why = still.locator('p.noscript');
check(await why.isVisible() && (await why.innerText()).includes('turned off in this browser'),
  'with scripts off, the page says it needs them');
await noScripts.close();
fs.rmSync(scratch, { recursive: true });

check(pageErrors.length === 0, `no script errors on the page ${JSON.stringify(pageErrors)}`);
const elsewhere = requests.filter((url) => url !== pageUrl && !url.startsWith('blob:'));
check(elsewhere.length === 0, `the page asked for nothing but itself (${requests.length} requests) ${elsewhere.join(' ')}`);
const size = fs.statSync(pagePath).size;
check(size < 250000, `modemlist.html: ${size} bytes, below 250 KB`);

await browser.close();
if (failures > 0) {
  console.log(`${failures} checks failed`);
  process.exit(1);
}
