import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand, subscribe } from '../../bridge';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { errorText } from '../../lib/errors';
import { summarizeSendResult } from '../../lib/messages';
import type { SendProgress, SendResult, SpeechResult } from '../../lib/types';
import { VoiceCard } from './VoiceCard';
import { IMAGE_EXTENSIONS, cutVoiceText, extensionOf, insertTag, isAndroid, isImageName, type SpeechMode } from './voiceOptions';

const EMPTY_VOICE_TEXT = 'Seslendirilecek bir metin yazın.';
const SENDING = 'Gönderiliyor...';
const INPUT_MAX_HEIGHT = 120;

interface ComposerProps {
  chatId: string;
  onSent: () => void;
  onVoiceSent: () => void;
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

export function Composer({ chatId, onSent, onVoiceSent }: ComposerProps) {
  const [text, setText] = useState('');
  const [sendingText, setSendingText] = useState(false);
  const [sendingFile, setSendingFile] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [cardOpen, setCardOpen] = useState(false);
  const [voiceText, setVoiceText] = useState('');
  const [mode, setMode] = useState<SpeechMode>('balanced');
  const [generating, setGenerating] = useState(false);
  const [previewId, setPreviewId] = useState<string | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [sendingVoice, setSendingVoice] = useState(false);
  const [voiceStatus, setVoiceStatus] = useState<string | null>(null);
  const busy = sendingText || sendingFile || generating || sendingVoice;

  const inputRef = useRef<HTMLTextAreaElement>(null);
  const voiceRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const textInFlight = useRef(false);
  // Answers that arrive after the chat changed must not touch the new chat's composer.
  const currentChat = useRef(chatId);
  currentChat.current = chatId;
  // Counts edits of the voice text and mode: a preview made for an older
  // version of them is not kept.
  const voiceEdits = useRef(0);

  const dropPreview = () => {
    voiceEdits.current += 1;
    setPreviewId(null);
    setPreviewUrl(null);
  };

  useEffect(() => {
    setText('');
    setCardOpen(false);
    setVoiceText('');
    dropPreview();
    setVoiceStatus(null);
    setError(null);
  }, [chatId]);

  useEffect(
    () =>
      subscribe<SendProgress>('tg://send-progress', (progress) => {
        if (progress.chatId !== chatId) return;
        if (progress.status === 'waiting') {
          if (progress.waitSecs) setVoiceStatus(`Telegram bekletiyor: ${progress.waitSecs} sn`);
        } else if (progress.status === 'sending') {
          setVoiceStatus(SENDING);
        } else if (progress.status === 'sent') {
          setVoiceStatus('Gönderildi');
        }
      }),
    [chatId],
  );

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, INPUT_MAX_HEIGHT)}px`;
  }, [text]);

  const changeVoiceText = (value: string) => {
    const cut = cutVoiceText(value);
    if (cut === voiceText) return;
    setVoiceText(cut);
    dropPreview();
  };

  const changeMode = (value: SpeechMode) => {
    if (value === mode) return;
    setMode(value);
    dropPreview();
  };

  const onVoiceInput = (e: Event) => {
    const field = e.currentTarget as HTMLTextAreaElement;
    const cut = cutVoiceText(field.value);
    field.value = cut;
    changeVoiceText(cut);
  };

  const onTag = (tag: string) => {
    const field = voiceRef.current;
    if (!field) {
      changeVoiceText(`${voiceText} ${tag}`);
      return;
    }
    const start = field.selectionStart ?? voiceText.length;
    const end = field.selectionEnd ?? voiceText.length;
    const next = insertTag(voiceText, tag, start, end);
    changeVoiceText(next.text);
    requestAnimationFrame(() => {
      const el = voiceRef.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    });
  };

  const sendText = async () => {
    const trimmed = text.trim();
    if (!trimmed || textInFlight.current) return;
    const target = chatId;
    textInFlight.current = true;
    setError(null);
    setSendingText(true);
    try {
      await invokeCommand('tg_send_text', { chatId: target, text: trimmed });
      if (currentChat.current === target) setText('');
      onSent();
    } catch (e) {
      if (currentChat.current === target) setError(errorText(e));
    } finally {
      textInFlight.current = false;
      setSendingText(false);
    }
  };

  const onInputKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && !isAndroid()) {
      e.preventDefault();
      void sendText();
    }
  };

  const sendFile = async (send: () => Promise<unknown>) => {
    const target = chatId;
    setSendingFile(true);
    try {
      await send();
      onSent();
    } catch (e) {
      if (currentChat.current === target) setError(errorText(e));
    } finally {
      setSendingFile(false);
    }
  };

  const attach = async () => {
    setError(null);
    if (isAndroid()) {
      fileRef.current?.click();
      return;
    }
    let path: string | null;
    try {
      path = await invokeCommand<string | null>('plugin:dialog|open', { options: { multiple: false } });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (!path) return;
    const target = chatId;
    await sendFile(() => invokeCommand('tg_send_media', { chatId: target, path, asPhoto: isImageName(path) }));
  };

  const onFilePicked = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setError(null);
    const asPhoto = file.type.startsWith('image/') || IMAGE_EXTENSIONS.includes(extensionOf(file.name));
    const target = chatId;
    await sendFile(async () => {
      const dataUrl = await readAsDataUrl(file);
      await invokeCommand('tg_send_media_bytes', {
        chatId: target,
        dataBase64: dataUrl.slice(dataUrl.indexOf(',') + 1),
        fileName: file.name || 'dosya',
        asPhoto,
      });
    });
  };

  const preview = async () => {
    const trimmed = voiceText.trim();
    if (!trimmed) {
      setError(EMPTY_VOICE_TEXT);
      return;
    }
    const target = chatId;
    const edits = voiceEdits.current;
    setError(null);
    setGenerating(true);
    try {
      const clip = await invokeCommand<SpeechResult>('generate_speech', { text: trimmed, mode });
      const audio = await invokeCommand<string>('fetch_audio_base64', { id: clip.id });
      if (currentChat.current === target && voiceEdits.current === edits) {
        setPreviewUrl(`data:audio/ogg;base64,${audio}`);
        setPreviewId(clip.id);
      }
      onVoiceSent();
    } catch (e) {
      if (currentChat.current === target) setError(errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  const sendVoice = async () => {
    const target = chatId;
    setError(null);
    setSendingVoice(true);
    setVoiceStatus(SENDING);
    try {
      let result: SendResult;
      if (previewId) {
        result = await invokeCommand<SendResult>('tg_send_voice', { speechId: previewId, chatIds: [target] });
      } else {
        const trimmed = voiceText.trim();
        if (!trimmed) {
          setError(EMPTY_VOICE_TEXT);
          return;
        }
        result = await invokeCommand<SendResult>('tg_send_voice_direct', { chatId: target, text: trimmed, mode });
      }
      if (currentChat.current !== target) return;
      const summary = summarizeSendResult(result);
      if (summary) {
        setError(summary);
      } else {
        changeVoiceText('');
        setCardOpen(false);
        onVoiceSent();
      }
    } catch (e) {
      if (currentChat.current === target) setError(errorText(e));
    } finally {
      setSendingVoice(false);
      setVoiceStatus(null);
    }
  };

  const hasText = text.trim() !== '';
  return (
    <div class="composer">
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      {cardOpen && (
        <VoiceCard
          voiceRef={voiceRef}
          voiceText={voiceText}
          mode={mode}
          previewId={previewId}
          previewUrl={previewUrl}
          generating={generating}
          sendingVoice={sendingVoice}
          busy={busy}
          status={voiceStatus}
          onClose={() => setCardOpen(false)}
          onInput={onVoiceInput}
          onTag={onTag}
          onMode={changeMode}
          onPreview={preview}
          onSend={sendVoice}
        />
      )}
      <input type="file" ref={fileRef} hidden onChange={onFilePicked} />
      <div class="composer-bar">
        <button
          type="button"
          class="icon-btn composer-attach"
          aria-label="Dosya veya fotoğraf gönder"
          disabled={busy}
          onClick={attach}
        >
          {sendingFile ? <Spinner /> : <Icon name="attach" />}
        </button>
        <textarea
          ref={inputRef}
          class="composer-input"
          rows={1}
          placeholder="Mesaj"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={onInputKeyDown}
        />
        {hasText ? (
          <button type="button" class="fab-btn" aria-label="Gönder" disabled={sendingText} onClick={sendText}>
            {sendingText ? <Spinner /> : <Icon name="send" />}
          </button>
        ) : (
          <button
            type="button"
            class={cardOpen ? 'fab-btn fab-btn-active' : 'fab-btn'}
            aria-label="Sesli mesaj oluştur"
            aria-pressed={cardOpen}
            onClick={() => setCardOpen((open) => !open)}
          >
            <Icon name="mic" />
          </button>
        )}
      </div>
    </div>
  );
}
