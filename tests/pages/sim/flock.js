'use strict';
// Several pet windows on one simulated desktop: each its own page, fake host
// and motion checker, all on one virtual clock and one event bus, over which
// the host relays what a page emits to every window. The pages run the
// motion scripts, the autonomous tick and the encounters as they stand.
// What the windows do together is checked here (`makeFlockChecker`).
const { VirtualClock } = require('./clock.js');
const { FakeDesktop } = require('./desktop.js');
const { FakeHost } = require('./host.js');
const { makePage } = require('./page.js');
const { makeChecker } = require('./invariants.js');
const { makeRng } = require('./rng.js');
const { CHARACTERS } = require('./characters.js');
const { loadBehavior } = require('./behavior.js');
const { eventLoop, bootPage, populate, desktopEvent, userDrag, every } = require('./sim.js');

const BEAT_MS = 500;
const STALE_MS = 2500;
const TICK_MS = 400;
const HOLD_MAX_MS = 30000;
const BUS_DELAY_MS = [1, 25];

// The simulation's own autonomous tick stays quiet: the page's decides.
const SIM_TICK_OFF = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0, auto: 0 };

// The host relays an event to every window, the sender's included, a moment
// later, as a copy. `onEmit(record)` sees each one as it is sent.
class EventBus {
  constructor(clock, rng) {
    this.clock = clock;
    this.rng = rng;
    this.listeners = [];
    this.sent = [];
    this.onEmit = null;
  }

  port(slot) {
    return {
      listen: (name, fn) => { this.listeners.push({ slot, name, fn }); },
      emit: (name, payload) => {
        const rec = { t: this.clock.now(), from: slot, name, payload: JSON.parse(JSON.stringify(payload === undefined ? null : payload)) };
        this.sent.push(rec);
        if (this.onEmit) this.onEmit(rec);
        for (const l of this.listeners) {
          if (l.name !== name) continue;
          const copy = JSON.parse(JSON.stringify(rec.payload));
          this.clock.after(this.rng.range(BUS_DELAY_MS[0], BUS_DELAY_MS[1]), () => l.fn(copy));
        }
        return Promise.resolve();
      },
    };
  }
}

// Where a pet is as its page sees itself: the centre of its box in global
// physical px, from the rectangle the host gave its window.
function centreOf(pet) {
  const { page, host } = pet;
  const h = page.helpers;
  const r = host.windowRect;
  const k = h.scale();
  return {
    x: r.x + (page.state.x + h.petWidth() / 2) * k,
    y: r.y + (page.boxTop() + h.petHeight() / 2) * k,
    k, loco: page.E.currentEngine().mode,
  };
}

function monitorAt(desktop, p) {
  return desktop.monitorRecords().findIndex((m) => p.x >= m.mx && p.x < m.mx + m.mw && p.y >= m.my && p.y < m.my + m.mh);
}

// The distance between two centres in the CSS px of a window at scale k.
function apart(a, b, k, bothGround) {
  const dx = Math.abs(a.x - b.x) / k;
  return bothGround ? dx : Math.hypot(dx, (a.y - b.y) / k);
}

