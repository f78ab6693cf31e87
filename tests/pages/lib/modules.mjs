// The pages' modules in node. A module reads what the page gives it (the
// host's bridge, the document, storage) from window, some of it once as it
// loads: `setPageGlobals` puts the test's fakes there, and `fresh` imports
// a new instance of a module (its own imports stay shared), for a test
// that needs one of its own.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import pageRealm from './page-realm.js';

export const { WEB_ROOT, makeStorage } = pageRealm;

export function setPageGlobals({ bridge, document, storage = makeStorage() } = {}) {
  globalThis.window = globalThis;
  Object.assign(globalThis, { __WOMBI__: bridge, localStorage: storage });
  if (document) globalThis.document = document;
}

// A page file's address, e.g. web('pet/sprites.js').
export const web = (rel) => pathToFileURL(path.join(WEB_ROOT, rel)).href;

let instances = 0;
export function fresh(rel) {
  instances += 1;
  return import(web(rel) + '?instance=' + instances);
}

// The tables the dictionaries register by language, and the languages in
// the order they were registered, read as the dictionaries register them with
// the page's I18n (fresh copies of them, so it works whatever imported them
// before).
export async function dictionaryTables() {
  const { I18n } = await import(web('i18n/index.js'));
  const tables = {};
  const order = [];
  const register = I18n.register;
  I18n.register = (lang, table) => {
    order.push(lang);
    tables[lang] = Object.assign(tables[lang] || {}, table);
    return register.call(I18n, lang, table);
  };
  try {
    await fresh('i18n/zh-Hant.js');
    await fresh('i18n/en.js');
  } finally {
    I18n.register = register;
  }
  return { tables, order };
}
