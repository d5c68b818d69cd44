// Runs the program on a descriptor inside the module, as it runs in a folder
// of its own on a computer: the bytes become a file of the given name, the
// program runs with --input on it, and what it left is read back.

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

// The descriptor is written into a folder of its own under its own name, as
// the user has it, so that the program's messages name it; the list goes to
// a second folder, so that no name of a descriptor can clash with it.
var descriptorFolder = '/descriptor';
var listFolder = '/list';
var listPath = listFolder + '/modems.dat';
var usualName = 'zqmodem.dsc';

function emptyFolder(folder) {
  if (!FS.analyzePath(folder).exists) {
    FS.mkdir(folder);
  }
  FS.readdir(folder).forEach(function (name) {
    if (name !== '.' && name !== '..') {
      FS.unlink(folder + '/' + name);
    }
  });
}

// A name that a folder can hold as it is: a file's own name never holds a
// slash or a NUL, nor is it "." or "..".
function fileName(name) {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[\/\0]/.test(name)
    ? name : usualName;
}

// The list that the cleaning's lines make, as the program writes it.
function listText(cleaning) {
  return cleaning.map(function (modem) {
    return 'Modem=' + modem.name + '\nReset=' + modem.resetLine + '\nInit=' + modem.initLine;
  }).join('\n\n').replace(/\n/g, '\r\n');
}

function sameText(text, bytes) {
  if (text.length !== bytes.length) {
    return false;
  }
  for (var i = 0; i < bytes.length; ++i) {
    if (text.charCodeAt(i) !== bytes[i]) {
      return false;
    }
  }
  return true;
}

// `descriptor`: the bytes of the descriptor (a Uint8Array), or null for a
// folder without one; `name`: the file's name (zqmodem.dsc if not given);
// `oldList`: the bytes of a list that the run finds in place (for tests).
// Returns the exit status, the list's bytes (null when the program left no
// list), the number of modems, all the console text and the part of it that
// went to standard error (warnings, failures), how many modems have a name
// with a control code in it, and cleaning(): for each modem its texts as
// read, its lines and what each step of the cleaning removed or split off
// (texts of one character per byte), asked for once the list is on offer;
// null without a list, where the steps do not end in it, or once another
// conversion has begun.
var conversions = 0;
Module['convert'] = function (descriptor, name, oldList) {
  var conversion = ++conversions;
  var file = fileName(name);
  emptyFolder(descriptorFolder);
  emptyFolder(listFolder);
  if (descriptor !== null) {
    FS.writeFile(descriptorFolder + '/' + file, descriptor);
  }
  if (oldList !== undefined && oldList !== null) {
    FS.writeFile(listPath, oldList);
  }
  FS.chdir(descriptorFolder);
  consoleBytes = [];
  consoleStreams = [];
  // "-" would be standard input; "./-" is the file.
  var status = ccall('modemlist_run', 'number', ['string', 'string'], [file === '-' ? './-' : file, listPath]);
  var list = FS.analyzePath(listPath).exists ? FS.readFile(listPath) : null;
  var listFolderNames = FS.readdir(listFolder).filter(function (entry) { return entry !== '.' && entry !== '..'; });
  var all = [];
  var problems = [];
  for (var i = 0; i < consoleBytes.length; ++i) {
    all.push(consoleBytes[i]);
    if (consoleStreams[i] === 2) {
      problems.push(consoleBytes[i]);
    }
  }
  // The files stay only as long as the run; a large descriptor is not kept.
  emptyFolder(descriptorFolder);
  emptyFolder(listFolder);
  // The console holds ASCII texts and the file's name, in UTF-8.
  var decoder = new TextDecoder();
  return {
    status: status,
    list: list,
    modems: Module['_modemlist_modems'](),
    console: decoder.decode(new Uint8Array(all)),
    problems: decoder.decode(new Uint8Array(problems)),
    oddNames: Module['_modemlist_oddnames'](),
    // Shown only where its lines are the list, byte for byte.
    cleaning: function () {
      if (list === null || conversion !== conversions) {
        return null;
      }
      var cleaning = JSON.parse(UTF8ToString(Module['_modemlist_details']()));
      return sameText(listText(cleaning), list) ? cleaning : null;
    },
    // What the run left in the list's folder.
    listFolder: listFolderNames,
  };
};
