import { useEffect, useRef, type MutableRef } from 'preact/hooks';

/** Closer than this to the bottom counts as showing the newest message. */
const NEWEST_SLACK_PX = 4;

/**
 * Keeps the message area at its newest message: scrolled to the bottom on the
 * next frame whenever `messages` change while not loading and when loading
 * ends, and kept there while bubbles above grow (media that arrive after the
 * layout), unless the user has scrolled away. Returns the area's scroll handler.
 */
export function useNewestInView(
  listRef: MutableRef<HTMLDivElement | null>,
  messages: unknown,
  loading: boolean,
): () => void {
  const atNewest = useRef(true);
  // The content height the page last saw. A scroll that comes with another
  // height is the browser keeping the view inside changed content (a bubble
  // that shrank or grew), not the user moving it.
  const seenHeight = useRef(-1);
  const observer = useRef<ResizeObserver | null>(null);

  const toNewest = () => {
    const list = listRef.current;
    if (!list) return;
    list.scrollTop = list.scrollHeight;
    seenHeight.current = list.scrollHeight;
    atNewest.current = true;
  };

  useEffect(() => {
    if (loading) return;
    const frame = requestAnimationFrame(toNewest);
    return () => cancelAnimationFrame(frame);
  }, [messages, loading]);

  // Every drawn block is watched for growth; the blocks change with any render.
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    observer.current ??= new ResizeObserver(() => {
      if (atNewest.current) toNewest();
      else if (listRef.current) seenHeight.current = listRef.current.scrollHeight;
    });
    observer.current.disconnect();
    for (const block of list.children) observer.current.observe(block);
  });
  useEffect(() => () => observer.current?.disconnect(), []);

  return () => {
    const list = listRef.current;
    if (!list) return;
    if (list.scrollHeight !== seenHeight.current) {
      if (atNewest.current) toNewest();
      else seenHeight.current = list.scrollHeight;
      return;
    }
    atNewest.current = list.scrollHeight - list.scrollTop - list.clientHeight < NEWEST_SLACK_PX;
  };
}
