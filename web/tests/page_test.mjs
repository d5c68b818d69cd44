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

import { bytesOf, cutOff, descriptor, numbered, randomDescriptor, randomSource, RecordSize, textsAsRead } from './descriptors.mjs';
import { putBackFaults } from './putback.mjs';
import { median, runProgram, timeProgram } from './program.mjs';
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

// What the table of result `index` says: for each modem its texts as
// shown, read back byte by byte from the boxes, and the parts that it says
// a step removed or split off, with their places.
function tableOf(index) {
  return page.evaluate((at) => {
    const section = document.querySelectorAll('#results > section')[at];
    const bytesOf = (code) => [...code.childNodes].map((node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        return node.data;
      }
      return node.classList.contains('byte') ? String.fromCharCode(parseInt(node.dataset.byte, 16)) : '';
    }).join('');
    const part = (code) => ({ text: bytesOf(code), step: code.dataset.step,
      at: code.dataset.at === '' ? [] : code.dataset.at.split(' ').map(Number) });
    return [...section.querySelectorAll('tbody tr')].map((row) => {
      const [name, reset, init] = row.cells;
      const splitOff = reset.querySelector('code[data-split]');
      return {
        name: bytesOf(name.querySelector('code')),
        resetLine: bytesOf(reset.querySelector('code')),
        initLine: bytesOf(init.querySelector('code')),
        split: splitOff === null ? (reset.textContent.match(/split behind (TZ|&F)/)?.[1] ?? '') :
          bytesOf(splitOff.parentElement.querySelectorAll('code')[0]),
        splitOff: splitOff === null ? { text: '', at: [] } : part(splitOff),
        resetRemoved: [...reset.querySelectorAll('code[data-step]')].map(part),
        initRemoved: [...init.querySelectorAll('code[data-step]')].map(part),
        filled: init.textContent.includes('empty in the descriptor: written as AT'),
        used: !init.textContent.includes('is not used'),
        why: [...row.cells].map((cell) => [...cell.querySelectorAll('.why')].map((why) => why.textContent)),
      };
    });
  }, index);
}

// The list that a table's lines make, as the program writes it.
function listOfTable(table) {
  return Buffer.from(table.map((modem) => `Modem=${modem.name}\nReset=${modem.resetLine}\nInit=${modem.initLine}`)
    .join('\n\n').replace(/\n/g, '\r\n'), 'latin1');
}

// What the tables of the results say, put back, against the descriptors:
// [name, bytes] for each result in turn.
async function checkPutBack(what, files) {
  for (let k = 0; k < files.length; ++k) {
    const [name, bytes] = files[k];
    const table = await tableOf(k);
    const expected = runProgram(program, bytes, { name });
    check(expected.list !== null && Buffer.compare(listOfTable(table), expected.list) === 0,
      `${what}, ${name}: the table's ${table.length} modems are the program's list`);
    const faults = table.flatMap((modem, m) => putBackFaults(modem, textsAsRead(bytes, m))
      .map((fault) => `modem ${m + 1}: ${fault}`));
    check(faults.length === 0, `${what}, ${name}: what the table says was removed or split off, put back, ` +
      `gives the descriptor's texts${faults.length === 0 ? '' : `\n  ${faults.slice(0, 5).join('\n  ')}`}`);
  }
}

