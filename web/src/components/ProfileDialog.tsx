import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { serializeProfile, type Profile } from '../lib/documents';
import { Dialog } from './Dialog';

type Note = { state: 'idle' } | { state: 'saving' } | { state: 'saved' } | { state: 'error'; text: string };

export function ProfileDialog(p: { profile: Profile; onSaved: (profile: Profile) => void; onClose: () => void }) {
  const [draft, setDraft] = useState<Profile>(p.profile);
  const [note, setNote] = useState<Note>({ state: 'idle' });
  const field = (key: keyof Profile) => ({
    value: draft[key],
    onInput: (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => {
      setDraft({ ...draft, [key]: e.currentTarget.value });
      setNote({ state: 'idle' });
    },
  });
  const save = async () => {
    setNote({ state: 'saving' });
    try {
      await invoke('save_profile', { data: serializeProfile(draft) });
      setNote({ state: 'saved' });
      p.onSaved(draft);
    } catch (e) {
      setNote({ state: 'error', text: errorText(e) });
    }
  };
  return (
    <Dialog id="profile-dialog" title="Профиль" onClose={p.onClose}>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <p class="form__intro">Велмора учитывает профиль в каждом ответе. Он хранится только на этом компьютере.</p>
        <label class="form__field">
          <span>Полное имя</span>
          <input id="profile-full-name" name="fullName" autoComplete="name" {...field('fullName')} />
        </label>
        <label class="form__field">
          <span>Желаемая должность</span>
          <input id="profile-target-role" name="targetRole" placeholder="Например, аналитик данных" {...field('targetRole')} />
        </label>
        <label class="form__field">
          <span>Опыт и ключевые навыки</span>
          <textarea
            id="profile-experience"
            name="experience"
            rows={6}
            placeholder="Где и кем работали, чем гордитесь, какие инструменты знаете"
            {...field('experience')}
          />
        </label>
        <div class="form__actions">
          <span id="profile-note" class={`form__note form__note--${note.state}`} data-state={note.state} role="status">
            {note.state === 'saved' && 'Профиль сохранён'}
            {note.state === 'saving' && 'Сохраняю…'}
            {note.state === 'error' && `Не удалось сохранить профиль: ${note.text}`}
          </span>
          <button id="profile-save" type="submit" class="button button--primary" disabled={note.state === 'saving'}>
            Сохранить
          </button>
        </div>
      </form>
    </Dialog>
  );
}
