// The pet's state machine: any state may follow any other; the entry hook
// decides what each change looks like (transition clips, anchors).
export class PetFSM {
  constructor(onEnter) {
    this.current = null;
    this._onEnter = typeof onEnter === 'function' ? onEnter : null;
  }

  set(next) {
    if (next === this.current) return;
    const prev = this.current;
    this.current = next;
    if (this._onEnter) this._onEnter(next, prev);
  }
}
