import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';

type Phase = { state: 'offer' } | { state: 'updating' } | { state: 'error'; text: string };

// Offers a newer chat model; accepting removes the installed one and starts
// the download again.
export function UpdateBanner(p: { onDone: () => void; onDismiss: () => void }) {
  const [phase, setPhase] = useState<Phase>({ state: 'offer' });
  const accept = async () => {
    setPhase({ state: 'updating' });
    try {
      await invoke('update_model');
      await invoke('retry_model_load');
      p.onDone();
    } catch (e) {
      setPhase({ state: 'error', text: errorText(e) });
    }
  };
  return (
    <div id="update-banner" class="banner" role="region" aria-label="Обновление модели" data-state={phase.state}>
      <span class="banner__text">
        {phase.state === 'error'
          ? `Не удалось обновить модель: ${phase.text}`
          : phase.state === 'updating'
            ? 'Обновляю модель…'
            : 'Доступна новая версия модели. Обновить сейчас? Модель будет скачана заново.'}
      </span>
      <button id="update-accept" type="button" class="button button--primary button--small" onClick={accept} disabled={phase.state === 'updating'}>
        {phase.state === 'error' ? 'Повторить' : 'Обновить'}
      </button>
      <button id="update-dismiss" type="button" class="button button--small" onClick={p.onDismiss} disabled={phase.state === 'updating'}>
        Позже
      </button>
    </div>
  );
}
