import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ERROR_TEXTS } from '../../lib/errors';
import { deferred, installBridge, reject, type FakeBridge } from '../../test/fakeBridge';
import { settle } from '../../test/render';
import { Composer } from './Composer';
import { insertTag } from './voiceOptions';

let bridge: FakeBridge;
let sent: number;
let voiceSent: number;
beforeEach(() => {
  sent = 0;
  voiceSent = 0;
  bridge = installBridge()
    .on('tg_send_text', null)
    .on('tg_send_media', null)
    .on('generate_speech', { id: 'clip-1', durationSecs: 2 })
    .on('fetch_audio_base64', 'T2dnUw==')
    .on('tg_send_voice', { sent: 1, failed: [] })
    .on('tg_send_voice_direct', { sent: 1, failed: [] });
});

async function renderComposer(chatId = '42') {
  const view = render(<Composer chatId={chatId} onSent={() => sent++} onVoiceSent={() => voiceSent++} />);
  await settle();
  return view;
}

const messageInput = () => document.querySelector('.composer-input') as HTMLTextAreaElement;
const voiceField = () => document.querySelector('.voice-textarea') as HTMLTextAreaElement;
const banner = () => screen.queryByRole('alert')?.querySelector('span')?.textContent ?? null;
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

async function openCardWith(text: string) {
  const view = await renderComposer();
  fireEvent.click(button('Sesli mesaj oluştur'));
  fireEvent.input(voiceField(), { target: { value: text } });
  return view;
}
const modeButton = (name: string) => screen.getByRole('radio', { name }) as HTMLButtonElement;

describe('text', () => {
  it('sends the trimmed text with Enter, and Shift+Enter keeps writing', async () => {
    await renderComposer();
    expect(button('Sesli mesaj oluştur')).toBeTruthy();
    fireEvent.input(messageInput(), { target: { value: '  merhaba\n' } });
    expect(screen.queryByLabelText('Sesli mesaj oluştur')).toBeNull();

    const shift = fireEvent.keyDown(messageInput(), { key: 'Enter', shiftKey: true });
    expect(shift).toBe(true);
    expect(bridge.callsOf('tg_send_text')).toEqual([]);

    const plain = fireEvent.keyDown(messageInput(), { key: 'Enter' });
    expect(plain).toBe(false);
    await settle();
    expect(bridge.callsOf('tg_send_text')).toEqual([{ chatId: '42', text: 'merhaba' }]);
    expect(messageInput().value).toBe('');
    expect(sent).toBe(1);
  });

  it('lets Enter break the line on Android', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; ANDROID 14) Mobile');
    await renderComposer();
    fireEvent.input(messageInput(), { target: { value: 'a' } });
    expect(fireEvent.keyDown(messageInput(), { key: 'Enter' })).toBe(true);
    expect(bridge.callsOf('tg_send_text')).toEqual([]);
  });

  it('keeps the text and shows the failure', async () => {
    bridge.on('tg_send_text', reject({ code: 'TELEGRAM_FLOOD_WAIT_12', detail: '' }));
    await renderComposer();
    fireEvent.input(messageInput(), { target: { value: 'selam' } });
    fireEvent.click(button('Gönder'));
    await settle();
    expect(banner()).toBe('Telegram bekletiyor: 12 saniye sonra yeniden deneyin.');
    expect(messageInput().value).toBe('selam');
    expect(sent).toBe(0);
  });
});

describe('attach', () => {
  it.each([
    ['/home/u/foto.JPG', true],
    ['/home/u/a.webp', true],
    ['/home/u/rapor.pdf', false],
    ['/home/u/README', false],
  ])('sends %s with asPhoto %s', async (path, asPhoto) => {
    bridge.on('plugin:dialog|open', path);
    await renderComposer();
    fireEvent.click(button('Dosya veya fotoğraf gönder'));
    await settle();
    expect(bridge.lastArgs('plugin:dialog|open')).toEqual({ options: { multiple: false } });
    expect(bridge.callsOf('tg_send_media')).toEqual([{ chatId: '42', path, asPhoto }]);
    expect(sent).toBe(1);
  });

  it('does nothing when the dialog is cancelled', async () => {
    bridge.on('plugin:dialog|open', null);
    await renderComposer();
    fireEvent.click(button('Dosya veya fotoğraf gönder'));
    await settle();
    expect(bridge.callsOf('tg_send_media')).toEqual([]);
    expect(banner()).toBeNull();
  });
});

