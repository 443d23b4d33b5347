import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { VoicePlayer } from '../../components/VoicePlayer';
import { useMessageMedia } from './useMessageMedia';

const FETCHED_KINDS = new Set(['photo', 'voice', 'video']);
const PLACEHOLDER_LABELS: Record<string, string> = { photo: 'Fotoğraf', voice: 'Ses', video: 'Video' };

interface MessageMediaProps {
  chatId: string;
  messageId: number;
  kind: string;
  caption: string;
}

export function MessageMedia({ chatId, messageId, kind, caption }: MessageMediaProps) {
  const fetched = FETCHED_KINDS.has(kind);
  const media = useMessageMedia(chatId, messageId, fetched);

  if (!fetched) {
    return (
      <div class="media-file">
        <span class="media-file-icon">
          <Icon name="attach" size={18} />
        </span>
        <span class="media-file-name">{caption || (kind === 'document' ? 'Dosya' : 'Desteklenmeyen mesaj')}</span>
      </div>
    );
  }

  let body;
  if (media.loading) {
    body = (
      <div class="media-ph">
        <Spinner label={PLACEHOLDER_LABELS[kind]} />
      </div>
    );
  } else if (!media.url) {
    body = <div class="media-ph media-ph-error">{media.error || 'Medya yüklenemedi'}</div>;
  } else if (kind === 'photo') {
    body = <img class="media-img" src={media.url} alt={caption || 'Fotoğraf'} />;
  } else if (kind === 'voice') {
    body = <VoicePlayer src={media.url} />;
  } else {
    body = <video class="media-img" src={media.url} controls />;
  }
  // A voice note's caption stands under any state of its player. A picture's caption
  // waits while it loads, but stays when the picture cannot be shown: the words are
  // then all the message has to give.
  const captioned = caption !== '' && (kind === 'voice' || !media.loading);
  return (
    <>
      {body}
      {captioned && <div class="bubble-text media-caption">{caption}</div>}
    </>
  );
}
