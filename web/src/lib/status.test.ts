import { describe, expect, it } from 'vitest';
import type { TierState } from './documents';
import {
  composerHint,
  describeStatus,
  failureAdvice,
  failureKind,
  PART_NOTE_BYTES,
  type FailureKind,
  initialStatus,
  parseModelStatus,
  statusReducer,
  type ModelStatus,
} from './status';

describe('parseModelStatus', () => {
  it.each([
    [{ state: 'loading' }, { state: 'loading' }],
    ['{"state":"ready"}', { state: 'ready' }],
    [{ state: 'failed', error: 'нет сети' }, { state: 'failed', error: 'нет сети' }],
    [{ state: 'failed' }, { state: 'failed', error: '' }],
    [
      { state: 'downloading', downloaded: 1000, total: 1000, percent: 100 },
      { state: 'downloading', downloaded: 1000, total: 1000, percent: 100 },
    ],
    // Missing percent is computed; a server without a length gives 0.
    [{ state: 'downloading', downloaded: 250, total: 1000 }, { state: 'downloading', downloaded: 250, total: 1000, percent: 25 }],
    [{ state: 'downloading', downloaded: 5, total: 0, percent: 0 }, { state: 'downloading', downloaded: 5, total: 0, percent: 0 }],
    [{ state: 'downloading', downloaded: -3, total: 'x', percent: 250 }, { state: 'downloading', downloaded: 0, total: 0, percent: 100 }],
  ])('reads %j', (input, expected) => {
    expect(parseModelStatus(input)).toEqual(expected);
  });

  it.each([null, 42, 'not json', { state: 'READY' }, {}, []])('rejects %j', (input) => {
    expect(parseModelStatus(input)).toBeNull();
  });
});

describe('statusReducer', () => {
  const ready: ModelStatus = { state: 'ready' };
  const failed: ModelStatus = { state: 'failed', error: 'x' };

  it('takes the start-up snapshot while no event has come', () => {
    expect(statusReducer(initialStatus, { type: 'snapshot', status: ready }).status).toEqual(ready);
  });

  it('keeps an event that arrived before the snapshot answer', () => {
    const afterEvent = statusReducer(initialStatus, { type: 'event', status: failed });
    expect(statusReducer(afterEvent, { type: 'snapshot', status: { state: 'loading' } }).status).toEqual(failed);
  });

  it('follows every event in order and shows loading on retry', () => {
    let view = statusReducer(initialStatus, { type: 'event', status: failed });
    view = statusReducer(view, { type: 'retry' });
    expect(view.status).toEqual({ state: 'loading' });
    view = statusReducer(view, { type: 'event', status: ready });
    expect(view.status).toEqual(ready);
  });
});

describe('describeStatus', () => {
  it('shows percent and megabytes while downloading', () => {
    const text = describeStatus({ state: 'downloading', downloaded: 50 * 1048576, total: 200 * 1048576, percent: 25 });
    expect(text).toBe('Скачивание модели: 25% (50,0 МБ из 200,0 МБ)');
  });
  it('shows only the received size without a known total', () => {
    expect(describeStatus({ state: 'downloading', downloaded: 1572864, total: 0, percent: 0 })).toBe('Скачивание модели: 1,5 МБ');
  });
  it('says only that the model is not loaded: the details are shown apart', () => {
    expect(describeStatus({ state: 'failed', error: 'диск полон' })).toBe('Модель не загружена');
  });
});

