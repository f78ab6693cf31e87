import { AppError } from '../pet/errors.js';
import { I18n } from '../i18n/index.js';
import { byId, caps, consoleInvoke, el, isText, txt } from './console.js';
import { adopt, applyTheme, card, confirmBox, fmtBytes, relocalizeConsole, setUiValue, uiValue } from './blocks.js';
import { pills } from './desktop-page.js';
import { ConsoleAccount } from './account/account.js';
import { ConsoleFurlow } from './account/furlow.js';

// The console's link page (identity, the chat-game link, local data) and its
// general page (language, theme, the update box, behaviour, reset). The
// identity and chat-game cards belong to the account module (ConsoleAccount),
// the re-download to its downloads part.

// ------------------------------------------------------------ link page

function settingRow(labelKey, hintKey, control) {
  const r = el('div', 'set-row');
  const text = el('div', 'set-text');
  text.appendChild(el('div', 'set-label', txt(labelKey)));
  if (hintKey) text.appendChild(el('div', 'hint', txt(hintKey)));
  r.append(text, control);
  return r;
}

export function drawLinkPage() {
  const root = byId('page-root');
  const cols = el('div', 'cols link-cols');
  const ident = card('card.identity', { sub: 'card.identitySub' });
  adopt('identity-box', ident.body);
  cols.appendChild(ident.card);
  if (caps.furlow) {
    const fur = card('card.furlow', { sub: 'card.furlowSub' });
    adopt('furlow-box', fur.body);
    cols.appendChild(fur.card);
  }
  root.appendChild(cols);

  const local = card('card.localData');
  const size = el('span', 'cache-size', txt('ui.calculating'));
  local.body.appendChild(settingRow('row.cacheSize', 'row.cacheSizeHint', size));
  const again = el('button', 'mini', txt('row.redownloadBtn'));
  again.id = 'redownload-all';
  again.addEventListener('click', () => ConsoleAccount.redownloadAll());
  local.body.appendChild(settingRow('row.redownload', 'row.redownloadHint', again));
  root.appendChild(local.card);

  consoleInvoke('cache_usage').then((n) => { size.textContent = fmtBytes(n); }, () => { size.textContent = '—'; });
  ConsoleAccount.refresh();
  ConsoleFurlow.renderFurlow();
}

// ------------------------------------------------------------ general page

const LANG_CHOICES = ['auto', 'zh-Hant', 'en'];
const THEMES = ['auto', 'light', 'dark'];

function onLanguagePicked(choice) {
  setUiValue('locale', choice);
  consoleInvoke('set_locale_pref', { locale: choice }).catch((e) => console.warn('[console] language not stored', e));
  // This window switches at once, without waiting for the host.
  const info = I18n.info || {};
  I18n.setLocale(choice === 'auto' ? (isText(info.system) && info.system ? info.system : 'zh-Hant') : choice);
  relocalizeConsole();
}

export function drawGenPage() {
  const root = byId('page-root');
  const row = el('div', 'row-cards gen-cards');

  const lang = el('select', 'lang-select');
  lang.id = 'lang-select';
  for (const v of LANG_CHOICES) lang.appendChild(new Option(txt('console.lang.' + v), v));
  const cur = uiValue('locale', 'auto');
  lang.value = LANG_CHOICES.includes(cur) ? cur : 'auto';
  lang.addEventListener('change', () => onLanguagePicked(lang.value));
  const langCard = card('console.lang.title', { hint: 'console.lang.hint', cls: 'small-card' });
  langCard.body.appendChild(lang);
  row.appendChild(langCard.card);

  const themeCard = card('console.theme.title', { hint: 'console.theme.hint', cls: 'small-card' });
  const themeNow = uiValue('theme', 'auto');
  const themePills = pills(THEMES.map((v) => [v, txt('console.theme.' + v)]), THEMES.includes(themeNow) ? themeNow : 'auto', (v, button) => {
    setUiValue('theme', v);
    applyTheme(v);
    for (const b of themePills.querySelectorAll('.pill')) b.classList.toggle('on', b === button);
    consoleInvoke('set_ui_pref', { key: 'theme', value: v }).catch((e) => console.warn('[console] theme not stored', e));
  });
  themePills.id = 'theme-pills';
  themeCard.body.appendChild(themePills);
  row.appendChild(themeCard.card);

  const upd = card('card.appUpdate', { hint: 'card.appUpdateSub', cls: 'small-card' });
  adopt('update-box', upd.body);
  row.appendChild(upd.card);
  root.appendChild(row);

  const beh = card('card.behavior', { sub: 'card.behaviorSub' });
  adopt('behavior-block', beh.body);
  root.appendChild(beh.card);

  const reset = card('card.reset');
  const btn = el('button', 'mini danger', txt('card.reset'));
  btn.id = 'reset-all';
  btn.addEventListener('click', async () => {
    const yes = await confirmBox('row.resetAll', 'row.resetConfirm', null, 'card.reset', true);
    if (!yes) return;
    try {
      await consoleInvoke('reset_config');
      location.reload();
    } catch (e) {
      alert(txt('row.resetFailed', { msg: AppError.text(e) }));
    }
  });
  reset.body.appendChild(settingRow('row.resetAll', 'row.resetAllHint', btn));
  root.appendChild(reset.card);
}
