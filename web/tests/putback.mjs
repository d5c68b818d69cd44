// What the table says the cleaning did, checked against the descriptor: the
// parts it says a step removed or split off, put back at their places among
// the characters of the line that is left, must give the text as read.

// The text that `parts` ({ text, at: [place of each character] }) put back
// among the characters of `line` give; null where two parts claim one place
// or a place lies outside the text.
export function putBack(line, parts) {
  const length = parts.reduce((total, part) => total + part.text.length, line.length);
  const places = new Array(length).fill(null);
  for (const part of parts) {
    if (part.at.length !== part.text.length) {
      return null;
    }
    for (let k = 0; k < part.at.length; ++k) {
      const at = part.at[k];
      if (!Number.isInteger(at) || at < 0 || at >= length || places[at] !== null) {
        return null;
      }
      places[at] = part.text[k];
    }
  }
  let next = 0;
  return places.map((character) => character ?? line[next++]).join('');
}

// What each step may remove: its command, each time with its digits.
const stepParts = {
  innerAT: /^(AT)+$/,
  caretN: /^(\^N[0-9]*)+$/,
  S7: /^(S7=[0-9]*)+$/,
  letters: /^([ELMQV][0-9]*)+$/,
};

// The faults found in what the table says of one modem (`shown`: { resetLine,
// initLine, split, splitOff, resetRemoved, initRemoved, filled, used }, used
// telling whether the table says the descriptor's init string was used)
// against the texts the descriptor holds (`read`: { reset, init }).
export function putBackFaults(shown, read) {
  const faults = [];
  // A step's parts, in their order in the text: a removal can bring a
  // command and its digits together, so that they were apart as read.
  for (const parts of [shown.resetRemoved, shown.initRemoved]) {
    for (const step of new Set(parts.map((part) => part.step))) {
      const text = parts.filter((part) => part.step === step).sort((a, b) => a.at[0] - b.at[0])
        .map((part) => part.text).join('');
      if (!stepParts[step]?.test(text)) {
        faults.push(`${JSON.stringify(text)} is not what the step ${step} removes`);
      }
    }
  }
  const reset = putBack(shown.resetLine, [...shown.resetRemoved, shown.splitOff]);
  if (reset !== read.reset) {
    faults.push(`the reset line with its parts put back is ${JSON.stringify(reset)}, not ${JSON.stringify(read.reset)}`);
  }
  const escaped = shown.split.replace(/[\^&]/g, '\\$&');
  if (shown.split !== '' && !new RegExp(`${escaped}[0-9]*$`).test(shown.resetLine)) {
    faults.push(`split behind ${shown.split}, where the reset line is ${JSON.stringify(shown.resetLine)}`);
  }
  const initStart = shown.split !== '' ? 'AT' + shown.splitOff.text : read.init === '' ? 'AT' : read.init;
  if (shown.filled !== (shown.split === '' && read.init === '')) {
    faults.push(`the init line ${shown.filled ? '' : 'not '}said to be filled with AT`);
  }
  if (shown.used !== undefined && shown.used !== (shown.split === '' || read.init === '')) {
    faults.push('the descriptor\'s init string said to be used, or not, wrongly');
  }
  const init = putBack(shown.initLine, shown.initRemoved);
  if (init !== initStart) {
    faults.push(`the init line with its parts put back is ${JSON.stringify(init)}, not ${JSON.stringify(initStart)}`);
  }
  return faults;
}
