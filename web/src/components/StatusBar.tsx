import { useEffect, useReducer } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { describeStatus, formatMb, initialStatus, parseModelStatus, statusReducer, type ModelStatus } from '../lib/status';

// Follows the chat model's status: subscribes to `model-status` first, then
// asks for the current value, so no change between the two is lost.
export function useModelStatus(): [ModelStatus, () => void] {
  const [view, dispatch] = useReducer(statusReducer, initialStatus);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void (async () => {
      try {
        const un = await listen('model-status', (payload) => {
          const status = parseModelStatus(payload);
          if (status) dispatch({ type: 'event', status });
        });
        if (gone) un();
        else stop = un;
      } catch {
        // Without events the snapshot still shows the state at start.
      }
      try {
        const status = parseModelStatus(await invoke('get_model_status'));
        if (status && !gone) dispatch({ type: 'snapshot', status });
      } catch {
        // Stays at loading until an event arrives.
      }
    })();
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  const retry = () => {
    dispatch({ type: 'retry' });
    invoke('retry_model_load').catch(() => undefined);
  };
  return [view.status, retry];
}

export function StatusBar({ status }: { status: ModelStatus }) {
  return (
    <div id="model-status" class="model-status" data-state={status.state} role="status" aria-live="polite">
      <span class="model-status__dot" aria-hidden="true" />
      <span id="model-status-text" class="model-status__text" title={describeStatus(status)}>
        {describeStatus(status)}
      </span>
      {status.state === 'downloading' && (
        <progress
          id="model-progress"
          class="model-status__progress"
          max={100}
          value={status.total > 0 ? status.percent : undefined}
          aria-label={status.total > 0 ? `${status.percent}%` : formatMb(status.downloaded)}
        />
      )}
    </div>
  );
}
