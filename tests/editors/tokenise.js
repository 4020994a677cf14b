// The TextMate grammar tokenised the way VS Code does it (vscode-textmate over the Oniguruma
// WebAssembly build) over the demo's texts and a few mistakes; asserts the scopes of words.
// usage: node tokenise.js NODE_MODULES GRAMMAR DEMO_FOLDER
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, grammarPath, demo] = process.argv.slice(2).map((p) => path.resolve(p));
const textmate = require(path.join(modules, 'vscode-textmate'));
const oniguruma = require(path.join(modules, 'vscode-oniguruma'));

const line = (file, number) => fs.readFileSync(path.join(demo, file), 'utf8').split(/\r?\n/)[number - 1];

// [text of the line, the word, which of its occurrences (from 0), a scope the word must carry]
const cases = [
  [line('kel.txt', 1), 'ARTICLE', 0, 'keyword.other.command.kel'],
  [line('kel.txt', 1), 'cols', 0, 'entity.other.attribute-name.kel'],
  [line('kel.txt', 1), '1', 0, 'constant.numeric.kel'],
  [line('kel.txt', 1), '"Welcome aboard - hover anything, click the page to turn it"', 0, 'string.quoted.double.kel'],
  [line('kel.txt', 1), 'music/theme.ahx', 0, 'string.unquoted.kel'],
  [line('kel.txt', 1), 'FFD278', 0, 'constant.other.color.kel'],
  [line('kel.txt', 1), 'Harbour Lights', 0, null],  // page text is no tag
  [line('config.txt', 10), 'jumpy', 0, 'entity.other.attribute-name.kel'],
  [line('config.txt', 10), 'SETENGINE', 0, 'keyword.other.command.kel'],
  [line('programme.txt', 33), 'compos.txt', 0, 'string.unquoted.kel'],
  [line('programme.txt', 33), 'activecolor', 0, 'entity.other.attribute-name.kel'],
  [line('programme.txt', 33), 'FFFFFF', 0, 'constant.other.color.kel'],
  [line('scroller.txt', 1), 'image', 0, 'entity.other.attribute-name.kel'],
  [line('ticker.txt', 1), 'speed', 0, 'entity.other.attribute-name.kel'],
  [line('ticker.txt', 1), 'A0FFA0', 0, 'constant.other.color.kel'],
  ['<SETPOSS x=1>', 'SETPOSS', 0, 'invalid.illegal.unknown-command.kel'],
  ['<FONT typ=1 color=FFFFFF>', 'typ=1', 0, 'invalid.illegal.unknown-attribute.kel'],
  ['<FONT typ=1 color=FFFFFF>', 'color', 0, 'entity.other.attribute-name.kel'],
  ['<font Type=2>', 'font', 0, 'keyword.other.command.kel'],  // words in any case, as the player reads them
  ['<IMAGE src=a.png status="a > b"> after', 'after', 0, null],
];

async function main() {
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma', 'release', 'onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
  });
  const grammar = await registry.loadGrammar('text.kel');
  let failures = 0;
  for (const [text, word, occurrence, scope] of cases) {
    if (text === undefined) {
      console.error(`FAIL: a demo line is missing (${word})`);
      failures++;
      continue;
    }
    let at = -1;
    for (let i = 0; i <= occurrence; i++) at = text.indexOf(word, at + 1);
    if (at < 0) {
      console.error(`FAIL: ${JSON.stringify(word)} is not in ${JSON.stringify(text)}`);
      failures++;
      continue;
    }
    const { tokens } = grammar.tokenizeLine(text, textmate.INITIAL);
    const covering = tokens.filter((t) => t.startIndex < at + word.length && t.endIndex > at);
    const ok = covering.every((t) => (scope === null ? t.scopes.length === 1 : t.scopes.includes(scope)));
    if (!ok) {
      console.error(`FAIL: ${JSON.stringify(word)} in ${JSON.stringify(text.slice(0, 80))}: want ${scope}, got ` +
        JSON.stringify(covering.map((t) => t.scopes.slice(1))));
      failures++;
    }
  }
  console.log(failures === 0 ? `ok: ${cases.length} words` : `${failures} of ${cases.length} words wrong`);
  process.exit(failures === 0 ? 0 : 1);
}
main().catch((e) => {
  console.error(e);
  process.exit(1);
});
