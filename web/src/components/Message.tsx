import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { StoredMessage } from '../lib/conversations';
import { MarkdownView } from '../lib/markdown';
import { isThinking, visibleReply } from '../lib/reply';
import type { SpeechPhase } from '../lib/speech';
import { SpeakerIcon, StopIcon } from './icons';

export type MessageState = 'streaming' | 'done' | 'error' | 'stopped';

interface Props {
  message: StoredMessage;
  // While streaming: the text so far.
  streamText?: string;
  streaming: boolean;
  speech: SpeechPhase | null;
  canRetry: boolean;
  onRetry: () => void;
  onSpeak: () => void;
  onLink: (href: string) => void;
}

// The content is put in the page by a MarkdownView, not by Preact: while a
// reply streams only its growing end is rendered again, and the finished
// reply is not rendered anew when it is stored.
const Markdown = memo(function Markdown({ text, onLink }: { text: string; onLink: (href: string) => void }) {
  const root = useRef<HTMLDivElement>(null);
  const view = useRef<MarkdownView | null>(null);
  useLayoutEffect(() => {
    if (!root.current) return;
    view.current ??= new MarkdownView(root.current);
    view.current.show(text);
  }, [text]);
  return (
    <div
      ref={root}
      class="markdown"
      data-testid="message-content"
      onClick={(e) => {
        const a = (e.target as HTMLElement).closest('a');
        if (!a) return;
        e.preventDefault();
        const href = a.getAttribute('href');
        if (href && a.dataset.external === 'true') onLink(href);
      }}
    />
  );
});

export function Message(p: Props) {
  const m = p.message;
  const raw = p.streaming ? (p.streamText ?? '') : m.content;
  const text = m.role === 'assistant' ? visibleReply(raw) : raw;
  const state: MessageState = p.streaming ? 'streaming' : m.error !== undefined ? 'error' : m.stopped ? 'stopped' : 'done';
  return (
    <article
      id={`message-${m.id}`}
      class={`message message--${m.role}`}
      data-testid="message"
      data-role={m.role}
      data-id={m.id}
      data-state={state}
      aria-busy={p.streaming ? 'true' : undefined}
    >
      <div class="message__author">{m.role === 'user' ? 'Вы' : 'Велмора'}</div>
      {m.role === 'user' ? (
        <div class="message__plain" data-testid="message-content">
          {text}
        </div>
      ) : state === 'error' ? (
        <div class="message__error" role="alert">
          <p data-testid="message-error">Не удалось получить ответ: {m.error}</p>
          {p.canRetry && (
            <button type="button" class="button button--small" data-testid="retry-reply" onClick={p.onRetry}>
              Повторить
            </button>
          )}
        </div>
      ) : (
        <>
          {text ? (
            <Markdown text={text} onLink={p.onLink} />
          ) : p.streaming ? (
            <div class="message__pending" data-testid="message-content">
              {isThinking(raw) ? 'Велмора размышляет…' : 'Велмора печатает…'}
            </div>
          ) : (
            <div class="message__pending" data-testid="message-content" />
          )}
          {p.streaming && text && (
            <div class="message__typing" aria-hidden="true">
              <span />
              <span />
              <span />
            </div>
          )}
          {state === 'stopped' && (
            <div class="message__note">
              Ответ остановлен.
              {p.canRetry && (
                <button type="button" class="link-button" data-testid="retry-reply" onClick={p.onRetry}>
                  Спросить ещё раз
                </button>
              )}
            </div>
          )}
          {!p.streaming && text && (
            <div class="message__actions">
              <button
                type="button"
                class="button button--small"
                data-testid="read-aloud"
                data-state={p.speech ?? 'idle'}
                aria-pressed={p.speech === 'playing' ? 'true' : 'false'}
                onClick={p.onSpeak}
              >
                {p.speech === 'playing' ? (
                  <>
                    <StopIcon /> Остановить
                  </>
                ) : p.speech === 'synthesizing' ? (
                  <>
                    <SpeakerIcon /> Готовлю озвучку…
                  </>
                ) : (
                  <>
                    <SpeakerIcon /> Прочитать вслух
                  </>
                )}
              </button>
            </div>
          )}
        </>
      )}
    </article>
  );
}