// Strings the table once explained wrongly, a line feed and a byte in a box.
const cases = [
  { name: 'S7 and S0', reset: 'AT&C1', init: 'ATS7=60S0=0', why: [[], [], ['removed: S7=60']] },
  { name: 'S7 and S0 again', reset: 'AT&C1', init: 'ATS7=4S0=4', why: [[], [], ['removed: S7=4']] },
  { name: 'Caret and N', reset: 'AT&C1', init: 'AT^N1N0', why: [[], [], ['removed: ^N1']] },
  { name: 'Reset S7 and S0', reset: 'ATS7=60S0=0', init: '', why: [[], ['removed: S7=60'],
    ['empty in the descriptor: written as AT']] },
  { name: 'Split after inner AT', reset: 'ATZ1E1ATV1', init: 'ATX4',
    why: [[], ['removed: AT', 'split behind TZ: the rest, E1V1, became the init string'],
      ['AT and the rest of the reset string behind TZ; the descriptor\'s ATX4 is not used', 'removed: E1V1']] },
  { name: 'Line\nfeed', reset: 'AT&C1\x0bX4', init: 'AT\nE0', why: [[], [], ['removed: E0']] },
];
const casesFile = descriptor(cases);
await drop([['cases.dsc', casesFile]]);
await resultsOf(++choices);
const casesTable = await tableOf(0);
for (let k = 0; k < cases.length; ++k) {
  check(JSON.stringify(casesTable[k]?.why) === JSON.stringify(cases[k].why),
    `${JSON.stringify(cases[k].init)} after ${JSON.stringify(cases[k].reset)}: the table says ` +
    `${JSON.stringify(casesTable[k]?.why)}`);
}
await checkPutBack('the cases', [['cases.dsc', casesFile]]);
// A line feed is shown as the list holds it, CR LF, and breaks the line.
check(await page.evaluate(() => {
  const name = document.querySelector('#results tbody tr:nth-child(6) td code');
  return name.querySelector('.byte').textContent === '[line break, bytes 0D 0A]' && name.getClientRects().length === 2;
}), 'a line feed: shown as the bytes 0D 0A, and the line breaks there as in the list');
// A byte's box is named as a byte, for a screen reader and in copied text.
const boxed = page.locator('#results tbody tr').nth(5).locator('td').nth(1);
const spoken = await boxed.ariaSnapshot();
const copiedCell = await boxed.evaluate((cellShown) => {
  const range = document.createRange();
  range.selectNodeContents(cellShown.querySelector('code'));
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  const text = getSelection().toString();
  getSelection().removeAllRanges();
  return text;
});
check(/AT&C1 ?\[byte 0B ?\] ?X4/.test(spoken) && copiedCell === 'AT&C1[byte 0B]X4',
  `a byte in a box: read as ${JSON.stringify(spoken)}, copied as ${JSON.stringify(copiedCell)}`);
check(await page.getByRole('table', { name: 'cases.dsc: the modems as written to the list, and what the cleaning changed' })
  .count() === 1, 'the table is named with its file\'s name');

// Random descriptors, three dropped at once: their tables put back.
const random = randomSource(Number(process.env.MODEMLIST_SEED ?? 37));
const randomFiles = [60, 120, 300].map((count, k) => [`random-${k}.dsc`, randomDescriptor(random, count)]);
await drop(randomFiles);
await resultsOf(++choices);
await checkPutBack('random modems', randomFiles);
const saidOfThree = await page.locator('#announce').textContent();
check(/^random-0\.dsc: \w[\w ]*, \d+ modems?\. random-1\.dsc: [^.]*\. random-2\.dsc: [^.]*\.$/.test(saidOfThree),
  `three files: the live region says one short sentence of each, "${saidOfThree}"`);

// Names that would turn the text around, or push the page sideways, at
// 320 px wide (400 % zoom): isolated, and wrapped where they are too long.
const turning = 'cut\u202e';
const long = 'A'.repeat(45) + '.dsc';
await page.setViewportSize({ width: 320, height: 600 });
const cutShort = cutOff(descriptor(numbered(3)), 2 * RecordSize + 100);
await drop([[turning, cutShort], [long, descriptor([{ name: 'N'.repeat(32), reset: 'AT' + 'X'.repeat(62), init: 'ATZ' }])]]);
await resultsOf(++choices);
const layout = await page.evaluate((name) => {
  // The left edges of two words of the text of `element` that follow each other.
  const order = (element, first, second) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const places = {};
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      for (const word of [first, second]) {
        const at = node.data.indexOf(word);
        if (at >= 0 && places[word] === undefined) {
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + word.length);
          places[word] = range.getBoundingClientRect().left;
        }
      }
    }
    return places[first] < places[second];
  };
  const section = document.querySelector('#results > section');
  return {
    message: order(section.querySelector('.message'), 'ends', 'inside'),
    caption: order(section.querySelector('caption'), 'modems', 'written'),
    width: document.documentElement.scrollWidth,
    said: document.getElementById('announce').textContent,
    heading: section.querySelector('h2 bdi')?.textContent === name,
  };
}, turning);
check(layout.message && layout.caption && layout.heading,
  `a name that ends in U+202E: the warning and the caption read left to right, the heading isolates it`);
check(layout.width <= 320, `at 320 px, a 49-character name and long texts: the page is ${layout.width} px wide`);
check(layout.said === `${turning}: Part left out, 2 modems. ${long}: Done, 1 modem.`,
  `two files: the live region says ${JSON.stringify(layout.said)}`);
await page.setViewportSize({ width: 860, height: 900 });

// A list with bytes above 7F: the copy says what it gives.
const latin = descriptor([{ name: 'Modem \xe9t\xe9', reset: 'ATZ', init: 'AT&C1' }]);
await drop([['latin.dsc', latin]]);
await resultsOf(++choices);
await page.evaluate(() => { window.copied = undefined; });
await page.locator('#results button.copy').click();
await page.waitForFunction(() => window.copied !== undefined);
const latinList = runProgram(program, latin, { name: 'latin.dsc' }).list;
check(await page.evaluate(() => window.copied) === latinList.toString('latin1') &&
  await page.locator('#results button.copy').textContent() === 'Copy the list as Latin-1 text' &&
  (await page.locator('#results .inexact').textContent()).includes('The download is exact.'),
  'a list with bytes above 7F: the copy is its bytes as Latin-1, and the page says the download is exact, not the copy');