describe('failureAdvice', () => {
  const base: TierState = {
    current: 'small',
    auto: true,
    mediumAllowed: true,
    smallDownloaded: false,
    mediumDownloaded: false,
    ramGb: 8,
    modelPath: '/home/u/.local/share/ru.varnelo.local/models/model-s.gguf',
    partBytes: 0,
  };
  const folder = '/home/u/.local/share/ru.varnelo.local/models';
  const url = 'http://127.0.0.1:41000/model-s.gguf';
  const digests = '(ожидался 00ff, получен 9a3c) — файл повреждён';

  // The texts the native side gives, as they come, and the advice each gets.
  it.each<[string, string, FailureKind, string, string]>([
    ['no one listens', `GET ${url}: Failed to connect to 127.0.0.1 port 41000 after 0 ms: Couldn't connect to server`, 'connection', 'Нет связи с сервером загрузки', 'проверьте подключение к интернету'],
    ['the name does not resolve', 'GET https://models.varnelo.ru/velmora/model-s.gguf: Could not resolve host: models.varnelo.ru', 'connection', 'Нет связи с сервером загрузки', 'проверьте подключение к интернету'],
    ['no answer in time', `GET ${url}: operation timed out: no response head within 30 s`, 'connection', 'Нет связи с сервером загрузки', 'проверьте подключение к интернету'],
    ['the connection broke off mid-file', 'read body: operation timed out: no data received for 30 s', 'connection', 'Нет связи с сервером загрузки', 'проверьте подключение к интернету'],
    ['404', `GET ${url}: HTTP status client error (404 Not Found)`, 'server', 'Сервер загрузки ответил ошибкой', 'неполадка на его стороне: нажмите «Повторить» позже'],
    ['503', `GET ${url}: HTTP status server error (503 Service Unavailable)`, 'server', 'Сервер загрузки ответил ошибкой', 'неполадка на его стороне: нажмите «Повторить» позже'],
    ['the digest differs', `контрольная сумма не сошлась ${digests}`, 'damaged', 'Скачанный файл модели повреждён', 'контрольная сумма скачанного файла не сошлась: он пришёл повреждённым и не сохранён; нажмите «Повторить», и он скачается заново'],
    ['the body ended early', 'загрузка оборвалась: получено 1000 из 2000 байт (VPN/прокси?)', 'damaged', 'Скачанный файл модели повреждён', 'загрузка оборвалась, и файл пришёл не целиком, поэтому он не сохранён; нажмите «Повторить», и он скачается заново'],
    ['a file that does not load', `load_from_file(${folder}/model-s.gguf): null result from llama cpp`, 'load', 'Не удалось открыть файл модели', 'загрузить его не удалось: это не модель, которую может загрузить Велмора'],
    ['a download that does not load and was removed', `load_from_file(${folder}/model-s.gguf): null result from llama cpp — скачанный файл удалён и будет скачан заново`, 'load', 'Не удалось открыть файл модели', 'загрузить его не удалось: это не модель, которую может загрузить Велмора'],
    ['a full disk', `write(${folder}/model-s.gguf.part): No space left on device`, 'disk', 'Не удалось сохранить файл модели', 'на диске хватает места'],
    ['an unwritable folder', `create_dir_all(${folder}): Permission denied`, 'disk', 'Не удалось сохранить файл модели', 'на диске хватает места'],
    ['no backend', 'llama backend not initialized', 'other', 'Не удалось загрузить модель', 'нажмите «Повторить», чтобы попробовать ещё раз'],
    ['an empty text', '', 'other', 'Не удалось загрузить модель', 'нажмите «Повторить», чтобы попробовать ещё раз'],
  ])('%s', (_, error, kind, title, advice) => {
    expect(failureKind(error)).toBe(kind);
    const a = failureAdvice(error, base);
    expect(a).toMatchObject({ kind, title, folder, file: 'model-s.gguf', path: `${folder}/model-s.gguf`, error });
    expect(a.advice).toContain(advice);
    // Only a download that failed for want of a connection asks to check it.
    expect(a.advice.includes('подключение к интернету')).toBe(kind === 'connection');
  });

  it('asks to replace a file that does not load, else to fetch one by hand', () => {
    expect(failureAdvice(`load_from_file(${folder}/model-s.gguf): null result from llama cpp`, base).manual).toBe(
      'положите вместо него подходящий файл модели (GGUF): в папку ',
    );
    expect(failureAdvice(`GET ${url}: HTTP status client error (404 Not Found)`, base).manual).toBe(
      'или скачайте файл модели (GGUF) сами и положите его в папку ',
    );
  });

  it.each<[TierState['current'], string]>([
    ['small', 'Qwen3-1.7B'],
    ['medium', 'Qwen3-4B или Qwen3-8B'],
  ])('names what fits for the %s size', (current, example) => {
    expect(failureAdvice('', { ...base, current }).fits).toBe(
      `Подходит чат-модель в формате GGUF с разметкой ChatML и блоком рассуждений <think>, например ${example} в квантовании Q4_K_M.`,
    );
  });

  it.each<[string, number, { name: string; size: string } | null]>([
    ['none', 0, null],
    ['a small one', PART_NOTE_BYTES - 1, null],
    ['one of a megabyte', PART_NOTE_BYTES, { name: 'model-s.gguf.part', size: '1,0 МБ' }],
    ['one of gigabytes', 1610612736, { name: 'model-s.gguf.part', size: '1,5 ГБ' }],
  ])('mentions a part file left on disk: %s', (_, partBytes, part) => {
    expect(failureAdvice(`контрольная сумма не сошлась ${digests}`, { ...base, partBytes }).part).toEqual(part);
  });

  it.each<[string, TierState | null]>([
    ['no report', null],
    ['a report without a path', { ...base, modelPath: null, partBytes: 5 << 20 }],
    ['a path without a folder', { ...base, modelPath: 'model-s.gguf', partBytes: 5 << 20 }],
  ])('names no place with %s, and still says what failed', (_, tiers) => {
    const a = failureAdvice(`GET ${url}: HTTP status client error (404 Not Found)`, tiers);
    expect(a).toMatchObject({ kind: 'server', folder: null, file: null, path: null, part: null });
    expect(a.fits).toContain('Qwen3-1.7B');
  });
});

describe('composerHint', () => {
  it.each<[ModelStatus['state'], string | null]>([
    ['ready', null],
    ['loading', 'Модель ещё не готова: ответ начнётся, как только она загрузится.'],
    ['downloading', 'Модель скачивается: ответ начнётся, когда она скачается и загрузится.'],
    ['failed', 'Модель не загружена, поэтому ответить пока нечем: что можно сделать, написано выше.'],
  ])('%s', (state, hint) => {
    expect(composerHint(state)).toBe(hint);
  });
});