// What must hold between the windows:
// - every status a window sends says where its pet is;
// - every window hears every other at least every 500 ms (plus the bus);
// - an encounter starts only with a peer that touches, as the starter heard
//   it, on the same monitor of the desktop as it is now;
// - a rule both pets could start is started by one of them only;
// - a hold ends within 30 s, and soon after the pets are apart.
function makeFlockChecker(flock) {
  const { clock, desktop } = flock;
  const violations = [];
  const seen = new Map();
  const stats = { fires: 0, holds: 0, fireKinds: {} };
  const add = (what, extra) => {
    if (seen.has(what)) { seen.get(what).count++; return; }
    const v = Object.assign({ t: Math.round(clock.now() - clock.start), what, count: 1 }, extra || {});
    seen.set(what, v);
    violations.push(v);
  };
  const bySlot = (slot) => flock.pets.find((p) => p.slot === slot) || null;
  // The rule that fired: the one whose cooldown started this very moment.
  const ruleFired = (pet, t) => flock.rules.find((r) => pet.page.state.scenarioCooldowns[r.id] === t + (r.cooldownMs > 0 ? r.cooldownMs : 6000)) || null;
  // Two points on different monitors of the desktop as it is now; a window
  // left where a monitor was is on none, and is not judged.
  const apartMonitors = (a, b) => {
    const m = monitorAt(desktop, a), n = monitorAt(desktop, b);
    return m >= 0 && n >= 0 && m !== n;
  };
  const fires = [];
  const holds = new Map();

  function onEmit(rec) {
    const pet = bySlot(rec.from);
    if (!pet || !pet.page.state.ready) return;
    if (rec.name === 'peer-status') checkStatus(pet, rec.payload);
    else if (rec.name === 'peer-command') checkFire(pet, rec.payload, rec.t);
  }

  function checkStatus(pet, s) {
    const s0 = pet.page.state;
    if (s0.crossing) return;
    const c = centreOf(pet);
    if (s.slot !== pet.slot || s.pet !== s0.profile.id) add('a status names another pet', { slot: pet.slot, s });
    if (!(Math.abs(s.gx - c.x) < 1e-6 && Math.abs(s.gy - c.y) < 1e-6)) add('a status says the pet is elsewhere', { slot: pet.slot, s, c });
  }

  function checkFire(pet, cmd, t) {
    stats.fires++;
    const rule = ruleFired(pet, t);
    if (!rule) { add('a command no rule sends', { cmd }); return; }
    stats.fireKinds[rule.id] = (stats.fireKinds[rule.id] || 0) + 1;
    const me = centreOf(pet);
    let best = null;
    for (const other of flock.pets) {
      if (other === pet || other.page.state.profile.id !== cmd.targetPet) continue;
      const heard = pet.page.state.peers[other.slot];
      if (!heard || t - heard.ts > STALE_MS || !heard.floor) continue;
      const p = { x: heard.gx, y: heard.gy };
      const d = apart(me, p, me.k, me.loco === 'ground' && heard.loco === 'ground');
      if (!best || d < best.d) best = { other, d, same: !apartMonitors(me, p) };
    }
    if (!best || best.d > rule.distance + 1e-6) add('an encounter without contact', { slot: pet.slot, cmd, best: best && best.d });
    else if (!best.same) add('an encounter across monitors', { slot: pet.slot, cmd });
    // The pair's other pet may not start the same rule meanwhile.
    const symmetric = (rule.actor === '*' || rule.actor === cmd.targetPet) && (rule.target === '*' || rule.target === pet.page.state.profile.id);
    if (symmetric && best) {
      const twin = fires.find((f) => f.slot === best.other.slot && f.rule === rule.id && t - f.t < 1000 && f.targetPet === pet.page.state.profile.id);
      if (twin) add('both pets started one encounter', { a: pet.slot, b: best.other.slot, rule: rule.id });
    }
    fires.push({ t, slot: pet.slot, rule: rule.id, targetPet: cmd.targetPet });
  }

  function checkHearing(t) {
    const settled = (p) => p.readyAt != null && t - p.readyAt >= 2 * BEAT_MS;
    for (const x of flock.pets) {
      if (!settled(x)) continue;
      for (const y of flock.pets) {
        if (y === x || !settled(y)) continue;
        const heard = x.page.state.peers[y.slot];
        const age = heard ? t - heard.ts : Infinity;
        if (age > BEAT_MS + BUS_DELAY_MS[1] + 1) add('a window heard another less than twice a second', { from: y.slot, at: x.slot, age });
      }
    }
  }

  function checkHolds(t) {
    for (const x of flock.pets) {
      const hold = x.page.state.scenarioHold;
      if (!hold) { holds.delete(x.slot); continue; }
      let w = holds.get(x.slot);
      if (!w || w.hold !== hold) {
        w = { hold, since: t, apartSince: null };
        holds.set(x.slot, w);
        stats.holds++;
      }
      if (t - w.since > HOLD_MAX_MS + TICK_MS + 1) add('a hold outlasts 30 s', { slot: x.slot, ms: t - w.since });
      const y = bySlot(hold.slot);
      let together = false;
      if (y && y.page.state.ready) {
        const a = centreOf(x), b = centreOf(y);
        together = !apartMonitors(a, b) && apart(a, b, a.k, a.loco === 'ground' && b.loco === 'ground') <= hold.dist;
      }
      if (together) w.apartSince = null;
      else if (w.apartSince == null) w.apartSince = t;
      // The partner's next status, then the next contact tick.
      else if (t - w.apartSince > BEAT_MS + BUS_DELAY_MS[1] + TICK_MS + 300) add('a hold outlives contact', { slot: x.slot, partner: hold.slot });
    }
  }

  let lastAt = -Infinity;
  function check() {
    const t = clock.now();
    if (t - lastAt < 100) return;
    lastAt = t;
    checkHearing(t);
    checkHolds(t);
  }

  return { onEmit, check, violations, stats, add };
}

