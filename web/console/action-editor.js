import { PetConfigSchema } from '../pet/config-schema.js';
import { PetMedia } from '../pet/media.js';
import { actionDisplayLabel } from '../pet/sprites.js';
import {
  actCfg, byId, charMeta, customNameOf, deepCopy, effSizeMul, el, isRecord, isText, mediaFor, petCfg, petEntry, profileOf, state, txt,
} from './console.js';

// The per-character editor on the characters page (ConsoleDetail): the
// preview at desktop size, the action table with its weights and advanced
// rows, the phrase-group editor, the quick buttons and the reaction selects.
// Edits go into `cfg` only; the save button writes them. Reading never
// creates an entry, so opening a character changes nothing.

const PET_BASE = 160;
const MAX_CHIPS = 5;
const WEIGHT_FULL = 0.3;
// One-off movements: a lock on them would store a setting that does nothing.
const UNLOCKED_CHIPS = ['walk', 'fly', 'jump', 'turn'];
const NO_LOCK_NOTE = { walk: 'act.noLockWalk', fly: 'act.noLockFly', jump: 'act.noLockJump' };
const FALLBACK_ACTS = ['walk', 'sit', 'sleep', 'happy', 'eat'];
const FALLBACK_ROWS = ['walk', 'sleep', 'sit', 'happy', 'eat'];
const FALLBACK_WEIGHTED = ['walk', 'sleep'];

let previewAct = null;
let previewPet = null;

// ------------------------------------------------------------ character facts

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

function manifestActs(p) {
  return p && p.manifest && isRecord(p.manifest.actions) ? p.manifest.actions : null;
}

function isHiddenAction(id) {
  return id.startsWith('beat_') || PetConfigSchema.isJumpPart(id);
}

function jumpPartsOf(p) {
  const acts = manifestActs(p);
  return acts ? PetConfigSchema.JUMP_PARTS.filter((j) => hasOwn(acts, j)) : [];
}

// What the quick buttons and reactions can offer.
function availableActions(p) {
  const acts = manifestActs(p);
  if (!acts) return FALLBACK_ACTS.slice();
  const out = Object.keys(acts).filter((id) => !isHiddenAction(id));
  if (jumpPartsOf(p).length) out.push('jump');
  return out;
}

function labelOf(p, id) {
  const acts = manifestActs(p);
  const a = acts && isRecord(acts[id]) ? acts[id] : null;
  return actionDisplayLabel(id, a && isText(a.label) ? a.label : null);
}

function hasArt(p, key) {
  try {
    return !!p && typeof p.spriteDef === 'function' && p.spriteDef(key) != null;
  } catch (e) {
    return false;
  }
}

function locoOfProfile(p) {
  return p && isRecord(p.locomotion) ? p.locomotion : {};
}

// The same tests the pet page makes before it flies or jumps on its own.
function makesFlights(p) {
  const loco = locoOfProfile(p);
  if ((loco.mode || 'ground') !== 'ground') return false;
  if (hasOwn(loco, 'perch')) return loco.perch === 'windows' && hasArt(p, 'fly');
  return hasArt(p, 'fly');
}

function jumpsOnItsOwn(p) {
  const loco = locoOfProfile(p);
  if ((loco.mode || 'ground') !== 'ground' || loco.jump === false) return false;
  if (hasArt(p, 'jump_up') || hasArt(p, 'jump_down')) return true;
  try {
    return localStorage.getItem('wombi_jump_preview') === '1';
  } catch (e) {
    return false;
  }
}

function flavorIds(p) {
  const f = p && typeof p.flavorActions === 'function' ? p.flavorActions() : null;
  return isRecord(f) ? Object.keys(f) : [];
}

const round3 = (v) => Math.round(v * 1000) / 1000;

function defaultWeight(p, id) {
  const W = PetConfigSchema.DEFAULT_WEIGHTS;
  if (id === 'walk') return W.walk;
  if (id === 'sleep') return W.sleep;
  if (id === 'fly') return makesFlights(p) ? W.fly : 0;
  if (id === 'jump') return jumpsOnItsOwn(p) ? W.jump : 0;
  const flavors = flavorIds(p);
  return flavors.includes(id) ? round3(W.flavorTotal / flavors.length) : 0;
}

