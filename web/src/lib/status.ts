// The chat model's status as the native side reports it, how the page folds
// the start-up snapshot and the `model-status` events together, and what the
// page tells the user about it.

import { modelFileParts, type TierState } from './documents';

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

// Sizes of files on disk: megabytes, or gigabytes from one gigabyte on.
export function formatSize(bytes: number): string {
  return bytes >= 1024 * 1024 * 1024 ? `${mbFormat.format(bytes / (1024 * 1024 * 1024))} ГБ` : formatMb(bytes);
}

// What failed, as the native error text tells it:
// connection: the download server could not be reached, or the connection
//   broke off while the file was coming;
// server: the server answered with an HTTP error status;
// damaged: the file came, but shorter than announced or with the wrong digest;
// load: the model file is there (downloaded or put by hand) but does not load;
// disk: the file could not be written into the data folder;
// other: anything else.
export type FailureKind = 'connection' | 'server' | 'damaged' | 'load' | 'disk' | 'other';

export function failureKind(error: string): FailureKind {
  if (error.startsWith('load_from_file(')) return 'load';
  if (error.startsWith('контрольная сумма') || error.startsWith('загрузка оборвалась')) return 'damaged';
  if (/^GET .+?: HTTP status (?:client|server) error \(/.test(error)) return 'server';
  if (error.startsWith('GET ') || error.startsWith('read body: ')) return 'connection';
  if (/^(?:create_dir_all|create|write|sync|rename)\(/.test(error)) return 'disk';
  return 'other';
}

// What the page tells the user when the chat model failed: what failed, what
// to do about it, where a model file put there by hand is found (from the
// tier report, null when it is not available) and what file fits there; the
// raw error text is kept for beneath.
export interface FailureAdvice {
  kind: FailureKind;
  title: string;
  // The first thing to do, for this kind of failure.
  advice: string;
  // How the file put there by hand is introduced: a replacement for a file
  // that does not load, else a file fetched by the user.
  manual: string;
  folder: string | null;
  file: string | null;
  path: string | null;
  // What model file fits, in one line.
  fits: string;
  // The file left by a failed download, when it is large enough to matter.
  part: { name: string; size: string } | null;
  error: string;
}

const FAILURE_TITLES: Record<FailureKind, string> = {
  connection: 'Нет связи с сервером загрузки',
  server: 'Сервер загрузки ответил ошибкой',
  damaged: 'Скачанный файл модели повреждён',
  load: 'Не удалось открыть файл модели',
  disk: 'Не удалось сохранить файл модели',
  other: 'Не удалось загрузить модель',
};

const FAILURE_ADVICE: Record<FailureKind, string> = {
  connection: 'проверьте подключение к интернету (и прокси или VPN, если они есть) и нажмите «Повторить»;',
  server:
    'подключение в порядке, но сервер загрузки не отдал файл — это неполадка на его стороне: нажмите «Повторить» позже;',
  damaged:
    'контрольная сумма скачанного файла не сошлась: он пришёл повреждённым и не сохранён; нажмите «Повторить», и он скачается заново;',
  load: 'файл модели скачан или положен вручную, но загрузить его не удалось: это не модель, которую может загрузить Велмора, или файл испорчен;',
  disk: 'проверьте, что на диске хватает места и папка данных доступна для записи, и нажмите «Повторить»;',
  other: 'нажмите «Повторить», чтобы попробовать ещё раз;',
};

// A download that broke off before its announced end is damaged too, in its own words.
const CUT_ADVICE = 'загрузка оборвалась, и файл пришёл не целиком, поэтому он не сохранён; нажмите «Повторить», и он скачается заново;';

// The models the README names for each size.
const FITS_EXAMPLE: Record<TierState['current'], string> = {
  small: 'Qwen3-1.7B',
  medium: 'Qwen3-4B или Qwen3-8B',
};

// A part file smaller than this is not worth a word.
export const PART_NOTE_BYTES = 1024 * 1024;

export function failureAdvice(error: string, tiers: TierState | null): FailureAdvice {
  const kind = failureKind(error);
  const model = modelFileParts(tiers);
  const file = model?.file ?? null;
  const partBytes = tiers?.partBytes ?? 0;
  return {
    kind,
    title: FAILURE_TITLES[kind],
    advice: kind === 'damaged' && error.startsWith('загрузка оборвалась') ? CUT_ADVICE : FAILURE_ADVICE[kind],
    manual:
      kind === 'load'
        ? 'положите вместо него подходящий файл модели (GGUF): в папку '
        : 'или скачайте файл модели (GGUF) сами и положите его в папку ',
    folder: model?.folder ?? null,
    file,
    path: model?.path ?? null,
    fits: `Подходит чат-модель в формате GGUF с разметкой ChatML и блоком рассуждений <think>, например ${FITS_EXAMPLE[tiers?.current ?? 'small']} в квантовании Q4_K_M.`,
    part: file && partBytes >= PART_NOTE_BYTES ? { name: `${file}.part`, size: formatSize(partBytes) } : null,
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
