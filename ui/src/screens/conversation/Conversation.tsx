import { Fragment } from 'preact';
import { useEffect, useRef, useState, type Dispatch, type StateUpdater } from 'preact/hooks';
import { invokeCommand } from '../../bridge';
import { Avatar } from '../../components/Avatar';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { errorText } from '../../lib/errors';
import { layoutMessages, withLiveMessages } from '../../lib/messages';
import { formatClock, formatDayLabel } from '../../lib/time';
import type { ChatKind, DialogRow, MessageRecord, PeerProfile } from '../../lib/types';
import { Composer } from '../composer/Composer';
import { DeleteConfirmSheet } from '../sheets/DeleteConfirmSheet';
import { ProfileSheet } from '../sheets/ProfileSheet';
import { ChatMenu } from './ChatMenu';
import { KIND_LABELS } from './kindLabels';
import { MessageMedia } from './MessageMedia';
import { useNewestInView } from './useNewestInView';


/** The newest messages shown of a chat; there is no paging to older ones. */
const HISTORY_LIMIT = 40;

export interface ConversationProps {
  chat: DialogRow | null;
  messages: MessageRecord[];
  setMessages: Dispatch<StateUpdater<MessageRecord[]>>;
  onBack: () => void;
  onChatRemoved: (chatId: string) => void;
}

const readHistory = async (chatId: string) =>
  [...(await invokeCommand<MessageRecord[]>('tg_history', { chatId, limit: HISTORY_LIMIT }))].reverse();

