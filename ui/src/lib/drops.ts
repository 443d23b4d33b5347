// The page takes nothing that is dropped on it. A file or link dragged in from another
// program would otherwise land in a text field as its address, ready to be sent, or
// replace the page. Refused at the window in the capture phase, before any element
// sees the drag, and with no drop effect, so the pointer shows that nothing lands.
export function refuseDrops(target: Window): void {
  const refuse = (event: DragEvent) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
  };
  for (const type of ['dragenter', 'dragover', 'drop'] as const) {
    target.addEventListener(type, refuse, { capture: true });
  }
}
