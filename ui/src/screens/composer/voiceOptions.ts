/** Longest voice text, in UTF-16 code units as text fields count. */
export const MAX_VOICE_TEXT = 5000;

export const EMOTION_TAGS: ReadonlyArray<{ tag: string; label: string }> = [
  { tag: '[happy]', label: 'Mutlu' },
  { tag: '[excited]', label: 'Heyecanlı' },
  { tag: '[sad]', label: 'Üzgün' },
  { tag: '[whispers]', label: 'Fısıltı' },
  { tag: '[laughs]', label: 'Gülme' },
  { tag: '[sighs]', label: 'İç çekme' },
];

export type SpeechMode = 'creative' | 'balanced' | 'consistent';

export const SPEECH_MODES: ReadonlyArray<{ value: SpeechMode; label: string }> = [
  { value: 'creative', label: 'Yaratıcı' },
  { value: 'balanced', label: 'Dengeli' },
  { value: 'consistent', label: 'Tutarlı' },
];

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

/** Lower-cased text after the last ".", or the whole name when it has none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function isImageName(name: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(name));
}

/** Android web views get the page's own file picker and no Enter-to-send. */
export function isAndroid(): boolean {
  return /android/i.test(navigator.userAgent);
}

/**
 * The voice text after putting `tag` and one blank in place of the selection
 * [start, end), with the caret position that follows the blank.
 */
export function insertTag(text: string, tag: string, start: number, end: number): { text: string; caret: number } {
  const next = cutVoiceText(text.slice(0, start) + tag + ' ' + text.slice(end));
  return { text: next, caret: Math.min(start + tag.length + 1, next.length) };
}

/**
 * The text cut to at most MAX_VOICE_TEXT code units, never between the two
 * halves of a character outside the basic plane (an emoji): a lone half would
 * not survive the way to the native side.
 */
export function cutVoiceText(text: string): string {
  if (text.length <= MAX_VOICE_TEXT) return text;
  const last = text.charCodeAt(MAX_VOICE_TEXT - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? MAX_VOICE_TEXT - 1 : MAX_VOICE_TEXT);
}
