import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { parseTierState, serializeSettings, TIER_LABELS, type Settings, type TierChoice, type TierState } from '../lib/documents';
import { Dialog } from './Dialog';

type Note =
  | { state: 'idle' }
  | { state: 'saving' }
  | { state: 'saved' }
  | { state: 'reloading' }
  | { state: 'error'; text: string };

async function tierState(): Promise<TierState | null> {
  try {
    return parseTierState(await invoke('get_model_tier_state'));
  } catch {
    return null;
  }
}

const TIER_NAMES = { small: 'малая', medium: 'средняя' } as const;

export function SettingsDialog(p: { settings: Settings; onSaved: (s: Settings) => void; onClose: () => void }) {
  const [choice, setChoice] = useState<TierChoice>(p.settings.modelTier);
  const [tiers, setTiers] = useState<TierState | null | undefined>(undefined);
  const [note, setNote] = useState<Note>({ state: 'idle' });

  useEffect(() => {
    void tierState().then(setTiers);
  }, []);

  const save = async () => {
    setNote({ state: 'saving' });
    const next: Settings = { ...p.settings, modelTier: choice };
    const before = tiers ?? (await tierState());
    try {
      await invoke('save_settings', { data: serializeSettings(next) });
    } catch (e) {
      setNote({ state: 'error', text: errorText(e) });
      return;
    }
    p.onSaved(next);
    const after = await tierState();
    setTiers(after);
    // A different model size takes effect by reloading the model.
    const changed = before && after ? before.current !== after.current : next.modelTier !== p.settings.modelTier;
    if (!changed) {
      setNote({ state: 'saved' });
      return;
    }
    setNote({ state: 'reloading' });
    try {
      await invoke('reload_model');
      setNote({ state: 'saved' });
    } catch (e) {
      setNote({ state: 'error', text: `настройки сохранены, но модель не перезагружена: ${errorText(e)}` });
    }
  };

  return (
    <Dialog id="settings-dialog" title="Настройки" onClose={p.onClose}>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label class="form__field">
          <span>Размер модели</span>
          <select
            id="settings-tier"
            value={choice}
            onChange={(e) => {
              setChoice(e.currentTarget.value as TierChoice);
              setNote({ state: 'idle' });
            }}
          >
            {(Object.keys(TIER_LABELS) as TierChoice[]).map((t) => (
              <option key={t} value={t} disabled={t === 'medium' && tiers?.mediumAllowed === false}>
                {TIER_LABELS[t]}
              </option>
            ))}
          </select>
        </label>
        <p class="form__intro">
          Малая модель отвечает быстрее и нужна при небольшом объёме памяти; средняя точнее. Автоматический выбор берёт
          среднюю при 16 ГБ памяти и больше.
        </p>
        <dl id="tier-info" class="tier-info" data-state={tiers === undefined ? 'loading' : tiers ? 'ready' : 'unavailable'}>
          {tiers === undefined && <dd>Получаю сведения о модели…</dd>}
          {tiers === null && <dd>Сведения о модели пока недоступны.</dd>}
          {tiers && (
            <>
              <dt>Оперативная память</dt>
              <dd id="tier-ram">{tiers.ramGb} ГБ</dd>
              <dt>Сейчас используется</dt>
              <dd id="tier-current">
                {TIER_NAMES[tiers.current]} модель{tiers.auto ? ' (выбрана автоматически)' : ''}
              </dd>
              <dt>Малая модель</dt>
              <dd id="tier-small">{tiers.smallDownloaded ? 'скачана' : 'не скачана'}</dd>
              <dt>Средняя модель</dt>
              <dd id="tier-medium">{tiers.mediumDownloaded ? 'скачана' : 'не скачана'}</dd>
            </>
          )}
        </dl>
        <div class="form__actions">
          <span id="settings-note" class={`form__note form__note--${note.state}`} data-state={note.state} role="status">
            {note.state === 'saved' && 'Настройки сохранены'}
            {note.state === 'saving' && 'Сохраняю…'}
            {note.state === 'reloading' && 'Перезагружаю модель…'}
            {note.state === 'error' && `Ошибка: ${note.text}`}
          </span>
          <button
            id="settings-save"
            type="submit"
            class="button button--primary"
            disabled={note.state === 'saving' || note.state === 'reloading'}
          >
            Сохранить
          </button>
        </div>
      </form>
    </Dialog>
  );
}
