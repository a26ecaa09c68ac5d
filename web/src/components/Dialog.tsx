import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

// A modal panel: takes focus when it opens, gives it back when it closes,
// closes on Esc or a click beside it, and keeps Tab inside.
export function Dialog(props: { id: string; title: string; onClose: () => void; children: ComponentChildren }) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const first =
      panel.current?.querySelector<HTMLElement>('.form input, .form textarea, .form select') ??
      panel.current?.querySelector<HTMLElement>('button');
    first?.focus();
    return () => opener?.focus?.();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      props.onClose();
    } else if (e.key === 'Tab' && panel.current) {
      const items = Array.from(
        panel.current.querySelectorAll<HTMLElement>('input, textarea, select, button, a[href]'),
      ).filter((el) => !(el as HTMLButtonElement).disabled);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        id={props.id}
        ref={panel}
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${props.id}-title`}
        onKeyDown={onKeyDown}
      >
        <header class="dialog__header">
          <h2 id={`${props.id}-title`}>{props.title}</h2>
          <button type="button" class="icon-button" aria-label="Закрыть" onClick={props.onClose}>
            ✕
          </button>
        </header>
        {props.children}
      </div>
    </div>
  );
}