// An action's stored settings for reading; never created here.
function actionEntry(id, act) {
  const acts = petEntry(id).actions;
  return isRecord(acts) && isRecord(acts[act]) ? acts[act] : {};
}

function shownWeight(id, p, act) {
  const w = actionEntry(id, act).weight;
  return isNumber(w) ? w : defaultWeight(p, act);
}

function packageLines(p, act) {
  const lines = p && typeof p.actionLines === 'function' ? p.actionLines(act) : [];
  return Array.isArray(lines) ? lines.filter((l) => isText(l) && l.trim()) : [];
}

function storedGroups(id, act) {
  const g = actionEntry(id, act).phraseGroups;
  return Array.isArray(g) ? g : null;
}

function effectiveGroups(id, p, act) {
  const stored = storedGroups(id, act);
  if (stored) return stored;
  const lines = packageLines(p, act);
  return lines.length ? [{ name: txt('act.group.backend'), weight: 1, lines: lines.slice() }] : [];
}

const groupLines = (g) => (isRecord(g) && Array.isArray(g.lines) ? g.lines.filter((l) => isText(l) && l.trim()) : []);

function groupsSummary(groups) {
  const lines = groups.reduce((n, g) => n + groupLines(g).length, 0);
  return lines ? txt('act.groupsSummary', { groups: groups.length, lines }) : txt('act.silent');
}

// ------------------------------------------------------------------ preview

function previewTraySize() {
  let v = NaN;
  try {
    v = parseFloat(localStorage.getItem('wombi_size'));
  } catch (e) { /* not readable */ }
  return PetConfigSchema.clampSize(v) || 1;
}

function previewWidth(id) {
  const p = profileOf(id);
  const typed = parseFloat(byId('size-num').value);
  const m = PetConfigSchema.clampSize(typed) || effSizeMul(id);
  const scale = Number(p.viewScale) > 0 ? Number(p.viewScale) : 1;
  return Math.round(PET_BASE * previewTraySize() * scale * m);
}

function fileSrc(p, file) {
  if (!isText(file) || !file) return null;
  if (isRecord(p.files)) return isText(p.files[file]) ? p.files[file] : null;
  return 'assets/pets/' + p.id + '/' + file;
}

function spriteSrc(p, key) {
  try {
    return typeof p.spriteUrl === 'function' ? p.spriteUrl(key) || null : null;
  } catch (e) {
    return null;
  }
}

// The manifest file a chosen action shows, for the preview's still twin.
function previewFile(p, act) {
  const acts = manifestActs(p);
  const id = act === 'jump' ? jumpPartsOf(p)[0] : act;
  const a = acts && id && isRecord(acts[id]) ? acts[id] : null;
  return a && isText(a.file) ? a.file : null;
}

function previewSrc(p, act) {
  const acts = manifestActs(p);
  if (act) {
    if (acts) return fileSrc(p, previewFile(p, act));
    // Still images are drawn per state, and sleeping is the state "doze".
    return spriteSrc(p, act) || spriteSrc(p, stateKeyOf(act));
  }
  if (p.animated) {
    for (const k of ['walk', 'idle', 'swim', 'fly']) {
      const s = spriteSrc(p, k);
      if (s) return s;
    }
    return null;
  }
  return spriteSrc(p, 'idle');
}

function stateKeyOf(act) {
  const map = PetConfigSchema.KEY_TO_ACTION;
  return Object.keys(map).find((k) => map[k] === act) || act;
}

