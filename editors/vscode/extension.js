// Starts kel-lsp for the texts of a presentation folder.
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration('kel').get('server.path') || 'kel-lsp';
  client = new LanguageClient(
    'kel',
    'KEL',
    { command, args: [] },
    // Every text of the folder: a presentation's entries are .txt files of any name.
    { documentSelector: [{ scheme: 'file', language: 'kel' }, { scheme: 'file', pattern: '**/*.txt' }] }
  );
  client.start();
  context.subscriptions.push({ dispose: () => client && client.stop() });
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
