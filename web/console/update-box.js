import { AppError } from '../pet/errors.js';
import { byId, caps, consoleInvoke, consoleListen, el, isRecord, isText, txt } from './console.js';

// The update box (the block `update-box`, shown on the general page): the
// running version, a check for a newer one and its installation with
// progress. It draws from one state record, so a language change redraws it
// without asking the host again. Without the update commands it says "?"
// and shows the check's failure.

export const UpdateBox = (() => {
  const st = {
    version: null,       // text, or null while unknown / when app_version failed
    versionAsked: false,
    check: 'idle',       // idle | checking | latest | found | failed
    info: null,          // the UpdateInfo found
    failure: null,       // the check's failure
    installing: false,
    installLabel: null,  // [key, values] of the install button while it is the progress target
    bytes: 0,
  };
  let listening = false;

  function box() { return byId('update-box'); }

  function render() {
    const b = box();
    if (!b) return;
    const frag = document.createDocumentFragment();
    frag.appendChild(el('div', 'upd-current',
      txt('console.upd.current') + 'v' + (st.version === null ? '?' : st.version)));
    if (caps.selfUpdate) {
      const row = el('div', 'upd-row');
      const line = el('div', 'upd-result');
      if (st.check === 'checking') line.textContent = txt('console.upd.checking');
      else if (st.check === 'latest') line.textContent = txt('console.upd.latest');
      else if (st.check === 'failed') {
        line.textContent = AppError.is(st.failure, AppError.NETWORK)
          ? txt('err.updateCheckFailed')
          : txt('console.upd.checkFailed', { msg: AppError.text(st.failure) });
        line.classList.add('error');
      } else if (st.check === 'found') {
        line.textContent = txt('console.upd.found') + 'v' + String(st.info && st.info.version || '');
      }
      const checkBtn = el('button', 'mini', txt('console.upd.check'));
      checkBtn.id = 'upd-check';
      checkBtn.disabled = st.check === 'checking';
      checkBtn.addEventListener('click', () => { check(); });
      row.append(line, checkBtn);
      frag.appendChild(row);
      if (st.check === 'found') {
        const notes = st.info && isText(st.info.notes) && st.info.notes.trim() ? st.info.notes : null;
        const block = el('div', 'upd-notes',
          notes ? txt('console.upd.notes') + '\n' + notes : txt('console.upd.noNotes'));
        frag.appendChild(block);
        const label = st.installLabel ? txt(st.installLabel[0], st.installLabel[1]) : txt('console.upd.install');
        const inst = el('button', 'mini primary', label);
        inst.id = 'upd-install';
        inst.disabled = st.installing;
        inst.addEventListener('click', () => { install(); });
        frag.appendChild(inst);
      }
    }
    b.replaceChildren(frag);
  }

  async function readVersion() {
    st.versionAsked = true;
    try {
      const v = await consoleInvoke('app_version');
      st.version = isText(v) && v ? v : null;
    } catch (e) {
      st.version = null;
    }
  }

  async function check() {
    st.check = 'checking';
    render();
    try {
      const info = await consoleInvoke('check_update');
      if (info === null || info === undefined) {
        st.check = 'latest';
      } else {
        st.check = 'found';
        st.info = isRecord(info) ? info : {};
      }
    } catch (e) {
      st.check = 'failed';
      st.failure = e;
    }
    render();
  }

  async function install() {
    st.installing = true;
    st.bytes = 0;
    st.installLabel = ['console.upd.downloading', { pct: 0 }];
    render();
    try {
      await consoleInvoke('install_update');
    } catch (e) {
      st.installing = false;
      st.installLabel = AppError.is(e, AppError.UP_TO_DATE)
        ? ['err.upToDate', null]
        : ['console.upd.retry', { msg: AppError.text(e) }];
      render();
    }
  }

  function onProgress(p) {
    if (!st.installing) return;
    const q = isRecord(p) ? p : {};
    st.bytes += Number(q.chunk) || 0;
    if (typeof q.total === 'number' && q.total > 0) {
      st.installLabel = ['console.upd.downloading', { pct: Math.min(99, Math.round((st.bytes / q.total) * 100)) }];
      render();
    }
  }

  async function init(autoCheck) {
    if (!listening) {
      listening = true;
      consoleListen('update-progress', onProgress);
    }
    await readVersion();
    render();
    if (autoCheck && caps.selfUpdate) await check();
  }

  return Object.freeze({ init, render, check });
})();
