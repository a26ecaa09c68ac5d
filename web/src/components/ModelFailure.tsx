import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { parseTierState, type TierState } from '../lib/documents';
import { failureAdvice } from '../lib/status';

// Shown while the chat model has failed: what failed, what the user can do
// about that kind of failure (retry, or put a model file by hand under its
// exact name, with its full path from the tier report), what file fits, what
// a failed download left on disk, and the raw error text beneath.
// The reasoning block's tag in the line on what fits, set as code.
function withThinkTag(text: string) {
  const [before, after] = text.split('<think>');
  return after === undefined ? (
    text
  ) : (
    <>
      {before}
      <code>{'<think>'}</code>
      {after}
    </>
  );
}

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
        <li id="model-failure-advice">{a.advice}</li>
        {a.path && (
          <li>
            {a.manual}
            <code id="model-failure-folder">{a.folder}</code> под именем <code id="model-failure-file">{a.file}</code>, затем
            нажмите «Повторить». Полный путь: <code id="model-failure-path">{a.path}</code>
          </li>
        )}
      </ul>
      <p id="model-failure-fits">{withThinkTag(a.fits)}</p>
      {a.part && (
        <p id="model-failure-part">
          От прерванной загрузки в той же папке остался файл <code>{a.part.name}</code> ({a.part.size}). Он не нужен:
          следующая загрузка начнётся заново и перезапишет его, а чтобы освободить место на диске сейчас, его можно удалить.
        </p>
      )}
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
