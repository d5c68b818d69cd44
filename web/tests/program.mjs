// The Linux program, run as a user runs it, for the tests to compare with.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function scratchFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'modemlist-web-'));
}

// A run of `program` in a folder that holds only the descriptor `bytes`
// (none for null), named `name` and given with --input (as ./- for -), the
// list to a folder beside it, unless it is the usual zqmodem.dsc; made
// `size` bytes long by a hole at its end if given:
// its exit status, the list it left (null for none), the console text, with
// standard output and standard error sharing one file as they share a
// terminal, and standard error alone, from a second run.
export function runProgram(program, bytes, { name = 'zqmodem.dsc', size } = {}) {
  const scratch = scratchFolder();
  const folder = path.join(scratch, 'run');
  fs.mkdirSync(folder);
  if (bytes !== null) {
    fs.writeFileSync(path.join(folder, name), bytes);
    if (size !== undefined) {
      fs.truncateSync(path.join(folder, name), size);
    }
  }
  const usual = name === 'zqmodem.dsc';
  const listPath = path.join(usual ? folder : scratch, 'modems.dat');
  const options = usual ? [] : [`--input=${name === '-' ? './-' : name}`, `--output=${listPath}`];
  const consolePath = path.join(scratch, 'console');
  const consoleFile = fs.openSync(consolePath, 'w');
  const run = spawnSync(program, options, { cwd: folder, stdio: ['ignore', consoleFile, consoleFile] });
  fs.closeSync(consoleFile);
  if (run.error) {
    throw run.error;
  }
  const list = fs.existsSync(listPath) ? fs.readFileSync(listPath) : null;
  fs.rmSync(listPath, { force: true });
  const again = spawnSync(program, options, { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
  const outcome = {
    status: run.status,
    list,
    console: fs.readFileSync(consolePath, 'utf8'),
    problems: again.stderr.toString('utf8'),
  };
  fs.rmSync(scratch, { recursive: true });
  return outcome;
}

export function median(times) {
  return [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

// The median time of `rounds` whole runs of `program` on `bytes`, in ms.
export function timeProgram(program, bytes, rounds) {
  const folder = scratchFolder();
  fs.writeFileSync(path.join(folder, 'zqmodem.dsc'), bytes);
  const times = [];
  for (let round = 0; round < rounds; ++round) {
    const start = performance.now();
    spawnSync(program, [], { cwd: folder, stdio: 'ignore' });
    times.push(performance.now() - start);
  }
  fs.rmSync(folder, { recursive: true });
  return median(times);
}
