// The page's record of the settings the user wants, and the one path by
// which it is saved. The back end replaces its whole record at every save,
// so a save built on an older copy would undo the changes made since: here
// every change (the dialog's Save, a filter pill or float choice, a pane
// drag) applies at once to state.currentSettings, the saves go to the back
// end one after another, and each carries every change made before it.
//
// state.currentSettings is the back end's record as last known (read with
// get_settings, or last saved) with the changes still on their way put in.
// A change is a function that gives a new record for a record: it is applied
// at once to the page's record, and again, when its save is sent, to the
// record the back end then holds; so a save that failed before it takes
// nothing of that save with it. After a failed save the page takes the back
// end's record again: a save can fail after the back end took the record
// (a key the secret store refused, a file that could not be written), and
// the saves after it must not undo what the back end holds.

import { invoke } from './host.js';
import { state } from './state.js';

// The back end's record as last known; null until read.
let settled = null;
// The changes not answered yet, oldest first: { change, onSaved, resolve }.
const waiting = [];
// The record last put into state.currentSettings from here.
let shown = null;
let running = false;

// The page's record: the back end's with every waiting change put in. Until
// anything waits it is the back end's record itself.
function show() {
  shown = settled === null ? null : waiting.reduce((record, entry) => entry.change(record, false), settled);
  state.currentSettings = shown;
}

// A record put into state.currentSettings from outside (the start-up's read,
// a test) is the back end's record from then on.
function adoptOutsideRecord() {
  if (state.currentSettings !== shown) settled = state.currentSettings;
}

// The back end's record as read (get_settings): it becomes the page's,
// with the changes still on their way put in again.
export function holdRecord(record) {
  settled = record;
  show();
}

// Saves one change: applies it to the page's record at once and queues its
// save behind the ones on their way. change(record, sending) gives a new
// record; sending is true for the record that goes to the back end (what
// depends on the page's state at that moment, such as the colours in
// effect, is put in then). onSaved(record) runs when the back end took the
// record, before the next save is built. Gives a promise of { ok: true,
// record } or { ok: false, error }; nothing is sent while the page holds no
// record (null then).
export function saveChange(change, onSaved) {
  adoptOutsideRecord();
  if (settled === null) return Promise.resolve(null);
  return new Promise((resolve) => {
    waiting.push({ change, onSaved, resolve });
    show();
    if (!running) sendWaiting();
  });
}

// Takes the back end's record again after a failed save; when it cannot be
// read either, the page keeps the record it knew.
async function readBackEndRecord() {
  let record;
  try {
    record = await invoke('get_settings');
  } catch (_) {
    return;
  }
  if (record && typeof record === 'object') settled = record;
}

// One save at a time, oldest first, each built on the record the back end
// holds once the saves before it have been answered.
async function sendWaiting() {
  running = true;
  try {
    while (waiting.length > 0) {
      adoptOutsideRecord();
      const entry = waiting[0];
      let failure = null;
      let record = null;
      try {
        record = entry.change(settled, true);
        await invoke('update_settings', { settings: record });
      } catch (error) {
        failure = { error };
      }
      if (failure) await readBackEndRecord();
      else settled = record;
      waiting.shift();
      if (!failure && entry.onSaved) {
        try {
          entry.onSaved(record);
        } catch (error) {
          console.error('Failed to apply saved settings:', error);
        }
      }
      show();
      entry.resolve(failure ? { ok: false, error: failure.error } : { ok: true, record });
    }
  } finally {
    running = false;
  }
}
