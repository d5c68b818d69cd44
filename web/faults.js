// The test build of the module (modemlist-faults.js) alone: it fails the
// chosen file call as MODEMLIST_FAULT asks a program, fault('3:EIO'),
// fault('count'); faultableCalls() tells how many the last run made.
Module['fault'] = function (request) {
  if (ccall('modemlist_fault', 'number', ['string'], [request]) === 0) {
    throw new Error('not a fault request: ' + request);
  }
};
Module['faultableCalls'] = function () { return Module['_modemlist_faultcount'](); };
