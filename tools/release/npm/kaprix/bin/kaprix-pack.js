#!/usr/bin/env node
'use strict';
// kaprix-pack from npm: runs the packer of this system with the same
// arguments and standard streams, and ends as it ends (exit code or signal).

const kaprix = require('../lib/index.js');

let result;
try {
  result = kaprix.pack(process.argv.slice(2), { windowsHide: false });
} catch (error) {
  process.stderr.write(`kaprix-pack: ${error.message}\n`);
  process.exit(2);
}
if (result.error) {
  process.stderr.write(`kaprix-pack: cannot run ${kaprix.packerPath()}: ${result.error.message}\n`);
  process.exit(2);
}
if (result.signal) {
  // Die of the same signal, so that the shell sees what the packer saw.
  process.kill(process.pid, result.signal);
}
process.exit(result.status);