export function Conversation({ chat, messages, setMessages, onBack, onChatRemoved }: ConversationProps) {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [profile, setProfile] = useState<PeerProfile | null>(null);
  const [profileOpen, setProfileOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  // The chat whose history the pane has started to show; until the change
  // effect has run for a new chat, `messages` still belong to the old one.
  const [shownChat, setShownChat] = useState<string | null>(null);
  // Whether a read of the open chat's history has succeeded: only then does an
  // empty list mean an empty chat.
  const [historyRead, setHistoryRead] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);

  // Answers for a chat that is no longer open are dropped.
  const chatIdRef = useRef<string | null>(null);
  chatIdRef.current = chat?.id ?? null;
  const chatId = chat?.id ?? null;

  useEffect(() => {
    setMenuOpen(false);
    setProfile(null);
    setProfileOpen(false);
    setConfirmOpen(false);
    setShownChat(chatId);
    setHistoryRead(false);
    if (chatId === null) {
      setMessages([]);
      setLoading(false);
      return;
    }
    let live = true;
    // What is shown belongs to the previous chat; from here on only this chat's live
    // messages are appended to it.
    setMessages([]);
    setLoading(true);
    setError(null);
    readHistory(chatId)
      .then(
        (list) => {
          if (!live) return;
          setMessages((shown) => withLiveMessages(list, shown));
          setHistoryRead(true);
        },
        (e) => {
          if (live) setError(errorText(e));
        },
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [chatId]);

  const onListScroll = useNewestInView(listRef, messages, loading);

  if (!chat) {
    return (
      <section class="conversation conversation-empty">
        <div class="empty-state">
          <span class="empty-state-icon">
            <Icon name="wave" size={34} />
          </span>
          <h2>Bir sohbet seçin</h2>
          <p>Soldaki listeden bir sohbet açın; metni sese çevirip sesli mesaj olarak gönderin.</p>
        </div>
      </section>
    );
  }

  const reloadSilently = () => {
    const id = chat.id;
    readHistory(id).then(
      (list) => {
        if (chatIdRef.current !== id) return;
        setMessages((shown) => withLiveMessages(list, shown));
        setHistoryRead(true);
      },
      () => {},
    );
  };

  const readProfile = () => {
    if (profile) return;
    const id = chat.id;
    invokeCommand<PeerProfile>('tg_peer_profile', { chatId: id }).then(
      (p) => {
        if (chatIdRef.current === id) setProfile(p);
      },
      () => {},
    );
  };

  const operate = async (operation: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await operation();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const toggleArchived = () => {
    setMenuOpen(false);
    const id = chat.id;
    void operate(async () => {
      await invokeCommand('tg_set_archived', { chatId: id, archived: !chat.archived });
      onChatRemoved(id);
    });
  };

  const toggleBlocked = () => {
    setMenuOpen(false);
    const id = chat.id;
    const blocked = !(profile?.blocked ?? false);
    void operate(async () => {
      await invokeCommand('tg_set_blocked', { chatId: id, blocked });
      if (chatIdRef.current === id) setProfile((p) => (p ? { ...p, blocked } : p));
    });
  };

  const deleteChat = (forEveryone: boolean) => {
    setConfirmOpen(false);
    const id = chat.id;
    void operate(async () => {
      await invokeCommand('tg_delete_chat', { chatId: id, forEveryone });
      onChatRemoved(id);
    });
  };

  let subtitle = KIND_LABELS[chat.kind];
  if (profile && profile.members !== null) subtitle += ` · ${profile.members} üye`;
  if (chat.archived) subtitle += ' · Arşivde';
  if (profile?.blocked) subtitle += ' · Engelli';

  return (
    <section class="conversation">
      <header class="conv-header">
        <button type="button" class="icon-btn conv-back" aria-label="Geri" onClick={onBack}>
          <Icon name="back" />
        </button>
        <button
          type="button"
          class="conv-peer"
          onClick={() => {
            setProfileOpen(true);
            readProfile();
          }}
        >
          <Avatar chatId={chat.id} title={chat.title} className="conv-avatar" />
          <span class="conv-peer-text">
            <span class="conv-title">{chat.title}</span>
            <span class="conv-subtitle">{subtitle}</span>
          </span>
        </button>
        <div class="menu-anchor">
          <button
            type="button"
            class="icon-btn"
            aria-label="Sohbet menüsü"
            aria-expanded={menuOpen}
            disabled={busy}
            onClick={() => {
              setMenuOpen((open) => !open);
              readProfile();
            }}
          >
            {busy ? <Spinner /> : <Icon name="more" />}
          </button>
          {menuOpen && (
            <ChatMenu
              chat={chat}
              blocked={profile?.blocked ?? false}
              onClose={() => setMenuOpen(false)}
              onProfile={() => {
                setMenuOpen(false);
                setProfileOpen(true);
              }}
              onArchive={toggleArchived}
              onBlock={toggleBlocked}
              onDelete={() => {
                setMenuOpen(false);
                setConfirmOpen(true);
              }}
            />
          )}
        </div>
      </header>
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <div class="messages" ref={listRef} onScroll={onListScroll}>
        {loading || shownChat !== chat.id ? (
          <div class="list-loading">
            <Spinner label="Mesajlar yükleniyor..." />
          </div>
        ) : messages.length === 0 ? (
          historyRead && (
            <div class="messages-empty">
              <span>Bu sohbette henüz mesaj yok.</span>
            </div>
          )
        ) : (
          layoutMessages(messages).map(({ message, newDay, grouped }) => (
            <Fragment key={message.id}>
              {newDay && (
                <div class="day-divider">
                  <span>{formatDayLabel(message.date)}</span>
                </div>
              )}
              <MessageBubble chatId={chat.id} chatKind={chat.kind} message={message} grouped={grouped} />
            </Fragment>
          ))
        )}
      </div>
      <Composer chatId={chat.id} onSent={reloadSilently} onVoiceSent={reloadSilently} />
      {profileOpen && <ProfileSheet chat={chat} profile={profile} onClose={() => setProfileOpen(false)} />}
      {confirmOpen && (
        <DeleteConfirmSheet chat={chat} onDelete={deleteChat} onClose={() => setConfirmOpen(false)} />
      )}
    </section>
  );
}

interface MessageBubbleProps {
  chatId: string;
  chatKind: ChatKind;
  message: MessageRecord;
  grouped: boolean;
}

function MessageBubble({ chatId, chatKind, message, grouped }: MessageBubbleProps) {
  const showSender = !message.out && !!message.sender && chatKind !== 'user' && !grouped;
  const rowClass = `msg ${message.out ? 'msg-out' : 'msg-in'}${grouped ? ' msg-grouped' : ''}`;
  return (
    <div class={rowClass}>
      <div class={message.kind === 'text' ? 'bubble' : 'bubble bubble-media'}>
        {showSender && <div class="bubble-sender">{message.sender}</div>}
        {message.kind === 'text' ? (
          message.text && <div class="bubble-text">{message.text}</div>
        ) : (
          <MessageMedia chatId={chatId} messageId={message.id} kind={message.kind} caption={message.text} />
        )}
        <span class="bubble-time">{formatClock(message.date)}</span>
      </div>
    </div>
  );
}
