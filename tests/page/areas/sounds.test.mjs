// The alert sounds on their module, with an audio context that records what
// the page asks of it: each sound's tones (frequency, wave form, gain
// envelope, start and stop on the context's clock), the repeats, the one
// shared context, the gate of audioEnabled, and the dialog's Test Sound and
// volume slider.
import test from 'node:test';
import assert from 'node:assert/strict';
import { env } from '../support/page-env.mjs';

const contexts = [];

// Records every node made and every call on it; the clock is set by the test.
class RecordingAudioContext {
  constructor(state = 'running') {
    this.state = state;
    this.currentTime = 0;
    this.destination = { name: 'destination' };
    this.resumes = 0;
    this.tones = [];
    contexts.push(this);
  }

  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }

  createOscillator() {
    const tone = { frequency: null, type: null, start: null, stop: null, gain: [], connections: [] };
    this.tones.push(tone);
    const ctx = this;
    return {
      frequency: {
        set value(v) { tone.frequency = v; },
        setValueAtTime(v) { tone.frequency = v; },
      },
      set type(v) { tone.type = v; },
      connect(node) { tone.connections.push(node === ctx.destination ? 'destination' : node.kind); },
      start(at = ctx.currentTime) { tone.start = at; },
      stop(at) { tone.stop = at; },
    };
  }

  // The gain's events go to the tone made last (each tone makes its
  // oscillator, then its gain).
  createGain() {
    const tone = this.tones[this.tones.length - 1];
    const ctx = this;
    const round = (x) => Math.round(x * 1e6) / 1e6;
    return {
      kind: 'gain',
      gain: {
        set value(v) { tone.gain.push(['value', v]); },
        setValueAtTime(v, at) { tone.gain.push(['set', v, round(at)]); },
        linearRampToValueAtTime(v, at) { tone.gain.push(['linear', v, round(at)]); },
        exponentialRampToValueAtTime(v, at) { tone.gain.push(['exp', v, round(at)]); },
      },
      connect(node) { tone.connections.push(node === ctx.destination ? 'gain->destination' : 'gain->?'); },
    };
  }
}
env.window.AudioContext = RecordingAudioContext;

const { playAlertSound, testSound } = await import('../../../ui/page/sounds.js');
const { wireSettingsControls } = await import('../../../ui/page/settings.js');
const { state } = await import('../../../ui/page/state.js');
// The page's entry connects the areas to each other, as in the page.
await import('../../../ui/page/core.js');
wireSettingsControls();

const allTones = () => contexts.flatMap((ctx) => ctx.tones);

function reset() {
  for (const ctx of contexts) ctx.tones.length = 0;
  state.audioEnabled = true;
  state.soundType = 'beep';
  state.soundVolume = 0.3;
}

test('each sound plays its tones with its frequency, wave form and envelope', async (t) => {
  const steady = (volume, duration) => [['set', volume, 0], ['set', volume, Math.round((duration - 0.02) * 1e6) / 1e6],
    ['exp', 0.001, duration]];
  const cases = [
    { sound: 'beep', frequency: 880, type: 'sine', duration: 0.15, gain: steady(0.3, 0.15) },
    { sound: 'chime', frequency: 1200, type: 'sine', duration: 0.3, gain: [['set', 0.3, 0], ['exp', 0.001, 0.3]] },
    { sound: 'ding', frequency: 1000, type: 'triangle', duration: 0.1, gain: steady(0.3, 0.1) },
    { sound: 'blip', frequency: 600, type: 'square', duration: 0.08, gain: steady(0.3, 0.08) },
    { sound: 'alert', frequency: 440, type: 'sawtooth', duration: 0.2, gain: steady(0.3, 0.2) },
    // A hand-edited settings file may name a sound that does not exist.
    { sound: 'klaxon', frequency: 880, type: 'sine', duration: 0.15, gain: steady(0.3, 0.15) },
  ];
  for (const c of cases) {
    await t.test(c.sound, () => {
      reset();
      state.soundType = c.sound;
      playAlertSound();
      const tones = allTones();
      assert.equal(tones.length, 1);
      assert.deepEqual(tones[0], {
        frequency: c.frequency, type: c.type, start: 0, stop: c.duration, gain: c.gain,
        connections: ['gain', 'gain->destination'],
      });
    });
  }
});

test('"alert" sounds twice, the second tone 250 ms after the first; the other sounds once', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  reset();
  state.soundType = 'alert';
  state.soundVolume = 0.5;
  playAlertSound();
  const ctx = contexts[contexts.length - 1];
  assert.equal(allTones().length, 1);
  ctx.currentTime = 10;
  t.mock.timers.tick(249);
  assert.equal(allTones().length, 1);
  t.mock.timers.tick(1);
  const tones = allTones();
  assert.equal(tones.length, 2);
  // The second tone runs on the context's clock at the time it starts.
  assert.deepEqual([tones[1].start, tones[1].stop, tones[1].frequency, tones[1].type], [10, 10.2, 440, 'sawtooth']);
  assert.deepEqual(tones[1].gain[0], ['set', 0.5, 10]);
  t.mock.timers.tick(1000);
  assert.equal(allTones().length, 2);
  ctx.currentTime = 0;

  reset();
  state.soundType = 'chime';
  playAlertSound();
  t.mock.timers.tick(1000);
  assert.equal(allTones().length, 1);
});

test('every sound shares one context, resumed when suspended and made anew once closed', () => {
  reset();
  playAlertSound();
  const count = contexts.length;
  const ctx = contexts[count - 1];
  playAlertSound();
  assert.equal(contexts.length, count);
  ctx.state = 'suspended';
  playAlertSound();
  assert.equal(ctx.resumes, 1);
  assert.equal(ctx.state, 'running');
  assert.equal(ctx.tones.length, 3);
  ctx.state = 'closed';
  playAlertSound();
  assert.equal(contexts.length, count + 1);
  assert.equal(contexts[count].tones.length, 1);
});

test('with audio alerts off neither the event nor Test Sound plays', () => {
  reset();
  state.audioEnabled = false;
  playAlertSound();
  testSound();
  env.document.getElementById('test-sound-btn').click();
  assert.equal(allTones().length, 0);
});

test('Test Sound plays the sound in effect at the slider\'s volume, not the one chosen in the dialog', () => {
  reset();
  state.soundType = 'ding';
  env.document.getElementById('alert-sound').value = 'chime';
  const slider = env.document.getElementById('sound-volume');
  slider.value = '0';
  slider.dispatchEvent(new env.window.Event('input'));
  assert.equal(env.document.getElementById('volume-display').textContent, '0%');
  env.document.getElementById('test-sound-btn').click();
  slider.value = '80';
  slider.dispatchEvent(new env.window.Event('input'));
  env.document.getElementById('test-sound-btn').click();
  const tones = allTones();
  assert.deepEqual(tones.map((tone) => [tone.frequency, tone.type, tone.gain[0][1]]), [[1000, 'triangle', 0], [1000, 'triangle', 0.8]]);
  // A gain of 0 stays 0 through the envelope: nothing is heard.
  assert.ok(tones[0].gain.every(([, value]) => value === 0 || value === 0.001));
  assert.equal(state.soundVolume, 0.8);
});
