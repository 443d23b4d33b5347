import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand, subscribe } from '../../bridge';
import { BrandMark } from '../../components/BrandMark';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Icon } from '../../components/Icon';
import { clearPageCaches } from '../../lib/caches';
import { errorText } from '../../lib/errors';
import { historyHas, leaveEntry, pushChatEntry } from '../../lib/history';
import { previewText } from '../../lib/messages';
import type { DialogRow, MessageRecord, NewMessageEvent } from '../../lib/types';
import { useAppState } from '../../state/appState';
import { Conversation } from '../conversation/Conversation';
import { AccountSheet } from '../sheets/AccountSheet';
import { ChatList } from './ChatList';

export function Messenger() {
  const { tgPhone, goTo, setTgLoggedIn, setTgPhone } = useAppState();
  const [openChat, setOpenChat] = useState<DialogRow | null>(null);
  const [dialogs, setDialogs] = useState<DialogRow[]>([]);
  const [messages, setMessages] = useState<MessageRecord[]>([]);
  const [sidebarError, setSidebarError] = useState<string | null>(null);
  const [accountBusy, setAccountBusy] = useState(false);
  const [archived, setArchivedState] = useState(false);
  const [reloadKey, setReloadKey] = useState(0);
  const [version, setVersion] = useState('');
  const [accountOpen, setAccountOpen] = useState(false);

  // Events decide by the chat open when they arrive.
  const openChatId = useRef<string | null>(null);
  openChatId.current = openChat?.id ?? null;

  useEffect(() => {
    invokeCommand<string>('plugin:app|version').then(
      (v) => setVersion(typeof v === 'string' ? v : ''),
      () => {},
    );

    const onPopState = () => {
      if (!historyHas('chat')) setOpenChat(null);
    };
    window.addEventListener('popstate', onPopState);

    const unlisten = subscribe<NewMessageEvent>('tg://new-message', ({ chatId, message }) => {
      const isOpen = chatId === openChatId.current;
      if (isOpen) {
        setMessages((list) => (list.some((m) => m.id === message.id) ? list : [...list, message]));
      }
      setDialogs((rows) => {
        const index = rows.findIndex((row) => row.id === chatId);
        if (index < 0) return rows;
        const row = rows[index];
        const updated: DialogRow = {
          ...row,
          lastMessage: previewText(message),
          lastDate: message.date,
          unreadCount: isOpen || message.out ? row.unreadCount : row.unreadCount + 1,
        };
        return [updated, ...rows.slice(0, index), ...rows.slice(index + 1)];
      });
    });

    return () => {
      window.removeEventListener('popstate', onPopState);
      unlisten();
    };
  }, []);

  const onSelect = useCallback((row: DialogRow) => {
    // Switching between chats keeps the one entry of the open chat.
    if (!historyHas('chat')) pushChatEntry(row.id);
    setOpenChat(row);
    setDialogs((rows) => rows.map((r) => (r.id === row.id ? { ...r, unreadCount: 0 } : r)));
  }, []);

  const onBack = useCallback(() => leaveEntry('chat', () => setOpenChat(null)), []);

  const setArchived = useCallback(
    (value: boolean) => {
      if (openChatId.current !== null) onBack();
      setArchivedState(value);
    },
    [onBack],
  );

  const onChatRemoved = useCallback(
    (chatId: string) => {
      if (openChatId.current === chatId) onBack();
      setDialogs((rows) => rows.filter((row) => row.id !== chatId));
      setReloadKey((k) => k + 1);
    },
    [onBack],
  );

  const onTgLogout = async () => {
    setSidebarError(null);
    setAccountBusy(true);
    try {
      await invokeCommand('tg_logout');
      setAccountOpen(false);
      setTgLoggedIn(false);
      setTgPhone(null);
      setOpenChat(null);
      setMessages([]);
      clearPageCaches();
      goTo('tg-login');
    } catch (e) {
      setSidebarError(errorText(e));
    } finally {
      setAccountBusy(false);
    }
  };

  return (
    <div class={openChat ? 'messenger has-chat' : 'messenger'}>
      <aside class="sidebar">
        <header class="appbar">
          <BrandMark />
          <h1 class="appbar-title">{archived ? 'Arşiv' : 'Sohbetler'}</h1>
          <button type="button" class="icon-btn" aria-label="Hesap" onClick={() => setAccountOpen(true)}>
            <Icon name="user" />
          </button>
        </header>
        <ErrorBanner message={sidebarError} onDismiss={() => setSidebarError(null)} />
        <ChatList
          selectedId={openChat?.id ?? null}
          onSelect={onSelect}
          dialogs={dialogs}
          setDialogs={setDialogs}
          archived={archived}
          setArchived={setArchived}
          reloadKey={reloadKey}
        />
      </aside>
      <Conversation
        chat={openChat}
        messages={messages}
        setMessages={setMessages}
        onBack={onBack}
        onChatRemoved={onChatRemoved}
      />
      {accountOpen && (
        <AccountSheet
          tgPhone={tgPhone}
          version={version}
          busy={accountBusy}
          onClose={() => setAccountOpen(false)}
          onTgLogout={onTgLogout}
        />
      )}
    </div>
  );
}
