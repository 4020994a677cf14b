// The files of the packaged VS Code extension, read from the .vsix's zip directory.
// usage: node vsix_files.js FILE.vsix
'use strict';
const fs = require('fs');
const bytes = fs.readFileSync(process.argv[2]);
const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
if (end < 0) {
  console.error('FAIL: not a zip file');
  process.exit(1);
}
const count = bytes.readUInt16LE(end + 10);
let at = bytes.readUInt32LE(end + 16);
const names = [];
for (let i = 0; i < count; i++) {
  if (bytes.readUInt32LE(at) !== 0x02014b50) break;
  const nameLength = bytes.readUInt16LE(at + 28);
  const extra = bytes.readUInt16LE(at + 30);
  const comment = bytes.readUInt16LE(at + 32);
  names.push(bytes.toString('utf8', at + 46, at + 46 + nameLength));
  at += 46 + nameLength + extra + comment;
}
const present = [
  'extension.vsixmanifest',
  '[Content_Types].xml',
  'extension/package.json',
  'extension/extension.js',
  'extension/language-configuration.json',
  'extension/syntaxes/kel.tmLanguage.json',
  'extension/README.md',
  'extension/LICENSE.txt',
  'extension/node_modules/vscode-languageclient/package.json',
  'extension/node_modules/vscode-languageclient/node.js',
];
let failures = 0;
for (const name of present) {
  if (!names.includes(name)) {
    console.error(`FAIL: ${name} is not in the package`);
    failures++;
  }
}
// What is only for building stays out: the packager and tokeniser, and lock files.
for (const name of names) {
  if (/node_modules\/(@vscode\/vsce|vscode-textmate|vscode-oniguruma)\//.test(name) || name.endsWith('.installed')) {
    console.error(`FAIL: ${name} should not be in the package`);
    failures++;
  }
}
console.log(failures === 0 ? `ok: ${names.length} files` : `${failures} wrong`);
process.exit(failures === 0 ? 0 : 1);
