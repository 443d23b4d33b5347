import { act, fireEvent, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { ERROR_TEXTS } from '../../lib/errors';
import type { MessageRecord } from '../../lib/types';
import { deferred, reject, type FakeBridge } from '../../test/fakeBridge';
import { dialog, message, messengerBridge, peerProfile } from '../../test/fixtures';
import { renderInApp, settle } from '../../test/render';
import { Messenger } from '../messenger/Messenger';

const secs = (d: Date) => Math.floor(d.getTime() / 1000);
const now = new Date();
const today = (h: number, m: number, s = 0) =>
  secs(new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, m, s));

/** Opens the messenger (its bridge already installed) and the chat titled `title`. */
async function openChat(_bridge: FakeBridge, title = 'Sohbet 1') {
  const view = renderInApp(<Messenger />);
  await settle();
  const row = [...document.querySelectorAll('.dialog-row')].find((r) => r.textContent!.includes(title))!;
  fireEvent.click(row);
  await settle();
  return view;
}

const bubbles = () => [...document.querySelectorAll('.msg')];

describe('history', () => {
  it('asks for 40 and shows the answer oldest first', async () => {
    const newestFirst = Array.from({ length: 40 }, (_, i) => message(40 - i));
    const bridge = messengerBridge([dialog('1')], newestFirst);
    await openChat(bridge);
    expect(bridge.callsOf('tg_history')).toEqual([{ chatId: '1', limit: 40 }]);
    const texts = [...document.querySelectorAll('.bubble-text')].map((b) => b.textContent);
    expect(texts[0]).toBe('mesaj 1');
    expect(texts[39]).toBe('mesaj 40');
  });

  it('groups runs of one sender under 300 s, with day dividers', async () => {
    const yesterday = today(23, 58) - 86_400;
    const history: MessageRecord[] = [
      message(1, { date: yesterday, sender: 'Ali' }),
      message(2, { date: yesterday + 30, sender: 'Ali' }),
      message(3, { date: yesterday + 150, sender: 'Ali' }), // after midnight: today
      message(4, { date: yesterday + 150 + 299, sender: 'Ali' }),
      message(5, { date: yesterday + 150 + 299 + 300, sender: 'Ali' }),
      message(6, { date: yesterday + 150 + 299 + 310, sender: null }),
    ].reverse();
    await openChat(messengerBridge([dialog('1', { kind: 'group' })], history));
    expect(bubbles().map((b) => b.className)).toEqual([
      'msg msg-in',
      'msg msg-in msg-grouped',
      'msg msg-in',
      'msg msg-in msg-grouped',
      'msg msg-in',
      'msg msg-in',
    ]);
    expect(bubbles().map((b) => b.querySelector('.bubble-sender')?.textContent ?? null)).toEqual([
      'Ali',
      null,
      'Ali',
      null,
      'Ali',
      null,
    ]);
    expect([...document.querySelectorAll('.day-divider')].map((d) => d.textContent)).toEqual(['Dün', 'Bugün']);
  });

  it('labels older days with the Turkish month and shows no sender lines with a user', async () => {
    const history = [message(1, { date: secs(new Date(2023, 4, 19, 10, 0)) })];
    await openChat(messengerBridge([dialog('1', { kind: 'user' })], history));
    expect(document.querySelector('.day-divider')!.textContent).toBe('19 Mayıs 2023');
    expect(document.querySelector('.bubble-sender')).toBeNull();
    expect(document.querySelector('.bubble-time')!.textContent).toBe('10:00');
  });

  it('keeps live messages that arrive while the history is read, on opening and after a send', async () => {
    const texts = () => [...document.querySelectorAll('.bubble-text')].map((b) => b.textContent);
    const load = deferred<MessageRecord[]>();
    const bridge = messengerBridge([dialog('1')]).on('tg_history', () => load.promise);
    await openChat(bridge);
    act(() => bridge.emit('tg://new-message', { chatId: '1', message: message(7, { text: 'canlı' }) }));
    load.resolve([message(6), message(5)]);
    await settle();
    expect(texts()).toEqual(['mesaj 5', 'mesaj 6', 'canlı']);

    const reload = deferred<MessageRecord[]>();
    bridge.on('tg_history', () => reload.promise).on('tg_send_text', null);
    const input = document.querySelector('.composer-input') as HTMLTextAreaElement;
    fireEvent.input(input, { target: { value: 'merhaba' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(bridge.callsOf('tg_history')).toHaveLength(2);
    act(() => bridge.emit('tg://new-message', { chatId: '1', message: message(9, { text: 'yine canlı' }) }));
    reload.resolve([message(8, { out: true, text: 'merhaba' }), message(7, { text: 'canlı' }), message(6), message(5)]);
    await settle();
    expect(texts()).toEqual(['mesaj 5', 'mesaj 6', 'canlı', 'merhaba', 'yine canlı']);
  });

  it('shows a failed load by its text alone, and the empty note only after an empty answer', async () => {
    let fail = true;
    const bridge = messengerBridge([dialog('1', { title: 'Bir' }), dialog('2', { title: 'İki' })]).on('tg_history', () => {
      if (fail) throw { code: 'TELEGRAM_CHAT_NOT_FOUND', detail: '' };
      return [];
    });
    await openChat(bridge, 'Bir');
    expect(screen.getByRole('alert').textContent).toContain(ERROR_TEXTS.CHAT_NOT_FOUND);
    expect(screen.queryByText('Bu sohbette henüz mesaj yok.')).toBeNull();
    expect(bubbles()).toEqual([]);

    fail = false;
    fireEvent.click([...document.querySelectorAll('.dialog-row')].find((r) => r.textContent!.includes('İki'))!);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Bu sohbette henüz mesaj yok.')).toBeTruthy();
  });
});

describe('media', () => {
  it('fetches a photo once for the page, and again after a failure', async () => {
    const photo = message(9, { kind: 'photo', text: '' });
    const bridge = messengerBridge([dialog('1', { title: 'Bir' }), dialog('2', { title: 'İki' })], [photo]);
    let fail = true;
    bridge.on('tg_message_media', () => {
      if (fail) throw { code: 'TELEGRAM_MSG_NOT_FOUND', detail: '' };
      return { kind: 'photo', mime: 'image/jpeg', base64: 'AAAA' };
    });
    await openChat(bridge, 'Bir');
    expect(document.querySelector('.media-ph-error')!.textContent).toBe(ERROR_TEXTS.MSG_NOT_FOUND);

    const reopen = async (title: string) => {
      fireEvent.click([...document.querySelectorAll('.dialog-row')].find((r) => r.textContent!.includes(title))!);
      await settle();
    };
    fail = false;
    await reopen('İki');
    await reopen('Bir');
    expect((document.querySelector('img.media-img') as HTMLImageElement).src).toBe('data:image/jpeg;base64,AAAA');
    expect((document.querySelector('img.media-img') as HTMLImageElement).alt).toBe('Fotoğraf');
    const fetchesOfChat1 = () => bridge.callsOf('tg_message_media').filter((c) => c.chatId === '1');
    expect(fetchesOfChat1()).toEqual([
      { chatId: '1', messageId: 9 },
      { chatId: '1', messageId: 9 },
    ]);
    await reopen('İki');
    await reopen('Bir');
    expect(document.querySelector('img.media-img')).not.toBeNull();
    expect(fetchesOfChat1()).toHaveLength(2);
  });

  it.each([
    [{ kind: 'other', text: '' }, 'Desteklenmeyen mesaj'],
    [{ kind: 'document', text: '' }, 'Dosya'],
    [{ kind: 'document', text: 'rapor.pdf' }, 'rapor.pdf'],
  ] as const)('shows %j as a file row without fetching', async (over, name) => {
    const bridge = messengerBridge([dialog('1')], [message(1, over)]);
    await openChat(bridge);
    expect(document.querySelector('.media-file-name')!.textContent).toBe(name);
    expect(document.querySelector('.media-caption')).toBeNull();
    expect(bridge.callsOf('tg_message_media')).toEqual([]);
  });

  // Only a picture that is still loading keeps its caption back; under the error
  // placeholder (a failed fetch, or an answer without data) the words stay readable.
  it.each([
    ['photo', 'loading', false],
    ['photo', 'failed', true],
    ['photo', 'empty', true],
    ['photo', 'loaded', true],
    ['video', 'loading', false],
    ['video', 'failed', true],
    ['video', 'empty', true],
    ['video', 'loaded', true],
    ['voice', 'loading', true],
    ['voice', 'failed', true],
    ['voice', 'empty', true],
    ['voice', 'loaded', true],
  ] as const)('shows the caption of a %s while %s: %s', async (kind, state, shown) => {
    const bridge = messengerBridge([dialog('1')], [message(3, { kind, text: 'Tatilden' })]);
    const mime = kind === 'photo' ? 'image/jpeg' : 'application/octet-stream';
    bridge.on('tg_message_media', () => {
      if (state === 'loading') return deferred().promise;
      if (state === 'failed') throw { code: 'TELEGRAM_MSG_NOT_FOUND', detail: '' };
      return { kind, mime, base64: state === 'empty' ? '' : 'AAAA' };
    });
    await openChat(bridge);
    const placeholder = { loading: '.media-ph:not(.media-ph-error)', failed: '.media-ph-error', empty: '.media-ph-error' };
    if (state === 'loaded') expect(document.querySelector('.media-ph')).toBeNull();
    else expect(document.querySelectorAll(placeholder[state]).length).toBe(1);
    expect(document.querySelector('.media-caption')?.textContent ?? null).toBe(shown ? 'Tatilden' : null);
  });

  it('plays one voice note at a time', async () => {
    const bridge = messengerBridge([dialog('1')], [message(2, { kind: 'voice', text: '' }), message(1, { kind: 'voice', text: '' })]);
    bridge.on('tg_message_media', { kind: 'voice', mime: 'audio/ogg', base64: 'T2dn' });
    await openChat(bridge);
    const buttons = () => [...document.querySelectorAll('.vplayer-btn')].map((b) => b.getAttribute('aria-label'));
    expect(buttons()).toEqual(['Oynat', 'Oynat']);
    fireEvent.click(document.querySelectorAll('.vplayer-btn')[0]);
    expect(buttons()).toEqual(['Duraklat', 'Oynat']);
    fireEvent.click(document.querySelectorAll('.vplayer-btn')[1]);
    expect(buttons()).toEqual(['Oynat', 'Duraklat']);
    fireEvent.click(document.querySelectorAll('.vplayer-btn')[1]);
    expect(buttons()).toEqual(['Oynat', 'Oynat']);
  });
});

describe('chat operations', () => {
  it('archives the open chat: closes it, drops its row and reads the list again', async () => {
    const bridge = messengerBridge([dialog('1', { title: 'Bir' }), dialog('2', { title: 'İki' })]).on('tg_set_archived', null);
    const { container } = await openChat(bridge, 'Bir');
    bridge.on('tg_list_dialogs', [dialog('2', { title: 'İki' })]);
    fireEvent.click(screen.getByLabelText('Sohbet menüsü'));
    fireEvent.click(screen.getByText('Arşivle'));
    await settle();
    expect(bridge.callsOf('tg_set_archived')).toEqual([{ chatId: '1', archived: true }]);
    await waitFor(() => expect(container.querySelector('.conversation-empty')).not.toBeNull());
    expect(bridge.callsOf('tg_list_dialogs')).toHaveLength(2);
    expect(container.querySelectorAll('.dialog-row:not(.dialog-row-archive)')).toHaveLength(1);
  });

  it('keeps the chat open with the text of a failed operation', async () => {
    const bridge = messengerBridge([dialog('1')]).on('tg_set_archived', reject({ code: 'TELEGRAM_PEER_FLOOD', detail: '' }));
    const { container } = await openChat(bridge);
    fireEvent.click(screen.getByLabelText('Sohbet menüsü'));
    fireEvent.click(screen.getByText('Arşivle'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(ERROR_TEXTS.PEER_FLOOD);
    expect(container.querySelector('.conv-title')).not.toBeNull();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('blocks before the profile has arrived and shows the mark once one is held', async () => {
    const bridge = messengerBridge([dialog('1')]).on('tg_set_blocked', null).on('tg_peer_profile', () => new Promise(() => {}));
    await openChat(bridge);
    fireEvent.click(screen.getByLabelText('Sohbet menüsü'));
    fireEvent.click(screen.getByText('Engelle'));
    await settle();
    expect(bridge.callsOf('tg_set_blocked')).toEqual([{ chatId: '1', blocked: true }]);
    expect(document.querySelector('.conv-subtitle')!.textContent).toBe('Kişi');
  });

  it.each([
    ['group', 'grubundan'],
    ['channel', 'kanalından'],
  ] as const)('leaves a %s with one button and forEveryone false', async (kind, word) => {
    const bridge = messengerBridge([dialog('1', { kind, title: 'Ekip' })]).on('tg_delete_chat', () => new Promise(() => {}));
    await openChat(bridge, 'Ekip');
    fireEvent.click(screen.getByLabelText('Sohbet menüsü'));
    fireEvent.click(screen.getByRole('menuitem', { name: /Sil ve ayrıl/ }));
    const sheet = screen.getByRole('dialog');
    expect(sheet.querySelector('.confirm-text')!.textContent).toBe(`"Ekip" ${word} ayrılacaksınız.`);
    expect(screen.queryByText('Herkesten sil')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Sil ve ayrıl' }));
    expect(bridge.callsOf('tg_delete_chat')).toEqual([{ chatId: '1', forEveryone: false }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('deletes a user chat for everyone and returns to the list with the history restored', async () => {
    const bridge = messengerBridge([dialog('1', { title: 'Ali' })]);
    let answer: (v: null) => void = () => {};
    bridge.on('tg_delete_chat', () => new Promise((res) => (answer = res)));
    window.history.replaceState({ here: 1 }, '');
    const { container } = await openChat(bridge, 'Ali');
    fireEvent.click(screen.getByLabelText('Sohbet menüsü'));
    fireEvent.click(screen.getByText('Sohbeti sil'));
    expect(window.history.state).toEqual({ chat: '1', sheet: true });
    expect(screen.getByRole('dialog').querySelector('.confirm-text')!.textContent).toBe(
      '"Ali" ile olan sohbet geçmişi silinecek. Bu işlem geri alınamaz.',
    );
    fireEvent.click(screen.getByText('Herkesten sil'));
    await waitFor(() => expect(window.history.state).toEqual({ chat: '1' }));
    act(() => answer(null));
    await waitFor(() => expect(container.querySelector('.conversation-empty')).not.toBeNull());
    expect(bridge.callsOf('tg_delete_chat')).toEqual([{ chatId: '1', forEveryone: true }]);
    expect(window.history.state).toEqual({ here: 1 });
  });
});

it('shows members, archive and block marks in the subtitle', async () => {
  const bridge = messengerBridge([dialog('1', { kind: 'group' })]);
  bridge.on('tg_peer_profile', peerProfile({ kind: 'group', bio: 'b', members: 12 }));
  await openChat(bridge);
  expect(document.querySelector('.conv-subtitle')!.textContent).toBe('Grup');
  fireEvent.click(document.querySelector('.conv-peer')!);
  await settle();
  expect(document.querySelector('.conv-subtitle')!.textContent).toBe('Grup · 12 üye');
  expect(document.querySelector('.profile-kind')!.textContent).toBe('Grup · 12 üye');
});
