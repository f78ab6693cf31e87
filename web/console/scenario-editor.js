import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { PET_INTERACTIONS_DEFAULT, actionDisplayLabel } from '../pet/sprites.js';
import { byId, charMeta, el, isRecord, isText, state, txt } from './console.js';
import { listOrder } from './roster.js';

// The encounter-rule editor (ScenarioEditor): one card per rule in
// `cfg.interactions`, adding and deleting rules, and the exchange box that
// turns the rules into text and takes shared text back by merge or replace.
// Drawing never changes a rule: a value that is not among a select's choices
// is shown as an extra choice, so rules for characters that are not
// installed come out of a save as they went in.

const SCN_ANY = '*';
const COMMON_ACTIONS = ['happy', 'sleep', 'sit', 'eat', 'walk', 'idle'];
const LEGACY_PROBE = ['idle', 'walk', 'sit', 'happy', 'eat', 'doze', 'attack', 'hurt', 'faint', 'train', 'run', 'cling', 'fall'];
const SCN_EXCHANGE_KIND = 'wombi-scenarios';
// More rules than anyone keeps: an import that would hold more is refused
// rather than drawn (every rule is a card of selects).
const SCN_MAX_RULES = 500;

let scnIo = null;   // the exchange box: built once, so its text survives redraws

function scnRules() {
  if (!Array.isArray(state.cfg.interactions)) state.cfg.interactions = [];
  return state.cfg.interactions;
}

const scnHidden = (id) => id.startsWith('beat_') || PetConfigSchema.isJumpPart(id);

function scnCharIds() {
  const ids = listOrder().slice();
  const seen = new Set(ids);
  for (const r of scnRules()) {
    if (!isRecord(r)) continue;
    for (const v of [r.actor, r.target]) {
      if (isText(v) && v && v !== SCN_ANY && !seen.has(v)) {
        seen.add(v);
        ids.push(v);
      }
    }
  }
  return ids;
}

function scnCharChoices() {
  const out = [[SCN_ANY, txt('scn.anyPet')]];
  for (const id of scnCharIds()) {
    const m = charMeta(id);
    out.push([id, (m.emoji || '🐾') + ' ' + (m.name || id)]);
  }
  return out;
}

// What a choice can play: common actions for any pet, else the character's own.
function scnActionsOf(choice) {
  if (choice === SCN_ANY) return COMMON_ACTIONS.slice();
  const p = PetCharacters.profileOf(choice);
  if (!p) return [];
  const acts = p.manifest && isRecord(p.manifest.actions) ? Object.keys(p.manifest.actions) : null;
  const list = acts || LEGACY_PROBE.filter((k) => {
    try {
      return typeof p.spriteUrl === 'function' && p.spriteUrl(k) != null;
    } catch (e) {
      return false;
    }
  });
  return list.filter((a) => !scnHidden(a));
}

function scnActionChoices(choice) {
  const p = choice === SCN_ANY ? null : PetCharacters.profileOf(choice);
  const acts = p && p.manifest && isRecord(p.manifest.actions) ? p.manifest.actions : {};
  return scnActionsOf(choice).map((a) => {
    const label = isRecord(acts[a]) && isText(acts[a].label) ? acts[a].label : null;
    return [a, txt('scn.actionLabel', { label: actionDisplayLabel(a, label), id: a })];
  });
}

function scnSelect(cls, choices, value, missKey, onChange) {
  const sel = el('select', cls);
  const list = choices.slice();
  const v = isText(value) ? value : '';
  if (!list.some(([k]) => k === v)) list.push([v, txt(missKey, { v })]);
  for (const [k, label] of list) {
    const o = el('option', '', label);
    o.value = k;
    sel.appendChild(o);
  }
  sel.value = v;
  sel.addEventListener('change', () => onChange(sel.value));
  return sel;
}

function scnField(titleKey, control, cls) {
  const f = el('label', 'scn-field' + (cls ? ' ' + cls : ''));
  f.append(el('span', 'scn-title', txt(titleKey)), control);
  return f;
}

function scnText(cls, value, placeholderKey, onChange) {
  const t = el('input', cls);
  t.type = 'text';
  t.value = isText(value) ? value : '';
  if (placeholderKey) t.placeholder = txt(placeholderKey);
  t.addEventListener('change', () => {
    t.value = t.value.trim();
    onChange(t.value);
  });
  return t;
}

function scnNumber(cls, { min, max, step }, value, onChange) {
  const n = el('input', cls);
  n.type = 'number';
  n.min = String(min);
  n.max = String(max);
  n.step = String(step);
  n.value = String(value);
  n.addEventListener('change', () => { n.value = String(onChange(parseFloat(n.value))); });
  return n;
}