function drawPreview() {
  const box = byId('preview');
  if (!box) return;
  if (!state.selected) {
    box.replaceChildren();
    return;
  }
  const id = state.selected;
  const p = profileOf(id);
  const act = previewPet === id ? previewAct : null;
  const src = previewSrc(p, act);
  if (!src) {
    box.replaceChildren(el('div', 'no-preview', txt('console.pet.noPreview')));
    return;
  }
  const w = previewWidth(id);
  const stage = el('div', 'preview-stage');
  const fig = el('figure', 'preview-fig');
  const twin = act ? PetMedia.stillTwin(src, p.files, previewFile(p, act)) : null;
  const media = mediaFor(src, w, twin);
  media.addEventListener('error', () => fig.remove());
  const name = customNameOf(id).trim() || charMeta(id).name || id;
  let cap = txt('act.previewCap', { name, w });
  if (act) cap += ' · ' + labelOf(p, act);
  fig.append(media, el('figcaption', 'preview-cap', cap));
  stage.appendChild(fig);
  box.replaceChildren(stage);
}

function pickPreview(act) {
  if (previewPet === state.selected && previewAct === act) previewAct = null;
  else previewAct = act;
  previewPet = state.selected;
  for (const tr of document.querySelectorAll('#actions tr.act-row')) {
    tr.classList.toggle('picked', previewAct !== null && tr.dataset.act === previewAct);
  }
  drawPreview();
}

// ------------------------------------------------------------- action table

function transitionNotes(a) {
  const out = [];
  if (!isRecord(a.transitions)) return out;
  for (const role of Object.keys(a.transitions)) {
    const t = a.transitions[role];
    if (!isRecord(t)) continue;
    out.push(txt('act.note.transition', {
      role: txt(role === 'exit' ? 'act.role.exit' : 'act.role.enter'),
      file: isText(t.file) ? t.file : '',
      ms: t.duration_ms,
    }));
  }
  return out;
}

// One record per table row: what the row and its advanced chips show.
function tableRows(p) {
  const acts = manifestActs(p);
  if (!acts) {
    return FALLBACK_ROWS.map((id) => ({
      id, label: labelOf(p, id), file: txt('act.legacyFile'), stats: null,
      notes: id === 'eat' ? [txt('act.note.feedLines')] : [], weighted: FALLBACK_WEIGHTED.includes(id),
    }));
  }
  const flavors = flavorIds(p);
  const rows = [];
  for (const id of Object.keys(acts)) {
    if (isHiddenAction(id)) continue;
    const a = isRecord(acts[id]) ? acts[id] : {};
    const notes = [];
    if (a.tier === 'extra') notes.push(txt('act.note.extra'));
    if (flavors.includes(id)) notes.push(txt('act.note.flavor'));
    if (id === 'eat') notes.push(txt('act.note.feedLines'));
    notes.push(...transitionNotes(a));
    const n = Number(a.n);
    const fps = Number(a.fps);
    rows.push({
      id, label: labelOf(p, id), file: isText(a.file) ? a.file : '', weighted: true, notes,
      stats: {
        n: a.n, fps: a.fps, loop: a.loop === true,
        secs: Number.isFinite(n) && fps > 0 ? (n / fps).toFixed(2) : null,
      },
    });
  }
  const parts = jumpPartsOf(p);
  if (parts.length) {
    const notes = [];
    if (parts.some((j) => isRecord(acts[j]) && acts[j].tier === 'extra')) notes.push(txt('act.note.extra'));
    notes.push(txt('act.note.jumpParts', { parts: parts.join(' / ') }));
    rows.push({
      id: 'jump', label: labelOf(p, 'jump'), weighted: true, stats: null, notes,
      file: parts.map((j) => (isRecord(acts[j]) && isText(acts[j].file) ? acts[j].file : '')).join(' / '),
    });
  }
  return rows;
}

function fillBar(fill, v) {
  const n = Number(v);
  fill.style.width = Math.min(100, Math.max(0, (Number.isFinite(n) ? n : 0) / WEIGHT_FULL * 100)) + '%';
}

