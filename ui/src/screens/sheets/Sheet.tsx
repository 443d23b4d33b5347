import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { Icon } from '../../components/Icon';
import { historyHas, leaveEntry, pushSheetEntry } from '../../lib/history';

/** How many sheets are shown right now, across the page. */
let openSheetCount = 0;

export function openSheets(): number {
  return openSheetCount;
}

interface SheetProps {
  /** When given (even empty) the head with the close button is drawn. */
  title?: string;
  onClose: () => void;
  children?: ComponentChildren;
  narrow?: boolean;
}

/** Closing goes through the history when the sheet's entry is current, so that back and close agree. */
function requestClose(onClose: () => void) {
  leaveEntry('sheet', onClose);
}

export function Sheet({ title, onClose, children, narrow }: SheetProps) {
  const latestOnClose = useRef(onClose);
  latestOnClose.current = onClose;
  const closedByHistory = useRef(false);

  useEffect(() => {
    openSheetCount += 1;
    closedByHistory.current = false;
    if (!historyHas('sheet')) pushSheetEntry();

    const onPopState = () => {
      closedByHistory.current = true;
      latestOnClose.current();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') requestClose(latestOnClose.current);
    };
    window.addEventListener('popstate', onPopState);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      openSheetCount -= 1;
      window.removeEventListener('popstate', onPopState);
      window.removeEventListener('keydown', onKeyDown);
      if (!closedByHistory.current) {
        // Closed by its owner: drop the entry it pushed, unless a sheet shown
        // by the same change now stands on it.
        setTimeout(() => leaveEntry('sheet', undefined, () => openSheetCount === 0), 0);
      }
    };
  }, []);

  const close = () => requestClose(latestOnClose.current);

  return (
    <div class="sheet-overlay" onClick={close}>
      <div
        class={narrow ? 'sheet sheet-narrow' : 'sheet'}
        role="dialog"
        aria-modal="true"
        aria-label={title || undefined}
        onClick={(e) => e.stopPropagation()}
      >
        <div class="sheet-grip" aria-hidden="true" />
        {title !== undefined && (
          <div class="sheet-head">
            <h2 class="sheet-title">{title}</h2>
            <button type="button" class="icon-btn" aria-label="Kapat" onClick={close}>
              <Icon name="close" />
            </button>
          </div>
        )}
        <div class="sheet-body">{children}</div>
      </div>
    </div>
  );
}
