// Descriptor files for the tests of the page and the module, built byte by
// byte. The layout is written out here on its own, not taken from the
// program, so that a wrong table in the program shows up as a failing test.

export const RecordSize = 1150;
const NameOffset = 0;
const NameLength = 32;
const ResetOffset = 34;
const InitOffset = 98;
const CommandLength = 64;

// Puts a text (a string of one character per byte) into a field: its bytes,
// then a NUL when it is shorter than the field.
function placeText(record, offset, length, text) {
  const bytes = Uint8Array.from(text.slice(0, length), (character) => character.charCodeAt(0));
  record.set(bytes, offset);
  if (bytes.length < length) {
    record[offset + bytes.length] = 0;
  }
}

// One record with the three texts; every other byte is `filler` (a byte, or
// a function that gives each byte).
export function record({ name, reset, init }, filler = 0) {
  const bytes = new Uint8Array(RecordSize);
  for (let i = 0; i < RecordSize; ++i) {
    bytes[i] = typeof filler === 'function' ? filler() : filler;
  }
  placeText(bytes, NameOffset, NameLength, name);
  placeText(bytes, ResetOffset, CommandLength, reset);
  placeText(bytes, InitOffset, CommandLength, init);
  return bytes;
}

function joined(parts) {
  const bytes = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// A descriptor of whole records; `tail` (bytes) follows the last one.
export function descriptor(modems, tail = new Uint8Array(0), filler = 0) {
  return joined([...modems.map((modem) => record(modem, filler)), tail]);
}

// `count` modems with texts that the cleaning leaves as they are.
export function numbered(count) {
  return Array.from({ length: count }, (_, k) => ({
    name: `Modem ${k + 1}`, reset: `AT&C1&D${(k + 1) % 10}`, init: 'ATX4',
  }));
}

// The same numbers in every run, so that a failure can be repeated.
export function randomSource(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    below: (limit) => Math.floor(next() * limit),
    pick(choices) { return choices[this.below(choices.length)]; },
  };
}

// Pieces of AT command strings that the cleaning acts on, and bytes that the
// reader drops, ends a text at or keeps as they are.
const pieces = ['AT', 'ATZ', 'AT&F', '&F', 'TZ', 'Z', '&F1', 'E0', 'E1', 'L2', 'M1', 'Q0', 'V1', '^N', '^N3',
  'S7=', 'S7=45', '+FCLASS=0', '&L1', '%E2', '\\V1', '&K3', '&C1', 'X4', 'A', 'T', 'AAT', '+AT', ' ', '0', '9',
  '\x01', '\x05', '\x87', '\x93', '\xc1', '\xd2', '\x86', '\x94', '\xff', '\x7f', '\r', '\n', '\0'];

function randomText(random, length) {
  let text = '';
  const wanted = random.below(length + 8);
  while (text.length < wanted) {
    text += random.below(4) === 0 ? String.fromCharCode(random.below(256)) : random.pick(pieces);
  }
  return text.slice(0, length);
}

// A descriptor of `count` random modems (their name's first byte never ends
// the list), with random bytes in the fields that are skipped, then `tail`.
export function randomDescriptor(random, count, tail = new Uint8Array(0)) {
  const modems = [];
  for (let k = 0; k < count; ++k) {
    const name = String.fromCharCode(0x32 + random.below(0xce)) + randomText(random, NameLength - 1);
    modems.push(record({ name, reset: randomText(random, CommandLength), init: randomText(random, CommandLength) },
      () => random.below(256)));
  }
  return joined([...modems, tail]);
}

// The modem list the program writes for these texts once they are cleaned
// (bytes, a text of one character per byte).
export function modemList(cleaned) {
  return bytesOf(cleaned.map(({ name, reset, init }) => `Modem=${name}\r\nReset=${reset}\r\nInit=${init}`)
    .join('\r\n\r\n'));
}

// The first `length` bytes of `bytes`: a file cut off there.
export function cutOff(bytes, length) {
  return bytes.slice(0, length);
}

export function bytesOf(text) {
  return Uint8Array.from(text, (character) => character.charCodeAt(0));
}

// The name, reset and init texts of record `k` of `bytes` as the program
// reads them: each up to its NUL or its field's end, without the codes 1 to
// 5, 135 to 147 and 193 to 210, which it drops.
export function textsAsRead(bytes, k) {
  const dropped = (code) => (code >= 1 && code <= 5) || (code >= 135 && code <= 147) || (code >= 193 && code <= 210);
  const text = (offset, length) => {
    let made = '';
    for (let i = 0; i < length && bytes[k * RecordSize + offset + i] !== 0; ++i) {
      const code = bytes[k * RecordSize + offset + i];
      made += dropped(code) ? '' : String.fromCharCode(code);
    }
    return made;
  };
  return { name: text(NameOffset, NameLength), reset: text(ResetOffset, CommandLength), init: text(InitOffset, CommandLength) };
}
