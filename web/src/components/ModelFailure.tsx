import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { parseTierState, type TierState } from '../lib/documents';
import { failureAdvice } from '../lib/status';

// Shown while the chat model has failed: what failed, what the user can do
// (retry, or put the model file by hand under its exact name, with its full
// path from the tier report), and the raw error text beneath.
export function ModelFailure({ error, onRetry }: { error: string; onRetry: () => void }) {
  const [tiers, setTiers] = useState<TierState | null | undefined>(undefined);
  useEffect(() => {
    let gone = false;
    invoke('get_model_tier_state')
      .then((v) => !gone && setTiers(parseTierState(v)))
      .catch(() => !gone && setTiers(null));
    return () => {
      gone = true;
    };
  }, [error]);
  if (tiers === undefined) return null;
  const a = failureAdvice(error, tiers);
  return (
    <section id="model-failure" class="failure" role="alert" data-kind={a.kind} aria-labelledby="model-failure-title">
      <h2 id="model-failure-title" class="failure__title">
        {a.title}
      </h2>
      <p>Без модели Велмора не может отвечать. Что можно сделать:</p>
      <ul class="failure__steps">
        <li>
          {a.kind === 'download'
            ? 'проверьте подключение к интернету и нажмите «Повторить»;'
            : 'нажмите «Повторить», чтобы попробовать ещё раз;'}
        </li>
        {a.path && (
          <li>
            {a.kind === 'load'
              ? 'или положите на место прежнего рабочий файл модели (GGUF): в папку '
              : 'или скачайте файл модели (GGUF) сами и положите его в папку '}
            <code id="model-failure-folder">{a.folder}</code> под именем <code id="model-failure-file">{a.file}</code>, затем
            нажмите «Повторить». Полный путь: <code id="model-failure-path">{a.path}</code>
          </li>
        )}
      </ul>
      <div class="failure__actions">
        <button id="model-retry" type="button" class="button button--primary button--small" onClick={onRetry}>
          Повторить
        </button>
      </div>
      {a.error && (
        <p class="failure__error">
          Текст ошибки: <code id="model-failure-error">{a.error}</code>
        </p>
      )}
    </section>
  );
}
