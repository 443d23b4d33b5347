import { dayKey } from './time';
import type { MessageRecord, SendResult } from './types';

const KIND_PREVIEWS: Partial<Record<string, string>> = {
  voice: '🎤 Sesli mesaj',
  photo: '📷 Fotoğraf',
  video: '🎬 Video',
  document: '📎 Dosya',
};

/** What the chat list shows of a message that has just arrived. */
export function previewText(message: Pick<MessageRecord, 'text' | 'kind'>): string {
  if (/\S/.test(message.text)) return message.text;
  return KIND_PREVIEWS[message.kind] ?? '';
}

/** Messages of one sender closer than this run together under one name. */
const GROUP_SECONDS = 300;

export interface LaidOutMessage {
  message: MessageRecord;
  /** The first message of a local calendar day: a day divider goes above it. */
  newDay: boolean;
  /** Joined to the message before it: no sender line, a tighter corner. */
  grouped: boolean;
}

export function layoutMessages(messages: readonly MessageRecord[]): LaidOutMessage[] {
  let prev: { day: string; out: boolean; sender: string | null; date: number } | null = null;
  return messages.map((message) => {
    const day = dayKey(message.date);
    const newDay = prev === null || day !== prev.day;
    const grouped =
      prev !== null &&
      !newDay &&
      message.out === prev.out &&
      message.sender === prev.sender &&
      message.date - prev.date < GROUP_SECONDS;
    prev = { day, out: message.out, sender: message.sender, date: message.date };
    return { message, newDay, grouped };
  });
}

/** The banner text after a voice send, or null when every chat got it. */
export function summarizeSendResult(result: SendResult): string | null {
  if (result.failed.length === 0) return null;
  if (result.sent === 0) return 'Gönderilemedi.';
  return `${result.sent} gönderildi, ${result.failed.length} başarısız oldu.`;
}

/**
 * A history answer (oldest first) together with the live messages that arrived while it
 * was being read: those newer than its newest message stay after it, so a message received
 * during a load does not vanish from the open chat.
 */
export function withLiveMessages(answer: MessageRecord[], shown: readonly MessageRecord[]): MessageRecord[] {
  const newest = answer.reduce((max, m) => Math.max(max, m.id), -Infinity);
  const live = shown.filter((m) => m.id > newest);
  return live.length > 0 ? [...answer, ...live] : answer;
}
