// A bounded undo history of editor states, each kept as its JSON text.
// Consecutive records with the same merge key (the steps of one slider
// drag, the keys typed into one field) become one step until the gesture
// ends.
'use strict';

export class History {
  constructor(limit = 200) {
    this.limit = limit;
    this.reset('');
  }

  // Starts again from one state, with nothing to undo.
  reset(text) {
    this.entries = [{ text, key: null }];
    this.index = 0;
  }

  get current() { return this.entries[this.index].text; }
  get canUndo() { return this.index > 0; }
  get canRedo() { return this.index < this.entries.length - 1; }

  // Records a state; false when it is the current one. A state recorded
  // with the current step's key replaces that step.
  record(text, key = null) {
    const top = this.entries[this.index];
    if (text === top.text) return false;
    this.entries.length = this.index + 1;
    if (key && top.key === key && this.index > 0) {
      top.text = text;
      return true;
    }
    this.entries.push({ text, key });
    if (this.entries.length > this.limit) this.entries.shift();
    this.index = this.entries.length - 1;
    return true;
  }

  // The next record starts a new step whatever its key.
  endGesture() { this.entries[this.index].key = null; }

  // The state before or after the current one; null at either end.
  undo() {
    if (!this.canUndo) return null;
    this.entries[this.index].key = null;
    return this.entries[--this.index].text;
  }
  redo() {
    if (!this.canRedo) return null;
    return this.entries[++this.index].text;
  }
}