// Files that are no descriptor: the page says it may not be one.
const junk = randomSource(7);
const png = Uint8Array.from({ length: 3 * RecordSize + 40 }, () => junk.below(256));
png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
const elf = Uint8Array.from({ length: 2 * RecordSize + 40 }, () => junk.below(256));
elf.set([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x01, 0x00]);
for (const bytes of [png, elf]) {
  bytes[RecordSize] = 0x78;
  bytes[2 * RecordSize] = 0x9c;
}
await drop([['picture.png', png], ['program', elf], ['zqmodem.dsc', sampleBytes]]);
const odd = await resultsOf(++choices);
const hints = await page.locator('#results > section').evaluateAll((sections) => sections.map((section) =>
  section.querySelector('.hint')?.textContent ?? ''));
check(odd[0].downloadable && odd[1].downloadable && hints[0].includes('it may not be a modem descriptor') &&
  hints[1] === hints[0] && hints[2] === '', `a PNG and a program file: "${odd[0].count}" and "${hints[0]}"; the sample: no hint`);

// The page's policy runs its own scripts only: a handler or a script put
// into the page does not run.
const injected = await page.evaluate(async () => {
  const refused = new Promise((resolve) => document.addEventListener('securitypolicyviolation', resolve, { once: true }));
  const button = document.createElement('button');
  button.setAttribute('onclick', 'window.injected = "handler"');
  document.body.append(button);
  button.click();
  const script = document.createElement('script');
  script.textContent = 'window.injected = "script"';
  document.body.append(script);
  button.remove();
  script.remove();
  // Either ran at once, or the policy refused it and says so.
  if (window.injected !== undefined) {
    return { ran: window.injected, refused: null };
  }
  return { ran: null, refused: (await refused).violatedDirective };
});
check(injected.ran === null && injected.refused?.startsWith('script-src'),
  `an injected handler and script do not run (${JSON.stringify(injected)})`);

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
// download on offer, to the frame that shows it and to the table drawn, next to whole runs of the Linux
// program taken in turn with them (medians of 21; not an assertion, for a
// busy machine makes any time).
const timed = descriptor(numbered(300));
const programTimes = [];
const pageTimes = [];
for (let round = 0; round < 21; ++round) {
  programTimes.push(timeProgram(program, timed, 1));
  pageTimes.push(await page.evaluate(async ([content, name]) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(content)], name));
    const before = Number(document.body.dataset.converted);
    let offered = null;
    let drawnAt = null;
    let tableFirst = null;
    const shownNow = new Promise((resolve) => {
      const watcher = new MutationObserver(() => {
        if (offered === null && document.querySelector('#results a.download') !== null) {
          // In the page, and the frame that shows it begins.
          offered = performance.now();
          requestAnimationFrame(() => {
            drawnAt = performance.now();
            tableFirst = document.querySelector('#results table') !== null;
          });
        }
        if (Number(document.body.dataset.converted) > before) {
          watcher.disconnect();
          resolve();
        }
      });
      watcher.observe(document.body, { attributes: true, childList: true, subtree: true });
    });
    // The next frame drawn: the browser has laid out what came before.
    const drawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await drawn();
    const start = performance.now();
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true, bubbles: true }));
    await shownNow;
    await drawn();
    return { offered: offered - start, frame: drawnAt - start, shown: performance.now() - start, tableFirst };
  }, [[...timed], `timed-${round}.dsc`]));
}
choices += 21;
[shown] = await resultsOf(choices);
check(shown.heading === 'Done: timed-20.dsc' && shown.count === '300 modems in the list.' && shown.rows.length === 300,
  `300 modems timed: "${shown.heading}", "${shown.count}", ${shown.rows.length} rows`);
check(pageTimes.every((time) => time.tableFirst === false),
  '300 modems: the frame that shows the download comes before the table is built, each time');
const medianOf = (key) => median(pageTimes.map((time) => time[key])).toFixed(2);
console.log(`300 modems: ${medianOf('offered')} ms in the page from the drop to the download on offer, ` +
  `${medianOf('frame')} ms to the frame that shows it, ${medianOf('shown')} ms to the table drawn; ` +
  `${median(programTimes).toFixed(2)} ms a whole run of the Linux program (medians of 21, taken in turn)`);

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