function scnMode(rule) {
  if (rule.hold === true) return 'hold';
  return typeof rule.durationMs === 'number' && rule.durationMs > 0 ? 'fixed' : 'clip';
}

const fixedMs = (s) => Math.max(500, Math.round((Number.isFinite(s) && s > 0 ? s : 3) * 1000));

// The choices of one drawing of the list, made once for all its cards.
function scnChoices() {
  const acts = new Map();
  return {
    chars: scnCharChoices(),
    actions(choice) {
      if (!acts.has(choice)) acts.set(choice, scnActionChoices(choice));
      return acts.get(choice);
    },
  };
}

function scnCard(rule, index, choices) {
  const card = el('div', 'scn-card');
  card.dataset.id = isText(rule.id) ? rule.id : '';

  card.appendChild(scnField('scn.ruleName', scnText('scn-name', rule.name, 'scn.rulePlaceholder', (v) => { rule.name = v; }), 'span2'));
  const del = el('button', 'mini danger scn-delete', txt('scn.delete'));
  del.addEventListener('click', () => {
    scnRules().splice(index, 1);
    scnRenderList();
  });
  card.appendChild(del);

  const chars = choices.chars;
  card.appendChild(scnField('scn.actor', scnSelect('scn-actor', chars, rule.actor, 'scn.missChar', (v) => {
    rule.actor = v;
    scnRenderList();
  })));
  card.appendChild(scnField('scn.target', scnSelect('scn-target', chars, rule.target, 'scn.missChar', (v) => {
    rule.target = v;
    scnRenderList();
  })));
  card.appendChild(scnField('scn.distance', scnNumber('scn-distance', { min: 1, max: 400, step: 5 },
    rule.distance, (v) => (rule.distance = Number.isFinite(v) && v > 0 ? v : PetConfigSchema.CONTACT_DIST_DEFAULT))));

  card.appendChild(scnField('scn.actorAction', scnSelect('scn-actor-action', choices.actions(rule.actor),
    rule.actorAction, 'scn.missAct', (v) => { rule.actorAction = v; })));
  card.appendChild(scnField('scn.chance', scnNumber('scn-chance', { min: 0, max: 1, step: 0.05 },
    rule.chance, (v) => (rule.chance = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0))));
  card.appendChild(scnField('scn.duration', scnDuration(rule)));

  card.appendChild(scnField('scn.line', scnText('scn-actor-line', rule.actorLine, 'scn.actorLinePlaceholder',
    (v) => { rule.actorLine = v; }), 'span3'));

  const cmd = el('label', 'scn-cmd span3');
  const tick = el('input', 'scn-cmd-tick');
  tick.type = 'checkbox';
  tick.checked = isRecord(rule.command);
  tick.addEventListener('change', () => {
    if (tick.checked) {
      const acts = scnActionsOf(rule.target);
      const action = acts.includes('faint') ? 'faint' : acts.includes('hurt') ? 'hurt' : acts[0] || '';
      rule.command = { action, line: '' };
    } else {
      delete rule.command;
    }
    scnRenderList();
  });
  cmd.append(tick, el('span', '', txt('scn.cmdHint')));
  card.appendChild(cmd);
  if (isRecord(rule.command)) {
    const c = rule.command;
    card.appendChild(scnField('scn.targetAction', scnSelect('scn-target-action', choices.actions(rule.target),
      c.action, 'scn.missAct', (v) => { c.action = v; })));
    card.appendChild(scnField('scn.line', scnText('scn-target-line', c.line, 'scn.targetLinePlaceholder',
      (v) => { c.line = v; }), 'span2'));
  }
  return card;
}

function scnDuration(rule) {
  const wrap = el('span', 'scn-duration');
  const mode = scnMode(rule);
  const sel = el('select', 'scn-mode');
  for (const m of ['clip', 'hold', 'fixed']) {
    const o = el('option', '', txt('scn.mode.' + m));
    o.value = m;
    sel.appendChild(o);
  }
  sel.value = mode;
  sel.addEventListener('change', () => {
    if (sel.value === 'hold') {
      rule.hold = true;
      delete rule.durationMs;
    } else if (sel.value === 'fixed') {
      delete rule.hold;
      rule.durationMs = fixedMs(rule.durationMs > 0 ? rule.durationMs / 1000 : 3);
    } else {
      delete rule.hold;
      delete rule.durationMs;
    }
    scnRenderList();
  });
  wrap.appendChild(sel);
  if (mode === 'fixed') {
    const secs = scnNumber('scn-seconds', { min: 0.5, max: 120, step: 0.5 }, rule.durationMs / 1000, (s) => {
      rule.durationMs = fixedMs(s);
      return rule.durationMs / 1000;
    });
    wrap.append(secs, el('span', 'note', txt('scn.seconds')));
  }
  return wrap;
}