// A flock: pets = [{slot, character, at}] (at: where its window is created,
// physical px; default the first monitor). options: seed, hz, monitors,
// rules (default the factory rules), answers / delayMs (fake hosts),
// populate (fn(desktop, rng)).
async function makeFlock(options = {}) {
  const o = Object.assign({ seed: 1, hz: 60 }, options);
  const seed = o.seed >>> 0;
  const clock = new VirtualClock({ hz: o.hz });
  const desktop = new FakeDesktop({ monitors: o.monitors, clock });
  const deskRng = makeRng(seed * 2654435761 + 1);
  if (o.populate) o.populate(desktop, deskRng); else populate(desktop, deskRng, 3);
  const bus = new EventBus(clock, makeRng(seed * 31 + 5));
  const flock = { clock, desktop, bus, pets: [], rules: [], rng: makeRng(seed * 1103515245 + 11), options: o };
  const social = makeFlockChecker(flock);
  bus.onEmit = social.onEmit;
  flock.social = social;

  const hosts = () => flock.pets.map((p) => p.host);
  const onError = (e) => social.add('exception: ' + (e && e.stack ? e.stack : e));
  const advance = eventLoop(clock, hosts, onError, () => {
    for (const p of flock.pets) p.checker.check();
    social.check();
  });
  flock.advance = advance;
  flock.run = (ms) => advance(clock.now() + ms);

  // Opens the window of one more slot and boots its page.
  flock.open = async ({ slot, character, at }) => {
    const n = slot.charCodeAt(0);
    const host = new FakeHost({ desktop, clock, rng: makeRng(seed * 40503 + n), answers: o.answers, delayMs: o.delayMs, coverAt: at || null });
    const profile = typeof character === 'function' ? character() : CHARACTERS[character]();
    const rng = makeRng(seed * 69069 + n * 7);
    const page = await makePage({ clock, host, rng, character: profile, weights: SIM_TICK_OFF });
    const checker = makeChecker({ clock, desktop, host, page });
    const behavior = await loadBehavior(page, { random: makeRng(seed * 7919 + n), encounters: true, slot, rules: o.rules, bus: bus.port(slot) });
    flock.rules = behavior.rules;
    const pet = { slot, page, host, checker, behavior, readyAt: null };
    flock.pets.push(pet);
    await bootPage(page, advance, clock);
    pet.readyAt = clock.now();
    return pet;
  };

  for (const spec of o.pets || []) await flock.open(spec);
  return flock;
}

// Random desktop changes, drags of a random pet and frame stalls while the
// flock runs.
function stirFlock(flock) {
  const { clock, rng } = flock;
  every(clock, rng, 1500, 5000, () => desktopEvent(flock));
  every(clock, rng, 15000, 45000, () => {
    const pet = rng.pick(flock.pets);
    if (pet) userDrag({ page: pet.page, clock, rng });
  });
  every(clock, rng, 30000, 90000, () => clock.stall(clock.now(), rng.range(150, 2500)));
}

// Everything the flock's checkers found, with the slot of the page.
function flockProblems(flock) {
  const out = flock.social.violations.map((v) => `${v.what} at ${v.t} ms ${JSON.stringify(v).slice(0, 300)}`);
  for (const p of flock.pets) {
    p.checker.finish(flock.clock.now() - p.readyAt);
    for (const v of p.checker.violations) out.push(`${p.slot}: ${v.what} at ${v.t} ms`);
  }
  return out;
}

module.exports = { makeFlock, stirFlock, flockProblems, centreOf, EventBus };