describe('voice card', () => {
  it('counts up to 5000 and cuts longer text', async () => {
    await openCardWith('a'.repeat(4999));
    const count = () => document.querySelector('.voice-count')!;
    expect(count().textContent).toBe('4999/5000');
    expect(count().className).toBe('voice-count');
    fireEvent.input(voiceField(), { target: { value: 'ş'.repeat(5200) } });
    expect(count().textContent).toBe('5000/5000');
    expect(count().className).toBe('voice-count voice-count-limit');
    expect(voiceField().value).toHaveLength(5000);
  });

  it.each([
    ['after a word', 'merhaba dünya', 7, 7, 'merhaba[laughs]  dünya', 16],
    ['over a selection', 'merhaba dünya', 8, 13, 'merhaba [laughs] ', 17],
    ['at the start', 'x', 0, 0, '[laughs] x', 9],
  ])('puts a tag %s', (_name, text, start, end, result, caret) => {
    expect(insertTag(text, '[laughs]', start, end)).toEqual({ text: result, caret });
  });

  it('keeps a tag inserted near the limit within 5000', () => {
    expect(insertTag('a'.repeat(4995), '[happy]', 4995, 4995)).toEqual({ text: 'a'.repeat(4995) + '[happ', caret: 5000 });
  });

  it.each([
    ['a pasted text', () => fireEvent.input(voiceField(), { target: { value: 'a'.repeat(4999) + '😀 son' } })],
    ['a tag inserted before the text', () => fireEvent.click(screen.getByRole('button', { name: 'Mutlu' }))],
  ])('cuts %s at the limit before an emoji, not inside it', async (_name, change) => {
    await openCardWith('a'.repeat(4991) + '😀');
    voiceField().setSelectionRange(0, 0);
    change();
    const kept = voiceField().value;
    expect(kept.length).toBe(4999);
    expect(kept.endsWith('a')).toBe(true);
  });

  it('inserts a chip at the caret and puts the caret after the blank', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
    try {
      await openCardWith('merhaba dünya');
      voiceField().setSelectionRange(7, 7);
      fireEvent.click(button('Gülme'));
      expect(voiceField().value).toBe('merhaba[laughs]  dünya');
      act(() => {
        vi.advanceTimersToNextFrame();
      });
      expect(document.activeElement).toBe(voiceField());
      expect([voiceField().selectionStart, voiceField().selectionEnd]).toEqual([16, 16]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuses an empty text', async () => {
    await openCardWith('   ');
    expect(button('Önizle').disabled).toBe(true);
    expect(button(/Üret ve gönder/).disabled).toBe(true);
  });

  it('previews, sends the heard clip, then closes and empties the card', async () => {
    await openCardWith('  selam  ');
    fireEvent.click(modeButton('Dengeli'));
    fireEvent.click(modeButton('Tutarlı'));
    fireEvent.click(button('Önizle'));
    await settle();
    expect(bridge.callsOf('generate_speech')).toEqual([{ text: 'selam', mode: 'consistent' }]);
    expect(bridge.callsOf('fetch_audio_base64')).toEqual([{ id: 'clip-1' }]);
    expect(document.querySelector('.voice-preview .vplayer-btn')!.getAttribute('aria-label')).toBe('Duraklat');
    expect(button('Yeniden üret')).toBeTruthy();
    expect(voiceSent).toBe(1);

    fireEvent.click(button(/Bunu gönder/));
    await settle();
    expect(bridge.callsOf('tg_send_voice')).toEqual([{ speechId: 'clip-1', chatIds: ['42'] }]);
    expect(bridge.callsOf('tg_send_voice_direct')).toEqual([]);
    expect(document.querySelector('.voice-card')).toBeNull();
    fireEvent.click(button('Sesli mesaj oluştur'));
    expect(voiceField().value).toBe('');
    expect(document.querySelector('.voice-preview')).toBeNull();
  });

  it.each([
    ['an edit of the text', () => fireEvent.input(voiceField(), { target: { value: 'selam!' } }), 'selam!', 'balanced'],
    ['a change of mode', () => fireEvent.click(modeButton('Yaratıcı')), 'selam', 'creative'],
  ])('drops the preview on %s and then synthesises while sending', async (_name, edit, text, mode) => {
    await openCardWith('selam');
    fireEvent.click(button('Önizle'));
    await settle();
    expect(button(/Bunu gönder/)).toBeTruthy();
    edit();
    expect(document.querySelector('.voice-preview')).toBeNull();
    fireEvent.click(button(/Üret ve gönder/));
    await settle();
    expect(bridge.callsOf('tg_send_voice')).toEqual([]);
    expect(bridge.callsOf('tg_send_voice_direct')).toEqual([{ chatId: '42', text, mode }]);
  });

  it('drops a preview whose text was edited while it was being made', async () => {
    const clip = deferred();
    bridge.on('generate_speech', () => clip.promise);
    await openCardWith('selam');
    fireEvent.click(button('Önizle'));
    fireEvent.input(voiceField(), { target: { value: 'başka' } });
    clip.resolve({ id: 'clip-old', durationSecs: 1 });
    await settle();
    expect(document.querySelector('.voice-preview')).toBeNull();
    expect(button(/Üret ve gönder/)).toBeTruthy();
  });

  it.each([
    [{ sent: 0, failed: [{ chatId: '42', code: 'TELEGRAM_PEER_FLOOD' }] }, 'Gönderilemedi.'],
    [{ sent: 1, failed: [{ chatId: '7', code: 'CHAT_NOT_FOUND' }] }, '1 gönderildi, 1 başarısız oldu.'],
  ])('keeps the card open with the summary of %j', async (result, text) => {
    bridge.on('tg_send_voice_direct', result);
    await openCardWith('selam');
    fireEvent.click(button(/Üret ve gönder/));
    await settle();
    expect(banner()).toBe(text);
    expect(voiceField().value).toBe('selam');
    expect(voiceSent).toBe(0);
  });

  it('shows the failure of the send itself', async () => {
    bridge.on('tg_send_voice_direct', reject({ code: 'TEXT_INVALID', detail: 'x' }));
    await openCardWith('selam');
    fireEvent.click(button(/Üret ve gönder/));
    await settle();
    expect(banner()).toBe(ERROR_TEXTS.TEXT_INVALID);
  });

  it("shows this chat's progress while sending and clears it with the answer", async () => {
    const answer = deferred();
    bridge.on('tg_send_voice_direct', () => answer.promise);
    await openCardWith('selam');
    fireEvent.click(button(/Üret ve gönder/));
    const status = () => document.querySelector('.voice-status')?.textContent ?? null;
    expect(status()).toBe('Gönderiliyor...');
    expect(screen.getByText('Gönderiliyor')).toBeTruthy();
    expect(voiceField().disabled).toBe(true);

    const progress = (p: object) => act(() => bridge.emit('tg://send-progress', { chatId: '42', ...p }));
    progress({ status: 'waiting', waitSecs: 17 });
    expect(status()).toBe('Telegram bekletiyor: 17 sn');
    progress({ status: 'waiting', waitSecs: 0 });
    progress({ status: 'failed' });
    act(() => bridge.emit('tg://send-progress', { chatId: '7', status: 'sent' }));
    expect(status()).toBe('Telegram bekletiyor: 17 sn');
    progress({ status: 'sent' });
    expect(status()).toBe('Gönderildi');

    answer.resolve({ sent: 1, failed: [] });
    await settle();
    expect(status()).toBeNull();
    expect(voiceSent).toBe(1);
  });

  it('starts empty and closed for another chat, keeping the mode', async () => {
    const { rerender } = await openCardWith('selam');
    fireEvent.click(modeButton('Yaratıcı'));
    rerender(<Composer chatId="43" onSent={() => {}} onVoiceSent={() => {}} />);
    await settle();
    expect(document.querySelector('.voice-card')).toBeNull();
    fireEvent.click(button('Sesli mesaj oluştur'));
    expect(voiceField().value).toBe('');
    expect(modeButton('Yaratıcı').getAttribute('aria-checked')).toBe('true');
  });
});
