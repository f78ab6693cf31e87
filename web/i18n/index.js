// Page dictionaries. Traditional Chinese is the shipping language and the
// fallback for any key another language lacks.
export const I18n = (() => {
  const FALLBACK = 'zh-Hant';
  const tables = new Map(); // language -> { key: text }, in registration order
  const warned = new Set();
  const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

  const api = {
    locale: FALLBACK,
    info: { locale: FALLBACK, source: 'fallback', system: FALLBACK },
  };

  function lookup(lang, key) {
    const table = tables.get(lang);
    if (!table || !Object.prototype.hasOwnProperty.call(table, key)) return null;
    const v = table[key];
    return v === null || v === undefined ? null : v;
  }

  function textOf(key) {
    let s = lookup(api.locale, key);
    if (s === null) s = lookup(FALLBACK, key);
    if (s === null) {
      if (!warned.has(key)) {
        warned.add(key);
        console.warn('[i18n] missing key: ' + key);
      }
      return String(key);
    }
    return String(s);
  }

  // Own properties only, so a placeholder such as {constructor} never picks
  // up something from Object.prototype.
  function fill(s, values, convert) {
    if (!values || typeof values !== 'object') return s;
    return s.replace(PLACEHOLDER, (whole, name) => {
      if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
      const v = values[name];
      if (v === null || v === undefined) return whole;
      return convert(String(v));
    });
  }

  function escapeHtml(s) {
    return s.replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    }[c]));
  }

  api.register = function register(lang, table) {
    if (typeof lang !== 'string' || !lang) return;
    if (!tables.has(lang)) tables.set(lang, {});
    if (table && typeof table === 'object') Object.assign(tables.get(lang), table);
  };

  api.locales = function locales() { return Array.from(tables.keys()); };

  api.has = function has(key) {
    return lookup(api.locale, key) !== null || lookup(FALLBACK, key) !== null;
  };

  // Whether `text` is some dictionary's own text for `key`: such a text,
  // met in outside data, is shown in the current language instead.
  api.holds = function holds(key, text) {
    if (typeof text !== 'string' || !text) return false;
    for (const lang of tables.keys()) if (lookup(lang, key) === text) return true;
    return false;
  };

  // Plain text: values go in as they are. Set the result with textContent.
  api.t = function t(key, values) {
    return fill(textOf(key), values, (v) => v);
  };

  // For the few texts that carry <b>/<br>: the dictionary text is ours and
  // stays markup, every inserted value is escaped. Use with innerHTML.
  api.html = function html(key, values) {
    return fill(textOf(key), values, escapeHtml);
  };

  api.applyDom = function applyDom(root) {
    const base = root || (typeof document !== 'undefined' ? document : null);
    if (!base || typeof base.querySelectorAll !== 'function') return;
    const withSelf = (sel) => {
      const list = Array.from(base.querySelectorAll(sel));
      if (typeof base.matches === 'function' && base.matches(sel)) list.unshift(base);
      return list;
    };
    for (const el of withSelf('[data-i18n]')) {
      el.textContent = api.t(el.getAttribute('data-i18n'));
    }
    for (const el of withSelf('[data-i18n-attr]')) {
      const spec = el.getAttribute('data-i18n-attr') || '';
      for (const pair of spec.split(',')) {
        const at = pair.indexOf(':');
        if (at < 0) continue;
        const attr = pair.slice(0, at).trim();
        const key = pair.slice(at + 1).trim();
        if (!attr || !key) continue;
        el.setAttribute(attr, api.t(key));
      }
    }
  };

  api.setLocale = function setLocale(lang) {
    api.locale = typeof lang === 'string' && tables.has(lang) ? lang : FALLBACK;
    if (typeof document !== 'undefined' && document && document.documentElement) {
      document.documentElement.setAttribute('lang', api.locale);
    }
    api.applyDom();
    return api.locale;
  };

  api.ready = async function ready() {
    let report = { locale: FALLBACK, source: 'fallback', system: FALLBACK };
    const bridge = typeof window !== 'undefined' ? window.__WOMBI__ : undefined;
    if (bridge && bridge.core && typeof bridge.core.invoke === 'function') {
      try {
        const answer = await bridge.core.invoke('app_locale', {});
        if (answer && typeof answer === 'object') report = answer;
      } catch (err) {
        console.warn('[i18n] app_locale failed, staying in ' + FALLBACK + ': ' + String(err));
      }
    }
    api.info = report;
    api.setLocale(report.locale);
    return report;
  };

  return api;
})();
