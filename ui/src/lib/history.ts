// Open chats and sheets each own one browser-history entry, so that the back
// gesture closes them. These read the current entry's marks and leave entries.

type Mark = 'chat' | 'sheet';

function currentState(): Record<string, unknown> | null {
  const state: unknown = window.history.state;
  return typeof state === 'object' && state !== null ? (state as Record<string, unknown>) : null;
}

export function historyHas(mark: Mark): boolean {
  const state = currentState();
  return state !== null && mark in state;
}

/** Pushes an entry for an open chat (replacing nothing of the current state). */
export function pushChatEntry(chatId: string): void {
  window.history.pushState({ chat: chatId }, '');
}

/** Pushes an entry for a sheet, keeping the marks of the current entry. */
export function pushSheetEntry(): void {
  window.history.pushState({ ...(currentState() ?? {}), sheet: true }, '');
}

// A back navigation completes on a later task, and WebKit merges a second
// `history.back()` asked for before then into the first: one step would be
// lost. So requests to leave entries wait in line, and each is decided on the
// entry that is current once the navigations before it have landed.
interface Leave {
  mark: Mark;
  when: () => boolean;
  otherwise?: () => void;
  moved: boolean;
}

const waiting: Leave[] = [];
let navigating = false;

function proceed(): void {
  while (!navigating && waiting.length > 0) {
    const leave = waiting[0];
    if (leave.when() && historyHas(leave.mark)) {
      leave.moved = true;
      navigating = true;
      window.history.back();
      return;
    }
    waiting.shift();
    if (!leave.moved) leave.otherwise?.();
  }
}

window.addEventListener('popstate', () => {
  navigating = false;
  proceed();
});

/**
 * Goes back until the current entry no longer carries `mark` (the popstate
 * handlers then see each step). When it carried none to begin with, nothing
 * navigates and `otherwise` runs instead. `when` is asked at that moment too:
 * false leaves the history alone.
 */
export function leaveEntry(mark: Mark, otherwise?: () => void, when: () => boolean = () => true): void {
  waiting.push({ mark, when, otherwise, moved: false });
  proceed();
}
