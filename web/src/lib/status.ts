// The chat model's status as the native side reports it, how the page folds
// the start-up snapshot and the `model-status` events together, and what the
// page tells the user about it.

import type { TierState } from './documents';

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
      // The failure's details and what to do are shown apart (failureAdvice).
      return 'Модель не загружена';
    case 'downloading':
      return status.total > 0
        ? `Скачивание модели: ${status.percent}% (${formatMb(status.downloaded)} из ${formatMb(status.total)})`
        : `Скачивание модели: ${formatMb(status.downloaded)}`;
  }
}

// What the page tells the user when the chat model failed: what failed and
// where a model file put there by hand is found, from the tier report (null
// when it is not available); the raw error text is kept for beneath.
export interface FailureAdvice {
  // download: the current tier's file is missing, so fetching it failed;
  // load: the file is there but did not load; unknown: no tier report.
  kind: 'download' | 'load' | 'unknown';
  title: string;
  folder: string | null;
  file: string | null;
  path: string | null;
  error: string;
}

const FAILURE_TITLES: Record<FailureAdvice['kind'], string> = {
  download: 'Не удалось скачать модель',
  load: 'Не удалось открыть файл модели',
  unknown: 'Не удалось загрузить модель',
};

export function failureAdvice(error: string, tiers: TierState | null): FailureAdvice {
  const present = tiers && (tiers.current === 'medium' ? tiers.mediumDownloaded : tiers.smallDownloaded);
  const kind = !tiers ? 'unknown' : present ? 'load' : 'download';
  const path = tiers?.modelPath ?? null;
  const cut = path ? path.lastIndexOf('/') : -1;
  return {
    kind,
    title: FAILURE_TITLES[kind],
    folder: path && cut > 0 ? path.slice(0, cut) : null,
    file: path && cut > 0 ? path.slice(cut + 1) : null,
    path: path && cut > 0 ? path : null,
    error,
  };
}

// The composer's hint for a model state; null: the usual keyboard hint.
export function composerHint(state: ModelState): string | null {
  switch (state) {
    case 'ready':
      return null;
    case 'loading':
      return 'Модель ещё не готова: ответ начнётся, как только она загрузится.';
    case 'downloading':
      return 'Модель скачивается: ответ начнётся, когда она скачается и загрузится.';
    case 'failed':
      return 'Модель не загружена, поэтому ответить пока нечем: что можно сделать, написано выше.';
  }
}