function weightCell(id, p, row) {
  const td = el('td', 'act-weight');
  if (!row.weighted) {
    td.textContent = '—';
    return td;
  }
  const bar = el('div', 'wbar');
  const fill = el('div', 'wfill');
  bar.appendChild(fill);
  const input = el('input', 'weight-num');
  input.type = 'number';
  input.min = '0';
  input.step = '0.01';
  input.title = txt('act.weightTip');
  input.value = String(shownWeight(id, p, row.id));
  fillBar(fill, input.value);
  input.addEventListener('input', () => fillBar(fill, input.value));
  input.addEventListener('change', () => {
    const v = parseFloat(input.value);
    actCfg(id, row.id).weight = Number.isFinite(v) ? Math.max(0, v) : 0;
    fillBar(fill, actCfg(id, row.id).weight);
  });
  td.append(bar, input);
  return td;
}

function advancedRow(row) {
  const chips = [];
  if (row.file) chips.push('file ' + row.file);
  if (row.stats) {
    chips.push('frames ' + row.stats.n, 'fps ' + row.stats.fps);
    if (row.stats.secs !== null) chips.push('secs ' + row.stats.secs + 's');
    chips.push('loop ' + (row.stats.loop ? 'yes' : 'no'));
  }
  chips.push(...row.notes);
  if (!chips.length) return null;
  const tr = el('tr', 'adv-row');
  tr.dataset.act = row.id;
  const td = el('td');
  td.colSpan = 4;
  for (const c of chips) td.appendChild(el('span', 'adv-chip', c));
  tr.appendChild(td);
  return tr;
}

function renderTable() {
  const tbody = document.querySelector('#actions tbody');
  if (!tbody) return;
  const id = state.selected;
  const p = profileOf(id);
  const frag = document.createDocumentFragment();
  for (const row of tableRows(p)) {
    const tr = el('tr', 'act-row' + (previewPet === id && previewAct === row.id ? ' picked' : ''));
    tr.dataset.act = row.id;
    const name = el('td', 'act-name');
    name.title = txt('console.act.pickTip');
    name.append(el('span', 'act-label', row.label), el('br'), el('small', 'act-id', row.id));
    name.addEventListener('click', () => pickPreview(row.id));
    const lines = el('td', 'act-lines', groupsSummary(effectiveGroups(id, p, row.id)));
    const edit = el('td', 'act-edit');
    const pen = el('button', 'mini pen', '✎');
    pen.title = txt('act.editLines');
    edit.appendChild(pen);
    tr.append(name, weightCell(id, p, row), lines, edit);
    frag.appendChild(tr);
    const adv = advancedRow(row);
    pen.addEventListener('click', () => togglePhraseEditor(tr, row.id, pen, lines));
    if (adv) frag.appendChild(adv);
  }
  tbody.replaceChildren(frag);
}

// ------------------------------------------------------- phrase-group editor

function togglePhraseEditor(tr, act, pen, summaryCell) {
  const next = tr.nextElementSibling;
  if (next && next.classList.contains('phrase-row')) {
    next.remove();
    pen.classList.remove('on');
    summaryCell.textContent = groupsSummary(effectiveGroups(state.selected, profileOf(state.selected), act));
    return;
  }
  const row = el('tr', 'phrase-row');
  row.dataset.act = act;
  const td = el('td');
  td.colSpan = 4;
  row.appendChild(td);
  tr.after(row);
  pen.classList.add('on');
  drawPhraseEditor(td, act, summaryCell);
}

