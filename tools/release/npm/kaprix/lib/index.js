'use strict';
// The kaprix package: finds the packer of this system in the platform package
// npm installed beside it (@kaprix/linux-x64 or @kaprix/win32-x64, chosen by
// their "os" and "cpu" fields among the optional dependencies) and runs it.

const childProcess = require('child_process');
const path = require('path');

const version = require('../package.json').version;

// process.platform and process.arch of each system the kit is built for.
const platformPackages = {
  'linux x64': '@kaprix/linux-x64',
  'win32 x64': '@kaprix/win32-x64',
};

// The platform package for this system; throws with the reason when there is none.
function platformPackage() {
  const key = `${process.platform} ${process.arch}`;
  const name = platformPackages[key];
  if (!name) {
    throw new Error(
      `no kaprix-pack is built for ${process.platform} on ${process.arch}; ` +
        'the kit ships for Linux x64 and Windows x64');
  }
  return name;
}

// The folder of the kit: bin/kaprix-pack, share/kaprix/ (the launchers) and
// lib/cmake/Kaprix/; give it to CMake as CMAKE_PREFIX_PATH for find_package(Kaprix).
function kitDir() {
  const name = platformPackage();
  let manifest;
  try {
    manifest = require.resolve(`${name}/package.json`);
  } catch (error) {
    throw new Error(
      `the package ${name}, which holds kaprix-pack for this system, is not installed ` +
        '(npm leaves it out when optional dependencies are omitted: install again without ' +
        `--omit=optional, or add ${name}@${version} yourself)`);
  }
  return path.dirname(manifest);
}

// The kaprix-pack executable of this system.
function packerPath() {
  return path.join(kitDir(), 'bin', process.platform === 'win32' ? 'kaprix-pack.exe' : 'kaprix-pack');
}

// Runs kaprix-pack with the array args; returns child_process.spawnSync's result
// (status, signal, and stdout/stderr when options capture them). Standard
// streams are the caller's unless options.stdio says otherwise.
function pack(args, options) {
  return childProcess.spawnSync(packerPath(), args, { stdio: 'inherit', ...options });
}

module.exports = { version, kitDir, packerPath, pack };
