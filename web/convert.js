// Runs the program on a descriptor inside the module, as it runs in a folder
// of its own on a computer: the bytes become ./zqmodem.dsc, the program runs
// with no options, and what it left is read back.

// The WebAssembly is inlined as a data: address. With no fetch in sight the
// module decodes it in place, rather than asking the browser for it: so it
// fetches nothing, from anywhere.
var fetch;

// Everything the program writes to standard output and standard error, in
// the order its writes reach the console, each byte with the stream it took.
var consoleBytes = [];
var consoleStreams = [];
Module['stdout'] = function (code) { consoleBytes.push(code); consoleStreams.push(1); };
Module['stderr'] = function (code) { consoleBytes.push(code); consoleStreams.push(2); };

var conversionFolder = '/conversion';

function emptyConversionFolder() {
  FS.readdir(conversionFolder).forEach(function (name) {
    if (name !== '.' && name !== '..') {
      FS.unlink(conversionFolder + '/' + name);
    }
  });
}

// `descriptor`: the bytes of zqmodem.dsc (a Uint8Array), or null for a
// folder without one. Returns the exit status, the list's bytes (null when
// the program left no modems.dat), the number of modems, all the console
// text and the part of it that went to standard error (warnings, failures),
// as texts of one character per byte.
Module['convert'] = function (descriptor) {
  if (!FS.analyzePath(conversionFolder).exists) {
    FS.mkdir(conversionFolder);
  }
  emptyConversionFolder();
  if (descriptor !== null) {
    FS.writeFile(conversionFolder + '/zqmodem.dsc', descriptor);
  }
  FS.chdir(conversionFolder);
  consoleBytes = [];
  consoleStreams = [];
  var status = Module['_modemlist_run']();
  var listPath = conversionFolder + '/modems.dat';
  var list = FS.analyzePath(listPath).exists ? FS.readFile(listPath) : null;
  var text = '';
  var problems = '';
  for (var i = 0; i < consoleBytes.length; ++i) {
    var character = String.fromCharCode(consoleBytes[i]);
    text += character;
    if (consoleStreams[i] === 2) {
      problems += character;
    }
  }
  // The files stay only as long as the run; a large descriptor is not kept.
  emptyConversionFolder();
  return {
    status: status,
    list: list,
    modems: Module['_modemlist_modems'](),
    console: text,
    problems: problems,
  };
};