function drawPhraseEditor(box, act, summaryCell) {
  const id = state.selected;
  const p = profileOf(id);
  const stored = storedGroups(id, act);
  // Package lines are edited on a copy until the first real edit stores it.
  const work = stored || deepCopy(effectiveGroups(id, p, act));
  const redraw = () => {
    drawPhraseEditor(box, act, summaryCell);
    summaryCell.textContent = groupsSummary(effectiveGroups(id, p, act));
  };
  const materialise = () => {
    if (storedGroups(id, act) !== work) actCfg(id, act).phraseGroups = work;
  };
  const groupAt = (i) => {
    materialise();
    if (!isRecord(work[i])) work[i] = {};
    return work[i];
  };

  const head = el('div', 'phrase-head');
  const source = stored ? 'act.src.custom' : (packageLines(p, act).length ? 'act.src.injected' : 'act.src.none');
  head.appendChild(el('span', 'phrase-src', txt('act.src.head') + txt(source) + '\u3000'));
  const reset = el('button', 'mini phrase-reset', txt('act.reset'));
  reset.title = txt('act.resetTip');
  reset.addEventListener('click', () => {
    const entry = actionEntry(id, act);
    delete entry.phraseGroups;
    redraw();
  });
  head.appendChild(reset);
  const list = el('div', 'phrase-groups');
  work.forEach((g, i) => {
    const rec = isRecord(g) ? g : {};
    const card = el('div', 'phrase-group');
    const name = el('input', 'group-name');
    name.type = 'text';
    name.title = txt('act.groupNameTip');
    name.value = isText(rec.name) && rec.name ? rec.name : txt('act.group.n', { n: i + 1 });
    name.addEventListener('change', () => {
      groupAt(i).name = name.value.trim() || txt('act.group.n', { n: i + 1 });
      name.value = work[i].name;
    });
    const weight = el('input', 'group-weight');
    weight.type = 'number';
    weight.min = '0';
    weight.step = '0.5';
    weight.title = txt('act.groupWeightTip');
    weight.value = String(isNumber(rec.weight) ? rec.weight : 1);
    weight.addEventListener('change', () => {
      const v = parseFloat(weight.value);
      groupAt(i).weight = Number.isFinite(v) ? Math.max(0, v) : 0;
    });
    const lines = Array.isArray(rec.lines) ? rec.lines.filter(isText) : [];
    const area = el('textarea', 'group-lines');
    area.rows = Math.min(6, Math.max(2, lines.length + 1));
    area.placeholder = txt('act.linesPlaceholder');
    area.value = lines.join('\n');
    area.addEventListener('change', () => {
      groupAt(i).lines = area.value.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
      summaryCell.textContent = groupsSummary(work);
    });
    const del = el('button', 'mini group-del', '🗑');
    del.title = txt('act.delGroup');
    del.addEventListener('click', () => {
      materialise();
      work.splice(i, 1);
      redraw();
    });
    card.append(name, weight, del, area);
    list.appendChild(card);
  });
  const add = el('button', 'mini group-add', txt('act.addGroup'));
  add.addEventListener('click', () => {
    materialise();
    work.push({ name: txt('act.group.n', { n: work.length + 1 }), weight: 1, lines: [] });
    redraw();
  });
  box.replaceChildren(head, list, add);
}

// -------------------------------------------------------------- quick buttons

function quickList(id, avail) {
  const stored = petEntry(id).quickButtons;
  if (Array.isArray(stored)) return stored;
  return PetConfigSchema.DEFAULT_QUICK_BUTTONS.filter((b) => avail.includes(b.action));
}

const chipAction = (b) => (isRecord(b) && isText(b.action) ? b.action : null);

function renderQuickButtons() {
  const box = byId('quick-buttons');
  if (!box) return;
  const id = state.selected;
  const avail = availableActions(profileOf(id));
  const p = profileOf(id);
  const list = quickList(id, avail);
  // Stored on every change; entries for actions the character lacks stay as they are.
  const store = () => { petCfg(id).quickButtons = list; };
  const counted = () => list.filter((b) => avail.includes(chipAction(b))).length;
  const frag = document.createDocumentFragment();
  for (const act of avail) {
    const entry = list.find((b) => chipAction(b) === act) || null;
    const row = el('div', 'chip-row');
    row.dataset.act = act;
    const label = el('label', 'chip-pick');
    const box2 = el('input');
    box2.type = 'checkbox';
    box2.checked = !!entry;
    label.append(box2, el('span', '', labelOf(p, act)));
    box2.addEventListener('change', () => {
      if (box2.checked) {
        if (counted() >= MAX_CHIPS) {
          box2.checked = false;
          alert(txt('act.chipsMax', { n: MAX_CHIPS }));
          return;
        }
        list.push({ action: act, lock: { mode: 'persistent' } });
      } else {
        for (let i = list.length - 1; i >= 0; i--) if (chipAction(list[i]) === act) list.splice(i, 1);
      }
      store();
      renderQuickButtons();
    });
    row.appendChild(label);
    if (entry && UNLOCKED_CHIPS.includes(act)) {
      if (NO_LOCK_NOTE[act]) row.appendChild(el('span', 'note chip-note', txt(NO_LOCK_NOTE[act])));
    } else if (entry) {
      row.appendChild(lockControls(entry, store));
    }
    frag.appendChild(row);
  }
  box.replaceChildren(frag);
}

