// Every faultable call of a run in the module fails in turn, through the
// test build's fault seam, with each error a file system may give: a run
// ends with status 0 and the whole new list, or with status 1, a message,
// the old list byte for byte (or none where there was none) and nothing
// beside it but a leftover that the message names.
//
// node fault_test.mjs FAULTS_MODULE
import { createRequire } from 'node:module';
import path from 'node:path';

import { bytesOf, descriptor, modemList, numbered } from './descriptors.mjs';

const [modulePath] = process.argv.slice(2);
const createModemlist = createRequire(import.meta.url)(path.resolve(modulePath));

const errors = ['EIO', 'ENOSPC', 'EACCES', 'EINTR', 'EDQUOT'];
const input = descriptor(numbered(2));
const oldList = bytesOf('Modem=Old\r\nReset=ATZ\r\nInit=AT');
const same = (a, b) => a !== null && b !== null && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

// [what, the list the run finds]
const scenarios = [
  ['a run that replaces an old list', oldList],
  ['a run that makes a new list', null],
];
let failures = 0;
let cases = 0;
for (const [what, old] of scenarios) {
  // A module of its own for each: once a file has been renamed over another,
  // Emscripten's file system still finds the one replaced by its name after
  // the new one is removed, so an old list would outlive its scenario.
  const module = await createModemlist();
  module.fault('count');
  const plain = module.convert(input, undefined, old);
  const calls = module.faultableCalls();
  // The whole new list as made here on its own, not as the module makes it.
  if (plain.status !== 0 || calls < 4 || !same(plain.list, modemList(numbered(2)))) {
    console.log(`FAILED ${what}: a run without a fault gives status ${plain.status} after ${calls} calls, ` +
      `and a list of ${plain.list?.length ?? 'no'} bytes`);
    ++failures;
    continue;
  }
  for (let n = 1; n <= calls; ++n) {
    for (const request of [...errors.map((error) => `${n}:${error}`), `${n}+:${errors[0]}`, `${n}+:${errors[1]}`]) {
      module.fault(request);
      const run = module.convert(input, undefined, old);
      ++cases;
      const problems = [];
      const leftovers = run.listFolder.filter((name) => name !== 'modems.dat');
      for (const name of leftovers) {
        if (!run.problems.includes(`${name} is left beside the list`)) {
          problems.push(`${name} left unnamed`);
        }
      }
      if (run.status === 0) {
        if (!same(run.list, plain.list) || leftovers.length > 0) {
          problems.push('status 0 without the whole new list alone');
        }
      } else if (run.status !== 1) {
        problems.push(`status ${run.status}`);
      } else if (run.console === '' && !/^[1-5]\+:/.test(request)) {
        // Where neither standard stream can be told apart from the list (the
        // look at /list/modems.dat, four calls, or the first stream's,
        // failing onward), there is nowhere to say why.
        problems.push('status 1 without a message');
      } else if (same(run.list, plain.list)) {
        if (!run.problems.includes('The new list is in place')) {
          problems.push('the new list in place, and a failure that does not say so');
        }
      } else if (old === null ? run.list !== null : !same(run.list, old)) {
        problems.push(`the list is neither the old nor the new one (${run.list?.length ?? 'no'} bytes)`);
      }
      if (problems.length > 0) {
        ++failures;
        console.log(`FAILED ${what}, ${request}: ${problems.join('; ')}\n  ${JSON.stringify(run.problems)}`);
      }
    }
  }
  console.log(`ok ${what}: ${calls} faultable calls, each failing in turn`);
}
console.log(`${cases} runs with a fault`);
if (failures > 0) {
  process.exit(1);
}
