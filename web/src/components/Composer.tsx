import { useEffect, useRef, useState } from 'preact/hooks';
import { SendIcon, StopIcon } from './icons';

interface Props {
  busy: boolean;
  stopping: boolean;
  disabled: boolean;
  draft: string;
  onDraft: (text: string) => void;
  onSend: (text: string) => void;
  onStop: () => void;
  hint: string | null;
}

export function Composer(p: Props) {
  const input = useRef<HTMLTextAreaElement>(null);
  const [composing, setComposing] = useState(false);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight + 2, 200)}px`;
    el.style.overflowY = el.scrollHeight + 2 > 200 ? 'auto' : 'hidden';
  }, [p.draft]);
  useEffect(() => {
    if (!p.disabled) input.current?.focus();
  }, [p.disabled]);
  const canSend = !p.busy && !p.disabled && p.draft.trim() !== '';
  const send = () => {
    if (!canSend) return;
    p.onSend(p.draft);
  };
  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <label class="visually-hidden" for="message-input">
        Сообщение
      </label>
      <textarea
        id="message-input"
        ref={input}
        class="composer__input"
        rows={1}
        placeholder="Напишите вопрос…"
        value={p.draft}
        disabled={p.disabled}
        onInput={(e) => p.onDraft(e.currentTarget.value)}
        onCompositionStart={() => setComposing(true)}
        onCompositionEnd={() => setComposing(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !composing && !e.isComposing) {
            e.preventDefault();
            send();
          }
        }}
        aria-describedby="composer-hint"
      />
      {p.busy && (
        <button
          id="stop-button"
          type="button"
          class="button button--danger composer__button"
          onClick={p.onStop}
          disabled={p.stopping}
          title="Остановить (Esc)"
        >
          <StopIcon /> {p.stopping ? 'Останавливаю…' : 'Остановить'}
        </button>
      )}
      <button id="send-button" type="submit" class="button button--primary composer__button" disabled={!canSend}>
        <SendIcon /> Отправить
      </button>
      <p id="composer-hint" class="composer__hint">
        {p.hint ?? 'Enter — отправить, Shift+Enter — новая строка, Esc — остановить ответ'}
      </p>
    </form>
  );
}
