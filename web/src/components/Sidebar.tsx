import { useEffect, useRef, useState } from 'preact/hooks';
import type { Conversation } from '../lib/conversations';
import { GearIcon, PencilIcon, PlusIcon, TrashIcon, UserIcon } from './icons';

interface Props {
  conversations: Conversation[];
  activeId: string | null;
  disabled: boolean;
  onNew: () => void;
  onSelect: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (id: string) => void;
  onProfile: () => void;
  onSettings: () => void;
  onMakerSite: () => void;
  makerHost: string;
}

function RenameField({ title, onDone }: { title: string; onDone: (title: string | null) => void }) {
  const [value, setValue] = useState(title);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(v);
  };
  return (
    <input
      ref={input}
      class="conv__rename"
      data-testid="rename-input"
      aria-label="Название беседы"
      value={value}
      maxLength={120}
      onInput={(e) => setValue(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(value);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(value)}
    />
  );
}

export function Sidebar(p: Props) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  return (
    <aside class="sidebar" aria-label="Беседы">
      <button id="new-conversation" type="button" class="button button--primary sidebar__new" onClick={p.onNew} disabled={p.disabled}>
        <PlusIcon /> Новая беседа
      </button>
      <nav class="sidebar__list">
        {p.conversations.length === 0 ? (
          <p class="sidebar__empty">Бесед пока нет</p>
        ) : (
          <ul id="conversation-list">
            {p.conversations.map((c) => (
              <li key={c.id} class={`conv${c.id === p.activeId ? ' conv--active' : ''}`}>
                {renaming === c.id ? (
                  <RenameField
                    title={c.title}
                    onDone={(title) => {
                      setRenaming(null);
                      if (title !== null) p.onRename(c.id, title);
                    }}
                  />
                ) : confirming === c.id ? (
                  <div class="conv__confirm" role="group" aria-label="Подтверждение удаления">
                    <span>Удалить беседу?</span>
                    <button
                      type="button"
                      class="button button--small button--danger"
                      data-testid="confirm-delete"
                      onClick={() => {
                        setConfirming(null);
                        p.onDelete(c.id);
                      }}
                    >
                      Удалить
                    </button>
                    <button type="button" class="button button--small" data-testid="cancel-delete" onClick={() => setConfirming(null)}>
                      Отмена
                    </button>
                  </div>
                ) : (
                  <>
                    <button
                      type="button"
                      class="conv__title"
                      data-testid="conversation-item"
                      data-id={c.id}
                      aria-current={c.id === p.activeId ? 'true' : undefined}
                      title={c.title}
                      onClick={() => p.onSelect(c.id)}
                      onKeyDown={(e) => {
                        if (e.key === 'F2') {
                          e.preventDefault();
                          setRenaming(c.id);
                        } else if (e.key === 'Delete') {
                          e.preventDefault();
                          setConfirming(c.id);
                        }
                      }}
                    >
                      {c.title}
                    </button>
                    <button
                      type="button"
                      class="icon-button conv__action"
                      data-testid="rename-conversation"
                      aria-label={`Переименовать «${c.title}»`}
                      title="Переименовать (F2)"
                      onClick={() => setRenaming(c.id)}
                    >
                      <PencilIcon />
                    </button>
                    <button
                      type="button"
                      class="icon-button conv__action"
                      data-testid="delete-conversation"
                      aria-label={`Удалить «${c.title}»`}
                      title="Удалить (Delete)"
                      onClick={() => setConfirming(c.id)}
                    >
                      <TrashIcon />
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </nav>
      <footer class="sidebar__footer">
        <button id="open-profile" type="button" class="button sidebar__tool" onClick={p.onProfile}>
          <UserIcon /> Профиль
        </button>
        <button id="open-settings" type="button" class="button sidebar__tool" onClick={p.onSettings}>
          <GearIcon /> Настройки
        </button>
        <a
          id="maker-link"
          class="sidebar__maker"
          href={`https://${p.makerHost}/`}
          onClick={(e) => {
            e.preventDefault();
            p.onMakerSite();
          }}
        >
          {p.makerHost}
        </a>
      </footer>
    </aside>
  );
}
