import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ChatSnapshot } from '../lib/chat';
import { activeConversation, ASSISTANT_MODES, type AssistantId } from '../lib/conversations';
import type { SpeechState } from '../lib/speech';
import { composerHint, type ModelState } from '../lib/status';
import { Composer } from './Composer';
import { Message } from './Message';
import { SpeechNotice } from './SpeechNotice';

interface Props {
  chat: ChatSnapshot;
  speech: SpeechState;
  modelState: ModelState;
  profileEmpty: boolean;
  onSend: (text: string, mode: AssistantId | null) => void;
  onStop: () => void;
  onRetry: (conversationId: string, messageId: string) => void;
  onAssistant: (conversationId: string | null, id: AssistantId | null) => void;
  onSpeak: (messageId: string, text: string) => void;
  onLink: (href: string) => void;
  onProfile: () => void;
  onDismissNotice: () => void;
}

const SUGGESTIONS: Record<string, string[]> = {
  general: ['С чего начать поиск работы после перерыва?', 'Как лучше рассказать о себе работодателю?'],
  search: ['Составь сопроводительное письмо на вакансию аналитика', 'Где искать вакансии для junior-разработчика?'],
  interview: ['Проведи со мной пробное собеседование', 'Как ответить на вопрос о слабых сторонах?'],
  career: ['Как подготовиться к разговору о повышении?', 'Какие навыки развивать, чтобы стать тимлидом?'],
};

export function ChatView(p: Props) {
  const conv = activeConversation(p.chat.doc);
  const gen = p.chat.generation;
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  // A question typed before any conversation exists is kept under "".
  const draftKey = conv?.id ?? '';
  const draft = drafts[draftKey] ?? '';
  const [pendingMode, setPendingMode] = useState<AssistantId | null>(null);
  const mode = conv ? (conv.assistantId ?? null) : pendingMode;

  useLayoutEffect(() => {
    const el = list.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    stick.current = true;
  }, [conv?.id]);

  const send = (text: string) => {
    setDrafts((d) => ({ ...d, [draftKey]: '' }));
    stick.current = true;
    p.onSend(text, mode);
  };

  const busyHere = gen !== null && gen.conversationId === conv?.id;
  const messages = conv?.messages ?? [];
  const hint = p.chat.loaded ? composerHint(p.modelState) : null;

  return (
    <main class="chat" aria-label="Беседа">
      <header class="chat__header">
        <h2 class="chat__title" id="conversation-title" title={conv?.title}>
          {conv?.title ?? 'Новая беседа'}
        </h2>
        <label class="chat__mode">
          <span>Режим</span>
          <select
            id="assistant-mode"
            value={mode ?? ''}
            onChange={(e) => {
              const v = (e.currentTarget.value || null) as AssistantId | null;
              if (conv) p.onAssistant(conv.id, v);
              else setPendingMode(v);
            }}
          >
            {ASSISTANT_MODES.map((m) => (
              <option key={m.id ?? 'general'} value={m.id ?? ''}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      </header>
      {p.chat.notice && (
        <div id="notice" class="notice" role="alert">
          <span>{p.chat.notice}</span>
          <button type="button" class="icon-button" aria-label="Скрыть" onClick={p.onDismissNotice}>
            ✕
          </button>
        </div>
      )}
      {p.speech.error && <SpeechNotice problem={p.speech.error} />}
      <div
        id="messages"
        class="chat__messages"
        ref={list}
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
        }}
        aria-live="polite"
      >
        {messages.length === 0 ? (
          <div class="chat__empty">
            <h3>Чем помочь?</h3>
            <p>Велмора подскажет с поиском работы, резюме, собеседованиями и развитием карьеры. Всё работает на вашем компьютере.</p>
            <div class="chat__suggestions">
              {SUGGESTIONS[mode ?? 'general'].map((s) => (
                <button
                  key={s}
                  type="button"
                  class="button chip"
                  onClick={() => setDrafts((d) => ({ ...d, [draftKey]: s }))}
                >
                  {s}
                </button>
              ))}
            </div>
            {p.profileEmpty && (
              <p class="chat__profile-hint">
                <button type="button" class="link-button" onClick={p.onProfile}>
                  Заполните профиль
                </button>
                , чтобы советы учитывали ваш опыт и желаемую должность.
              </p>
            )}
          </div>
        ) : (
          messages.map((m) => {
            const streaming = busyHere && gen?.messageId === m.id;
            return (
              <Message
                key={m.id}
                message={m}
                streaming={streaming}
                streamText={streaming ? gen?.text : undefined}
                speech={p.speech.messageId === m.id ? p.speech.phase : null}
                canRetry={gen === null}
                onRetry={() => conv && p.onRetry(conv.id, m.id)}
                onSpeak={() => p.onSpeak(m.id, m.content)}
                onLink={p.onLink}
              />
            );
          })
        )}
      </div>
      <Composer
        busy={gen !== null}
        stopping={gen?.stopping ?? false}
        disabled={!p.chat.loaded}
        draft={draft}
        onDraft={(t) => setDrafts((d) => ({ ...d, [draftKey]: t }))}
        onSend={send}
        onStop={p.onStop}
        hint={hint}
      />
    </main>
  );
}
