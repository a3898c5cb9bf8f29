// The alert sounds, synthesised with the web audio interface: every sound is
// one or more tones of an oscillator through a gain stage, played on one
// audio context that the whole page shares. No sound files exist.

import { state } from './state.js';

// Sound name (the settings' alert_sound) to its tone: frequency in Hz,
// duration in seconds, the oscillator's wave form, a decay over the whole tone
// instead of a short fade at its end, and how many times it sounds.
export const soundDefinitions = {
  beep: { frequency: 880, duration: 0.15, type: 'sine' },
  chime: { frequency: 1200, duration: 0.3, type: 'sine', decay: true },
  ding: { frequency: 1000, duration: 0.1, type: 'triangle' },
  blip: { frequency: 600, duration: 0.08, type: 'square' },
  alert: { frequency: 440, duration: 0.2, type: 'sawtooth', repeat: 2 },
};

// The fade at the end of a steady tone, in seconds.
const FADE_SECONDS = 0.02;
// An exponential ramp cannot reach 0; this is silence enough.
const SILENT_GAIN = 0.001;
// Silence between the repeats of a sound, in milliseconds.
const REPEAT_GAP_MS = 50;

let sharedAudioCtx = null;

// The page's one audio context, made on first use (or anew once closed);
// a suspended one is asked to resume without waiting for it.
export function getAudioContext() {
  if (!sharedAudioCtx || sharedAudioCtx.state === 'closed') {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    sharedAudioCtx = new AudioContextClass();
  }
  if (sharedAudioCtx.state === 'suspended') {
    const resumed = sharedAudioCtx.resume();
    // A refused resume leaves the sound unheard; nothing else is affected.
    if (resumed && typeof resumed.catch === 'function') resumed.catch(() => {});
  }
  return sharedAudioCtx;
}

// One tone of a definition, on the context's own clock.
export function playTone(ctx, sound) {
  const t = ctx.currentTime;
  const end = t + sound.duration;
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.connect(gain);
  gain.connect(ctx.destination);

  oscillator.frequency.value = sound.frequency;
  oscillator.type = sound.type;
  gain.gain.setValueAtTime(state.soundVolume, t);
  oscillator.start(t);
  if (!sound.decay) gain.gain.setValueAtTime(state.soundVolume, end - FADE_SECONDS);
  gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, end);
  oscillator.stop(end);
}

// The sound of an audio alert (through playAudioAlert) and the settings
// dialog's Test Sound. Plays the sound in effect (an unknown name plays the
// beep) at the volume in effect.
export function playAlertSound() {
  if (!state.audioEnabled) return;
  const sound = Object.prototype.hasOwnProperty.call(soundDefinitions, state.soundType)
    ? soundDefinitions[state.soundType]
    : soundDefinitions.beep;
  playTone(getAudioContext(), sound);
  const repeat = sound.repeat || 1;
  for (let i = 1; i < repeat; i++) {
    setTimeout(() => playTone(getAudioContext(), sound), i * (sound.duration * 1000 + REPEAT_GAP_MS));
  }
}

// A sound was started for an "audio-alert" in the task now running.
let alertSoundThisTask = false;

// Handler of "audio-alert". The audio alerts that arrive together (one batch
// of host events, handled in one task) sound once: their tones would start
// at one instant and only add up to one louder, clipped tone, and in a burst
// every one of them would hold an oscillator, a gain and a repeat timer of
// its own.
export function playAudioAlert() {
  if (alertSoundThisTask || !state.audioEnabled) return;
  alertSoundThisTask = true;
  queueMicrotask(() => {
    alertSoundThisTask = false;
  });
  playAlertSound();
}

export function testSound() {
  playAlertSound();
}
