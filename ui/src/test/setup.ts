import { cleanup, configure } from '@testing-library/preact';
import { options } from 'preact';
import { afterEach } from 'vitest';
import { clearPageCaches } from '../lib/caches';

// jsdom has no media playback: a playing set stands in, with the events a
// browser fires.
const playing = new WeakSet<HTMLMediaElement>();
Object.defineProperty(HTMLMediaElement.prototype, 'paused', {
  configurable: true,
  get(this: HTMLMediaElement) {
    return !playing.has(this);
  },
});
HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
  playing.add(this);
  this.dispatchEvent(new Event('play'));
  return Promise.resolve();
};
HTMLMediaElement.prototype.pause = function (this: HTMLMediaElement) {
  if (playing.delete(this)) this.dispatchEvent(new Event('pause'));
};
HTMLMediaElement.prototype.load = function () {};

// jsdom lays nothing out, so nothing it shows ever changes size.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

// Effects wait for the next paint, which jsdom never has: run them right
// after the render instead, so that settled answers leave a settled page.
options.requestAnimationFrame = (callback) => queueMicrotask(callback);

// A loaded CI machine can be slow to deliver a history traversal; waiting
// longer costs nothing when the page is quick.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  clearPageCaches();
  delete window.__QM_BRIDGE__;
  window.history.replaceState(null, '');
});
