// The module against the Linux program: for each descriptor, one module
// converting them all in turn gives the list bytes, the exit status, the
// console text in the order a terminal shows it and the warnings that a fresh
// run of the program gives.
//
// node module_test.mjs MODULE PROGRAM SAMPLE
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { bytesOf, cutOff, descriptor, modemList, numbered, randomDescriptor, randomSource, RecordSize, textsAsRead } from './descriptors.mjs';
import { putBackFaults } from './putback.mjs';
import { median, runProgram, timeProgram } from './program.mjs';

const [modulePath, programPath, sample] = process.argv.slice(2);
const program = path.resolve(programPath);
const createModemlist = createRequire(import.meta.url)(path.resolve(modulePath));

function sameBytes(a, b) {
  return a === null || b === null ? a === b : Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

// [what, bytes, the file's name if not zqmodem.dsc]
const cases = [
  ['the sample', fs.readFileSync(sample)],
  ['the sample under another name', fs.readFileSync(sample), 'other.dsc'],
  ['a cut-off record, named in the warning', cutOff(descriptor(numbered(3)), 2 * RecordSize + 100), 'cut.dsc'],
  ['a cut-off record in a file named modems.dat', cutOff(descriptor(numbered(2)), RecordSize + 5), 'modems.dat'],
  ['a cut-off record in a file named -', cutOff(descriptor(numbered(2)), RecordSize + 5), '-'],
  ['a cut-off record in a file with a name in UTF-8', cutOff(descriptor(numbered(2)), RecordSize + 5), 'Modems \u00e9t\u00e9.dsc'],
  ['no descriptor in the folder', null],
  ['an empty descriptor', new Uint8Array(0)],
  ['a text file', bytesOf('This is not a modem descriptor.\n')],
  ['300 modems', descriptor(numbered(300))],
  ['301 modems', descriptor(numbered(301))],
  ['300 modems and an end-of-list byte', descriptor(numbered(300), bytesOf('1'))],
  ['an end-of-list byte after 2 modems', descriptor(numbered(2), bytesOf('1more'))],
  // Name, reset and init strings take the first 162 bytes of a record.
  ['a record cut off inside its init string', cutOff(descriptor(numbered(3)), 2 * RecordSize + 161)],
  ['a record cut off behind its init string', cutOff(descriptor(numbered(3)), 2 * RecordSize + 162)],
  ['a record cut off at its last byte', cutOff(descriptor(numbered(3)), 3 * RecordSize - 1)],
];
// Random records, some with a cut-off or a 301st one, in the order drawn:
// a module that kept anything from one run to the next would show it here.
const seed = Number(process.env.MODEMLIST_SEED ?? 16);
const random = randomSource(seed);
for (let round = 0; round < 24; ++round) {
  const count = random.pick([1, 2, 7, 60, 299, 300, 301, 302]);
  let bytes = randomDescriptor(random, count);
  let shape = `${count} random modems`;
  if (random.below(3) === 0) {
    // Half of them inside the name, reset or init string, which leaves the record out.
    const length = (count - 1) * RecordSize + 1 + random.below(random.below(2) === 0 ? 161 : RecordSize - 1);
    bytes = cutOff(bytes, length);
    shape += `, cut off at byte ${length}`;
  }
  cases.push([`${shape} (seed ${seed}, round ${round})`, bytes]);
}

const module = await createModemlist();
let failures = 0;
for (const [name, bytes, fileName] of cases) {
  const expected = runProgram(program, bytes, { name: fileName });
  const got = module.convert(bytes, fileName);
  const differences = [];
  if (got.status !== expected.status) {
    differences.push(`status ${got.status}, the program's ${expected.status}`);
  }
  if (!sameBytes(got.list, expected.list)) {
    differences.push(`list of ${got.list?.length ?? 'no'} bytes, the program's ${expected.list?.length ?? 'no'} bytes`);
  }
  if (got.console !== expected.console) {
    differences.push(`console ${JSON.stringify(got.console)}, the program's ${JSON.stringify(expected.console)}`);
  }
  if (got.problems !== expected.problems) {
    differences.push(`warnings ${JSON.stringify(got.problems)}, the program's ${JSON.stringify(expected.problems)}`);
  }
  const modems = (expected.list === null ? '' : expected.list.toString('latin1')).split('\r\nReset=').length - 1;
  if (got.modems !== modems) {
    differences.push(`${got.modems} modems counted, ${modems} in the program's list`);
  }
  // The module gives the steps of the cleaning only where they end in the
  // list, and what they say was removed or split off, put back, gives the
  // descriptor's texts.
  const cleaning = got.cleaning();
  if ((cleaning === null) !== (expected.list === null)) {
    differences.push(cleaning === null ? 'no steps of the cleaning' : 'steps of the cleaning without a list');
  } else if (cleaning !== null && cleaning.length !== modems) {
    differences.push(`the cleaning of ${cleaning.length} modems`);
  } else if (cleaning !== null) {
    const placed = (part) => ({ ...part, at: Array.from(part.text, (_, k) => part.at + k) });
    cleaning.forEach((modem, k) => {
      const shown = { ...modem, resetRemoved: modem.resetRemoved.map(placed), initRemoved: modem.initRemoved.map(placed) };
      differences.push(...putBackFaults(shown, textsAsRead(bytes, k)).map((fault) => `modem ${k + 1}: ${fault}`));
    });
  }
  if (differences.length > 0) {
    ++failures;
    console.log(`FAILED ${name}:\n  ${differences.join('\n  ')}`);
  } else {
    console.log(`ok ${name}: status ${got.status}, ${got.modems} modems`);
  }
}

// Beside the program, built from the same C++, lists made here on their
// own, so that a fault in the code the two share cannot pass both.
const independent = [
  ['300 modems', descriptor(numbered(300)), numbered(300)],
  ['301 modems, of which 300 are converted', descriptor(numbered(301)), numbered(300)],
  ['texts that the cleaning changes', descriptor([
    { name: 'Kestrel', reset: 'AT&F&C1&D2', init: 'ATE0' },
    { name: 'Osprey', reset: 'ATZ', init: '' },
    { name: 'Heron', reset: 'AT&C1 ATS7=45', init: 'AT^N1X4' },
  ]), [
    { name: 'Kestrel', reset: 'AT&F', init: 'AT&C1&D2' },
    { name: 'Osprey', reset: 'ATZ', init: 'AT' },
    { name: 'Heron', reset: 'AT&C1 ', init: 'ATX4' },
  ]],
];
for (const [name, bytes, cleaned] of independent) {
  const got = module.convert(bytes);
  if (!sameBytes(got.list, modemList(cleaned))) {
    ++failures;
    console.log(`FAILED ${name}: the list is not the one made here (${got.list?.length ?? 'no'} bytes)`);
  } else {
    console.log(`ok ${name}: the list made here`);
  }
}

// What a 300-modem conversion costs here, next to a whole run of the program.
const timed = descriptor(numbered(300));
const inModule = [];
for (let round = 0; round < 21; ++round) {
  const start = performance.now();
  module.convert(timed);
  inModule.push(performance.now() - start);
}
console.log(`300 modems: ${median(inModule).toFixed(2)} ms in the module under node, ` +
  `${timeProgram(program, timed, 21).toFixed(2)} ms a whole run of the Linux program (medians of 21)`);

if (failures > 0) {
  console.log(`${failures} of ${cases.length} descriptors converted otherwise than by the program`);
  process.exit(1);
}