function minutesOf(lock) {
  const v = isRecord(lock) ? parseInt(lock.minutes, 10) : NaN;
  return Number.isFinite(v) && v >= 1 ? v : 10;
}

function lockControls(entry, store) {
  const wrap = el('span', 'chip-lock');
  const timed = isRecord(entry.lock) && entry.lock.mode === 'timed';
  const sel = el('select', 'lock-mode');
  for (const [v, key] of [['persistent', 'act.lock.persistent'], ['timed', 'act.lock.timed']]) {
    const o = el('option', '', txt(key));
    o.value = v;
    sel.appendChild(o);
  }
  sel.value = timed ? 'timed' : 'persistent';
  sel.addEventListener('change', () => {
    if (!isRecord(entry.lock)) entry.lock = {};
    if (sel.value === 'timed') {
      entry.lock.minutes = minutesOf(entry.lock);
      entry.lock.mode = 'timed';
    } else {
      entry.lock.mode = 'persistent';
      delete entry.lock.minutes;
    }
    store();
    renderQuickButtons();
  });
  wrap.appendChild(sel);
  if (timed) {
    const min = el('input', 'lock-minutes');
    min.type = 'number';
    min.min = '1';
    min.step = '1';
    min.value = String(minutesOf(entry.lock));
    min.addEventListener('change', () => {
      const v = parseInt(min.value, 10);
      entry.lock.minutes = Math.max(1, Number.isFinite(v) ? v : 10);
      min.value = String(entry.lock.minutes);
      store();
    });
    wrap.append(min, el('span', 'note', txt('act.lock.minutes')));
  }
  return wrap;
}

// ------------------------------------------------------------------ reactions

function renderReactions() {
  const id = state.selected;
  const p = profileOf(id);
  const avail = availableActions(p).filter((a) => a !== 'jump');
  for (const [kind, key, selId, hintId] of [
    ['click', 'clickAction', 'click-action', 'click-action-hint'],
    ['hold', 'holdAction', 'hold-action', 'hold-action-hint'],
  ]) {
    const sel = byId(selId);
    if (!sel) continue;
    const factory = PetConfigSchema.DEFAULT_ACTIONS[kind];
    let pack = null;
    try {
      pack = typeof p.defaultAction === 'function' ? p.defaultAction(kind) : null;
    } catch (e) { pack = null; }
    const opts = [['', txt('act.packDefault', { name: labelOf(p, pack || factory) })]];
    for (const a of avail) opts.push([a, labelOf(p, a)]);
    const cur = petEntry(id)[key];
    const value = isText(cur) ? cur : '';
    // A stored action the character no longer has is shown, not changed.
    if (value && !avail.includes(value)) opts.push([value, value]);
    sel.replaceChildren(...opts.map(([v, label]) => {
      const o = el('option', '', label);
      o.value = v;
      return o;
    }));
    sel.value = value;
    sel.onchange = () => {
      if (sel.value) petCfg(id)[key] = sel.value;
      else delete petCfg(id)[key];
    };
    const hint = byId(hintId);
    if (hint) hint.textContent = txt('act.reactHint', { name: labelOf(p, factory) });
  }
}

// ------------------------------------------------------------------- drawing

function renderDetail() {
  if (!state.selected) return;
  if (previewPet !== state.selected) {
    previewPet = state.selected;
    previewAct = null;
  }
  const name = byId('custom-name');
  if (name) name.value = customNameOf(state.selected);
  drawPreview();
  renderTable();
  renderQuickButtons();
  renderReactions();
}

export const ConsoleDetail = Object.freeze({
  render: renderDetail,
  renderPreview: drawPreview,
  previewMedia: mediaFor,
});