function scnAddRule() {
  const ids = scnCharIds();
  const actor = ids[0] || 'cat_orange';
  const target = ids[1] || actor;
  const acts = scnActionsOf(actor);
  const action = acts.includes('happy') ? 'happy' : acts[0] || 'happy';
  const taken = new Set(scnRules().map((r) => (isRecord(r) ? r.id : null)));
  const rule = PetConfigSchema.normalizeInteraction({ actor, target, actorAction: action, chance: 1 }, taken);
  if (rule) scnRules().push(rule);
  scnRenderList();
}

function scnRenderList() {
  const list = document.querySelector('#scenario-editor .scn-list');
  if (!list) return;
  const rules = scnRules();
  if (!rules.length) {
    list.replaceChildren(el('div', 'note scn-empty', txt('scn.empty')));
    return;
  }
  const choices = scnChoices();
  const frag = document.createDocumentFragment();
  rules.forEach((r, i) => frag.appendChild(isRecord(r) ? scnCard(r, i, choices) : el('div')));
  list.replaceChildren(frag);
}

// ------------------------------------------------------------ exchange box

function scnExchangeText() {
  return JSON.stringify({ version: 1, kind: SCN_EXCHANGE_KIND, interactions: scnRules() }, null, 2);
}

function scnImportRefused() {
  scnIo.msg.textContent = txt('scn.io.badJson');
  scnIo.msg.className = 'scn-io-msg error';
}

function scnImport(mode) {
  let parsed;
  try {
    parsed = JSON.parse(scnIo.area.value);
  } catch (e) {
    scnImportRefused();
    return;
  }
  const incoming = Array.isArray(parsed) ? parsed : (isRecord(parsed) ? parsed.interactions : null);
  if (Array.isArray(incoming) && incoming.length > SCN_MAX_RULES) {
    scnImportRefused();
    return;
  }
  const next = PetConfigSchema.mergeInteractions(scnRules(), parsed, mode);
  if (next.length > SCN_MAX_RULES && next.length > scnRules().length) {
    scnImportRefused();
    return;
  }
  state.cfg.interactions = next;
  scnRenderList();
  scnIo.msg.textContent = txt('scn.io.imported', {
    mode: txt(mode === 'replace' ? 'scn.io.replaceWord' : 'scn.io.mergeWord'),
    n: scnRules().length,
  });
  scnIo.msg.className = 'scn-io-msg ok';
}

function scnBuildIo() {
  const box = el('div', 'scn-io');
  const head = el('div', 'scn-io-head');
  const title = el('h3', 'scn-io-title');
  const sub = el('span', 'note scn-io-sub');
  head.append(title, sub);
  const area = el('textarea', 'scn-io-text');
  area.rows = 8;
  area.spellcheck = false;
  const buttons = el('div', 'scn-io-actions');
  const exp = el('button', 'mini scn-export');
  const merge = el('button', 'mini primary scn-merge');
  const replace = el('button', 'mini danger scn-replace');
  const msg = el('span', 'scn-io-msg');
  exp.addEventListener('click', () => {
    area.value = scnExchangeText();
    area.select();
    msg.textContent = txt('scn.io.exported');
    msg.className = 'scn-io-msg ok';
  });
  merge.addEventListener('click', () => scnImport('merge'));
  replace.addEventListener('click', () => scnImport('replace'));
  buttons.append(exp, merge, replace, msg);
  box.append(head, area, buttons);
  return { box, title, sub, area, exp, merge, replace, msg };
}

// Labels follow the language each time the editor is drawn.
function scnLabelIo() {
  scnIo.title.textContent = txt('scn.io.title');
  scnIo.sub.textContent = txt('scn.io.sub');
  scnIo.area.placeholder = txt('scn.io.placeholder');
  scnIo.exp.textContent = txt('scn.io.export');
  scnIo.merge.textContent = txt('scn.io.merge');
  scnIo.replace.textContent = txt('scn.io.replace');
}

function scnRender() {
  const root = byId('scenario-editor');
  if (!root) return;
  if (!scnIo) scnIo = scnBuildIo();
  scnLabelIo();
  const add = el('button', 'mini primary scn-add', txt('scn.add'));
  add.addEventListener('click', scnAddRule);
  root.replaceChildren(el('div', 'scn-list'), add, scnIo.box);
  scnRenderList();
}

function scnOpen() {
  const rules = Array.isArray(state.cfg.interactions) ? state.cfg.interactions : PET_INTERACTIONS_DEFAULT;
  state.cfg.interactions = PetConfigSchema.normalizeInteractions(rules);
  const root = byId('scenario-editor');
  if (root) root.hidden = false;
  scnRender();
}

export const ScenarioEditor = Object.freeze({ open: scnOpen, render: scnRender });
