// The chat model's status as the native side reports it, and how the page
// folds the start-up snapshot and the `model-status` events together.

export type ModelStatus =
  | { state: 'loading' }
  | { state: 'downloading'; downloaded: number; total: number; percent: number }
  | { state: 'ready' }
  | { state: 'failed'; error: string };

export type ModelState = ModelStatus['state'];

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0;
}

// Reads a status payload (an object, or its JSON text); null if it is none.
export function parseModelStatus(value: unknown): ModelStatus | null {
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  switch (v.state) {
    case 'loading':
      return { state: 'loading' };
    case 'ready':
      return { state: 'ready' };
    case 'failed':
      return { state: 'failed', error: typeof v.error === 'string' ? v.error : '' };
    case 'downloading': {
      const downloaded = count(v.downloaded);
      const total = count(v.total);
      let percent = typeof v.percent === 'number' ? count(v.percent) : total > 0 ? Math.floor((Math.min(downloaded, total) * 100) / total) : 0;
      percent = Math.min(100, percent);
      return { state: 'downloading', downloaded, total, percent };
    }
    default:
      return null;
  }
}

export interface StatusView {
  status: ModelStatus;
  // An event is newer than any snapshot asked for before it arrived.
  sawEvent: boolean;
}

export type StatusAction =
  | { type: 'snapshot'; status: ModelStatus }
  | { type: 'event'; status: ModelStatus }
  | { type: 'retry' };

export const initialStatus: StatusView = { status: { state: 'loading' }, sawEvent: false };

export function statusReducer(view: StatusView, action: StatusAction): StatusView {
  switch (action.type) {
    case 'snapshot':
      return view.sawEvent ? view : { ...view, status: action.status };
    case 'event':
      return { status: action.status, sawEvent: true };
    case 'retry':
      return { ...view, status: { state: 'loading' } };
  }
}

const mbFormat = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

export function formatMb(bytes: number): string {
  return `${mbFormat.format(bytes / (1024 * 1024))} МБ`;
}

// The one-line Russian text for a status.
export function describeStatus(status: ModelStatus): string {
  switch (status.state) {
    case 'loading':
      return 'Модель загружается…';
    case 'ready':
      return 'Модель готова';
    case 'failed':
      return status.error ? `Не удалось загрузить модель: ${status.error}` : 'Не удалось загрузить модель';
    case 'downloading':
      return status.total > 0
        ? `Скачивание модели: ${status.percent}% (${formatMb(status.downloaded)} из ${formatMb(status.total)})`
        : `Скачивание модели: ${formatMb(status.downloaded)}`;
  }
}
